// Plans compared with the naive reference evaluator over a small store, for
// a table of queries that covers every operator, in every combination of
// left-deep or bushy plans, distinct nodes on or off, and exact cardinality
// on or off (then the rows are compared without their multiplicities).

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "QueryTestSupport.h"
#include "tests/support/BuildStoreTypeNames.h"

namespace {

// People who know each other, their ages and employers, and a few typed
// resources; repeated patterns give duplicates and several join paths.
const char* const DATA = R"(
:a :knows :b , :c .
:b :knows :c , :d .
:c :knows :a , :d .
:d :knows :e .
:e :knows :e .
:a :age 30 . :b :age 25 . :c :age 35 . :d :age 25 .
:a :worksFor :x . :b :worksFor :x . :c :worksFor :y . :e :worksFor :y .
:x :locatedIn :city1 . :y :locatedIn :city2 . :y :locatedIn :city3 .
:a a :Person . :b a :Person . :c a :Person . :d a :Robot .
:x a :Company . :y a :Company .
:a :name "Ann" . :b :name "Bob" . :c :name "Cid" .
)";

// Random queries over the vocabulary of DATA: groups nested a few levels
// deep with UNIONs, OPTIONALs, MINUS, VALUES, subqueries, FILTERs, BINDs
// and EXISTS tests over a pool of four variables, so that one variable
// meets itself across scopes. A BIND reads no variable that a later
// element of its group binds (there the system lets it see the group's
// values, not only those before it); its variable is fresh.
class RandomQueryGenerator {

public:

    // The seed fixes the whole sequence of queries, because every choice draws from this one
    // engine. Adding, removing or reordering a draw anywhere in the class changes every query
    // after it.
    explicit RandomQueryGenerator(uint32_t seed) : m_random(seed), m_bindCounter(0) { }

    // Builds one query as text. A group is generated first, with the set of variables it may bind,
    // and the SELECT clause is then chosen from that set. The counter restarts here, so ?t0, ?t1
    // and so on are unique within a query but come back in the next one.
    std::string nextQuery() {
        m_bindCounter = 0;
        // Often a single operator at the top, under DISTINCT or not.
        const Pattern pattern = chance(30) ? group(1, 1 + pick(1)) : group(0, 1 + pick(3));
        // DISTINCT matters to the caller: for such a query expectReferenceAnswers compares
        // multiplicities in every mode, while for a plain SELECT the plans without exact
        // cardinality are compared by rows alone.
        std::string text = chance(35) ? "SELECT DISTINCT " : "SELECT ";
        const std::vector<std::string> answers = someOf(pattern.bindable);
        // An empty choice must become "*", or the clause would list no variable at all. A choice
        // that is not empty still turns into "*" one time in five.
        if (answers.empty() || chance(20))
            text += "*";
        else
            for (const std::string& answer : answers)
                text += answer + " ";
        return text + " WHERE " + pattern.text;
    }

private:

    // A piece of query text together with what the enclosing group must know about it. Each
    // producer below has to keep the sets in step with the text, since group() and the SELECT
    // clauses rely on them and never parse the text again.
    struct Pattern {
        std::string text;
        // The variables this piece may bind for the elements around it. It is an upper bound: a
        // variable from an OPTIONAL, from one UNION branch or from an UNDEF cell is listed
        // although some rows leave it unbound.
        std::set<std::string> bindable;
        std::set<std::string> bindReads;    // for a BIND: the variables it reads
        // Marks the pieces whose text group() may replace once it knows what follows them.
        bool isBind = false;
    };

    // Elements at this depth are plain triples, which ends the recursion: element() at depth d
    // only opens groups at d + 1, so a query started at depth 0 nests at most three further
    // levels.
    static constexpr int MAXIMUM_DEPTH = 3;

    // Gives a value from 0 to bound - 1, both included, so pick(4) is 0, 1, 2 or 3 and pick(1) is
    // always 0. The bound must be at least 1, since bound - 1 would wrap around for 0.
    size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(m_random); }

    // True for the draws below percent: chance(30) holds for 0 to 29, which is 30 of 100 values.
    bool chance(size_t percent) { return pick(100) < percent; }

    // Returns a reference into the vector passed in, and the vector must not be empty. Callers
    // that pass a temporary have to copy the string within the same full expression, as variable()
    // does by returning it by value.
    template<typename T>
    const T& oneOf(const std::vector<T>& choices) { return choices[pick(choices.size())]; }

    std::string variable() { return oneOf(std::vector<std::string>{ "?a", "?b", "?c", "?d" }); }

    // Keeps each variable with a chance of 60 percent, so the result can be empty and callers must
    // handle that. The set is ordered, so the candidates meet the random draws in the same order
    // on each run.
    std::vector<std::string> someOf(const std::set<std::string>& variables) {
        std::vector<std::string> result;
        for (const std::string& candidate : variables)
            if (chance(60))
                result.push_back(candidate);
        return result;
    }

    // Generates all elements before writing any text, because whether a BIND may keep its
    // expression depends on the elements that come after it. The result may bind whatever one of
    // its elements may bind.
    Pattern group(int depth, size_t numberOfElements) {
        std::vector<Pattern> elements;
        for (size_t index = 0; index < numberOfElements; ++index)
            elements.push_back(element(depth));
        Pattern result;
        result.text = "{ ";
        for (size_t index = 0; index < elements.size(); ++index) {
            Pattern& current = elements[index];
            if (current.isBind) {
                // Only the elements after the BIND count. MINUS and EXISTS pieces carry an empty
                // set, so a variable used only inside them does not force a replacement.
                std::set<std::string> laterBindable;
                for (size_t later = index + 1; later < elements.size(); ++later)
                    laterBindable.insert(elements[later].bindable.begin(), elements[later].bindable.end());
                for (const std::string& read : current.bindReads)
                    if (laterBindable.count(read) != 0) {
                        // The expression becomes a constant and the target stays, so the variables
                        // reported as bindable remain right. For example, "BIND (?a AS ?t0)"
                        // followed by "?a :knows ?b ." becomes "BIND (7 AS ?t0)". The set of a
                        // BIND holds just its target, which is why begin() finds it. One clash is
                        // enough, hence the break.
                        current.text = "BIND (7 AS " + *current.bindable.begin() + ")";
                        break;
                    }
            }
            result.text += current.text + " ";
            result.bindable.insert(current.bindable.begin(), current.bindable.end());
        }
        result.text += "}";
        return result;
    }

    // Picks the kind of element by one roll from 0 to 99 against rising limits: triple 35, group
    // 8, UNION 10, OPTIONAL 14, MINUS 5, VALUES 5, FILTER 10, BIND 6, subquery 4 and EXISTS 3
    // percent. Each limit is cumulative, so changing one also changes the share of the kind that
    // follows it.
    Pattern element(int depth) {
        const bool leaf = depth >= MAXIMUM_DEPTH;
        const size_t roll = pick(100);
        if (leaf || roll < 35)
            return triple();
        if (roll < 43)
            return group(depth + 1, 1 + pick(3));
        if (roll < 53) {
            Pattern first = group(depth + 1, 1 + pick(2));
            const Pattern second = group(depth + 1, 1 + pick(2));
            first.text += " UNION " + second.text;
            // Either branch may supply the row, so the variables of both are bindable, though a
            // given row may bind those of one branch only.
            first.bindable.insert(second.bindable.begin(), second.bindable.end());
            return first;
        }
        // The variables of the part stay bindable: where the part matches, its values are visible
        // to the rest of the group.
        if (roll < 67) {
            Pattern part = group(depth + 1, 1 + pick(3));
            part.text = "OPTIONAL " + part.text;
            return part;
        }
        if (roll < 72) {
            Pattern part = group(depth + 1, 1 + pick(2));
            part.text = "MINUS " + part.text;
            // The subtrahend binds nothing outside.
            part.bindable.clear();
            return part;
        }
        if (roll < 77)
            return values();
        if (roll < 87)
            return filter(depth);
        if (roll < 93)
            return bind();
        if (roll < 97) {
            Pattern inner = group(depth + 1, 1 + pick(3));
            const std::vector<std::string> answers = someOf(inner.bindable);
            // With nothing to project, the inner group is returned as it is, with all its
            // variables visible, instead of a SELECT that lists none.
            if (answers.empty())
                return inner;
            Pattern result;
            result.text = chance(50) ? "{ SELECT DISTINCT " : "{ SELECT ";
            for (const std::string& answer : answers) {
                result.text += answer + " ";
                // Only projected variables are visible outside a subquery. A variable of the inner
                // group that is left out here may have the same name as one outside, yet the two
                // are unrelated, which is one of the scope cases these queries exercise.
                result.bindable.insert(answer);
            }
            result.text += "WHERE " + inner.text + " }";
            return result;
        }
        Pattern test = group(depth + 1, 1 + pick(2));
        test.text = std::string(chance(50) ? "FILTER EXISTS " : "FILTER NOT EXISTS ") + test.text;
        // An EXISTS test only keeps or drops rows, so nothing its pattern matches may be offered
        // to a SELECT clause or held against an earlier BIND.
        test.bindable.clear();
        return test;
    }

    Pattern triple() {
        Pattern result;
        // Gives a variable in 70 percent of the calls and a constant otherwise, and records the
        // variable as bindable on the way. Both positions of a triple can get the same variable,
        // as in "?a :knows ?a".
        const auto term = [&](const std::vector<std::string>& constants) {
            if (chance(70)) {
                const std::string name = variable();
                result.bindable.insert(name);
                return name;
            }
            return oneOf(constants);
        };
        const std::string subject = term({ ":a", ":b", ":c", ":x" });
        // The constants offered for the object suit the predicate and all occur in DATA, so a fair
        // share of the triples can match something.
        switch (pick(6)) {
        case 0: result.text = subject + " :knows " + term({ ":a", ":c", ":e" }); break;
        case 1: result.text = subject + " :worksFor " + term({ ":x", ":y" }); break;
        case 2: result.text = subject + " :locatedIn " + term({ ":city1", ":city3" }); break;
        case 3: result.text = subject + " :age " + term({ "25", "30" }); break;
        case 4: result.text = subject + " a " + term({ ":Person", ":Company", ":Robot" }); break;
        default: result.text = subject + " :name " + term({ "\"Ann\"", "\"Cid\"" }); break;
        }
        result.text += " .";
        return result;
    }

    Pattern values() {
        Pattern result;
        // UNDEF leaves the variable of its column unbound in that row, so the row is compatible
        // with any value of that variable elsewhere in the join.
        const std::vector<std::string> cells{ ":a", ":b", ":c", ":x", "25", "UNDEF" };
        const std::string first = variable();
        std::string second = variable();
        // A block of two columns needs two different variables, so drawing the same one twice
        // falls back to a single column.
        if (second == first || chance(50)) {
            result.text = "VALUES " + first + " {";
            // Draws 0 to 3 rows. A block without rows is a legal case that matches nothing and
            // empties the group it is joined into. Cells repeat freely, so duplicate rows occur as
            // well.
            for (size_t row = pick(4); row > 0; --row)
                result.text += " " + oneOf(cells);
            result.text += " }";
            result.bindable.insert(first);
            return result;
        }
        result.text = "VALUES (" + first + " " + second + ") {";
        for (size_t row = pick(4); row > 0; --row)
            result.text += " (" + oneOf(cells) + " " + oneOf(cells) + ")";
        result.text += " }";
        result.bindable.insert(first);
        result.bindable.insert(second);
        return result;
    }

    // Makes a test over variables drawn blindly from the pool, with no regard to what the group
    // binds. A query that ends up reading a variable bound nowhere is sorted out later by
    // UnboundReadFinder. The bindable set stays empty, as a filter binds nothing.
    Pattern filter(int depth) {
        Pattern result;
        const std::string first = variable();
        const std::string second = variable();
        // The eighth case opens a nested group and so is open only while there is depth left for
        // it.
        switch (pick(depth < MAXIMUM_DEPTH ? 8 : 7)) {
        case 0: result.text = "FILTER (BOUND(" + first + "))"; break;
        case 1: result.text = "FILTER (!BOUND(" + first + "))"; break;
        case 2: result.text = "FILTER (" + first + " = " + oneOf(std::vector<std::string>{ ":a", ":c", ":x", "25" }) + ")"; break;
        case 3: result.text = "FILTER (" + first + " != :a)"; break;
        case 4: result.text = "FILTER (sameTerm(" + first + ", " + second + "))"; break;
        case 5: result.text = "FILTER (" + first + " > 26)"; break;
        case 6: result.text = "FILTER (" + first + " IN (:a, :b, 25))"; break;
        default: {
                const Pattern test = group(depth + 1, 1 + pick(2));
                result.text = std::string(chance(50) ? "FILTER EXISTS " : "FILTER NOT EXISTS ") + test.text;
            }
            break;
        }
        return result;
    }

    Pattern bind() {
        Pattern result;
        const std::string read = variable();
        // Targets are named ?t0, ?t1 and so on, while variable() yields only ?a to ?d, so a target
        // never collides with a variable that is already in use.
        const std::string target = "?t" + std::to_string(m_bindCounter++);
        // The first form passes an unbound value on, so its target may stay unbound. The other
        // three give a value even when the variable read is unbound: BOUND gives false, IF gives
        // "n" and COALESCE gives :z, which DATA does not contain.
        switch (pick(4)) {
        case 0: result.text = "BIND (" + read + " AS " + target + ")"; break;
        case 1: result.text = "BIND (BOUND(" + read + ") AS " + target + ")"; break;
        case 2: result.text = "BIND (IF(BOUND(" + read + "), \"y\", \"n\") AS " + target + ")"; break;
        default: result.text = "BIND (COALESCE(" + read + ", :z) AS " + target + ")"; break;
        }
        result.isBind = true;
        result.bindReads.insert(read);
        result.bindable.insert(target);
        return result;
    }

    // The raw numbers of this engine are fixed by the C++ standard, but the mapping done by
    // uniform_int_distribution is not, so the same seed can give other queries with another
    // standard library. The query text in the failure trace is what identifies a case.
    std::mt19937 m_random;
    size_t m_bindCounter;

};

// Whether a FILTER or BIND reads a variable that nothing in the query
// binds: such a query is refused by design.
class UnboundReadFinder {

public:

    // Walks the whole formula first and compares afterwards, since a variable may be read before
    // the element that binds it is reached. Both sets are cleared at the start, so one finder can
    // serve many queries.
    bool readsUnboundVariable(const SmartPointer<const _Formula>& formula) {
        m_bindable.clear();
        m_read.clear();
        walk(formula);
        for (const SmartPointer<const _Variable>& variable : m_read)
            if (m_bindable.count(variable) == 0)
                return true;
        return false;
    }

private:

    // Collects the variables an expression reads, going down through the arguments of nested
    // calls. Other kinds of expression, such as constants, add nothing.
    void walkExpression(const SmartPointer<const _BuiltinExpression>& expression) {
        switch (expression->getType()) {
        case EXPRESSION_VARIABLE:
            m_read.insert(static_pointer_cast<const _Variable>(expression));
            break;
        case EXPRESSION_BUILTIN_FUNCTION_CALL:
            for (const SmartPointer<const _BuiltinExpression>& argument : static_cast<const _BuiltinFunctionCall&>(*expression).getArguments())
                walkExpression(argument);
            break;
        // The pattern of an EXISTS test is walked like any other formula: its atoms add bindable
        // variables, and only its own FILTERs and BINDs add reads.
        case EXPRESSION_EXISTENCE:
            walk(static_cast<const _ExistenceExpression&>(*expression).getFormula());
            break;
        default:
            break;
        }
    }

    // Sorts the variables of a formula into bound and read by its kind. The walk keeps no notion
    // of scope: a variable bound anywhere in the formula, even only in a subtrahend or an
    // unprojected part of a subquery, counts as bindable everywhere.
    void walk(const SmartPointer<const _Formula>& formula) {
        switch (formula->getType()) {
        case FORMULA_ATOM:
            for (const SmartPointer<const _Term>& argument : static_cast<const _Atom&>(*formula).getArguments())
                if (argument->getType() == EXPRESSION_VARIABLE)
                    m_bindable.insert(static_pointer_cast<const _Variable>(argument));
            break;
        // A BIND plays both roles: its target becomes bindable and its expression is searched for
        // reads.
        case FORMULA_BIND:
            m_bindable.insert(static_cast<const _Bind&>(*formula).getBoundVariable());
            walkExpression(static_cast<const _Bind&>(*formula).getBuiltinExpression());
            break;
        case FORMULA_FILTER:
            walkExpression(static_cast<const _Filter&>(*formula).getBuiltinExpression());
            break;
        case FORMULA_CONJUNCTION:
            for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts())
                walk(conjunct);
            break;
        case FORMULA_DISJUNCTION:
            for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
                walk(disjunct);
            break;
        case FORMULA_OPTIONAL:
            walk(static_cast<const _Optional&>(*formula).getMain());
            for (const SmartPointer<const _Formula>& part : static_cast<const _Optional&>(*formula).getOptionals())
                walk(part);
            break;
        case FORMULA_MINUS:
            walk(static_cast<const _Minus&>(*formula).getMain());
            for (const SmartPointer<const _Formula>& subtrahend : static_cast<const _Minus&>(*formula).getSubtrahends())
                walk(subtrahend);
            break;
        case FORMULA_VALUES:
            for (const SmartPointer<const _Variable>& variable : static_cast<const _Values&>(*formula).getVariables())
                m_bindable.insert(variable);
            break;
        case FORMULA_QUERY:
            walk(static_cast<const _Query&>(*formula).getQueryFormula());
            break;
        default:
            break;
        }
    }

    // Both sets are valid for one call of readsUnboundVariable only, filled by walk() and
    // walkExpression() together.
    std::unordered_set<SmartPointer<const _Variable>> m_bindable;
    std::unordered_set<SmartPointer<const _Variable>> m_read;

};

// Each test gets its own fixture object from GoogleTest and so its own load of DATA. A derived
// fixture can choose another store type and load more triples on top.
class ReferenceQueryTest : public QueryTest {

protected:

    explicit ReferenceQueryTest(const std::string& storeType = "seq") : QueryTest(storeType) {
        load(DATA);
    }

    // Every option combination against the reference.
    void expectReferenceAnswers(const std::string& text) {
        // Every failure reported below carries the query text, which matters most for the random
        // queries, as they appear nowhere in the source.
        SCOPED_TRACE(text);
        // The reference answers depend on the query alone, so they are computed once and compared
        // with all eight option combinations.
        const Answers expected = referenceAnswersOf(text);
        // A DISTINCT query returns each answer once, with multiplicity 1, in
        // every mode.
        const bool countsChecked = parse(text)->isDistinct();
        for (bool bushy : { false, true })
            for (bool distinct : { false, true })
                for (bool exact : { true, false }) {
                    QueryOptions options;
                    options.m_bushy = bushy;
                    options.m_distinctThroughout = distinct;
                    options.m_exactCardinality = exact;
                    SCOPED_TRACE(std::string(bushy ? "bushy" : "left-deep") + (distinct ? ", distinct" : ", no distinct") + (exact ? ", exact" : ", not exact"));
                    Answers actual;
                    // A plan that throws is recorded as a failure of its combination, and the loop
                    // goes on, so one report shows which of the eight combinations fail and which
                    // work.
                    try {
                        actual = answersOf(text, options);
                    }
                    catch (const RDFStoreException& exception) {
                        ADD_FAILURE() << exception.getMessage();
                        continue;
                    }
                    if (exact || countsChecked)
                        EXPECT_EQ(expected, actual);
                    else {
                        // Without exact cardinality only the set of rows is fixed. Equal numbers
                        // of different rows, plus no expected row missing, together prove the sets
                        // equal: an extra row would need a missing one to keep the sizes the same.
                        EXPECT_EQ(expected.size(), actual.size());
                        // One report for the rows missing, with the first.
                        size_t missing = 0;
                        std::string firstMissing;
                        // The counter goes up for each missing row, and the text is stored only
                        // when it was still 0. With three rows missing, the report gives the
                        // number 3 and prints the first one.
                        for (const auto& row : expected)
                            if (actual.count(row.first) == 0 && missing++ == 0)
                                firstMissing = ::testing::PrintToString(row.first);
                        EXPECT_EQ(0u, missing) << "rows missing; the first: " << firstMissing;
                    }
                }
    }

};

// Joins of triple patterns alone, including chains, a cycle, a repeated variable, a cross product
// and constants in the SELECT clause. Projection gives duplicates: "?x" from "?x :knows ?y" has
// :a, :b and :c twice, :d and :e once. The cycle of three has four answers: the three rotations of
// :a, :b, :c, and :e with itself.
TEST_F(ReferenceQueryTest, BasicGraphPatterns) {
    const char* const queries[] = {
        "SELECT ?x ?y WHERE { ?x :knows ?y }",
        "SELECT ?x WHERE { ?x :knows ?y }",
        "SELECT ?y WHERE { :a :knows ?y }",
        "SELECT ?x ?z WHERE { ?x :knows ?y . ?y :knows ?z }",
        "SELECT ?x WHERE { ?x :knows ?x }",
        "SELECT ?x ?y ?z WHERE { ?x :knows ?y . ?y :knows ?z . ?z :knows ?x }",
        "SELECT ?p WHERE { :a ?p ?o }",
        "SELECT ?s ?p ?o WHERE { ?s ?p ?o }",
        "SELECT ?x ?c WHERE { ?x :worksFor ?w . ?w :locatedIn ?c . ?x a :Person }",
        "SELECT ?x ?y WHERE { ?x :age ?n . ?y :age ?n }",
        "SELECT ?x ?y WHERE { ?x a :Person . ?y a :Company }",
        "SELECT ?x WHERE { ?x :knows :d . ?x :worksFor ?w }",
        "SELECT ?x ?x WHERE { ?x :knows :c }",
        "SELECT :a ?y WHERE { :a :knows ?y }",
        "SELECT ?x WHERE { ?x :knows :nobody }",
        "SELECT ?x ?y WHERE { ?x :knows ?y . ?y a :Robot }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// Patterns without variables act as a yes or no test. A true one gives a single row with no
// columns, a false one gives no row, and the empty group also gives the one empty row.
TEST_F(ReferenceQueryTest, GroundPatterns) {
    const char* const queries[] = {
        "SELECT WHERE { :a :knows :b }",
        "SELECT WHERE { :a :knows :e }",
        "SELECT ?y WHERE { :a :knows :b . :a :knows ?y }",
        "SELECT WHERE { }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// Computed values must work as join keys too. In the query with "?n - 5", :a at 30 gives 25 and
// meets :b and :d, and :c at 35 gives 30 and meets :a, while 20 meets nobody. Dividing by zero is
// an error that leaves ?d unbound and keeps the row.
TEST_F(ReferenceQueryTest, FilterAndBind) {
    const char* const queries[] = {
        "SELECT ?x ?n WHERE { ?x :age ?n FILTER (?n > 26) }",
        "SELECT ?x ?y WHERE { ?x :knows ?y . ?x :age ?n . ?y :age ?m FILTER (?n < ?m) }",
        "SELECT ?x ?m WHERE { ?x :age ?n BIND (?n + 1 AS ?m) }",
        "SELECT ?x ?m WHERE { ?x :age ?n BIND (?n * 2 AS ?m) FILTER (?m > 55) }",
        "SELECT ?x ?y WHERE { ?x :age ?n BIND (?n - 5 AS ?k) ?y :age ?k }",
        "SELECT ?x WHERE { ?x :name ?s FILTER (STRLEN(?s) = 3 && ?s != \"Bob\") }",
        "SELECT ?x ?d WHERE { ?x :knows ?y BIND (1 / 0 AS ?d) }",
        "SELECT ?x WHERE { ?x :age ?n FILTER (?n IN (25, 35)) }",
        "SELECT ?x ?t WHERE { ?x :knows ?y BIND (IF(?y = :c, \"c\", \"other\") AS ?t) }",
        "SELECT (?n + 10 AS ?m) WHERE { :a :age ?n }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// The inner pattern is tested with the values of the outer row, also inside its own FILTER. In the
// query where no ?m may exceed ?n, only :c stays, because 35 is the highest age.
TEST_F(ReferenceQueryTest, ExistenceTests) {
    const char* const queries[] = {
        "SELECT ?x WHERE { ?x a :Person FILTER EXISTS { ?x :worksFor ?w } }",
        "SELECT ?x WHERE { ?x a :Person FILTER NOT EXISTS { ?x :knows :d } }",
        "SELECT ?x ?y WHERE { ?x :knows ?y FILTER NOT EXISTS { ?y :knows ?x } }",
        "SELECT ?x WHERE { ?x :knows ?y FILTER EXISTS { ?y :worksFor ?w . ?w :locatedIn ?c } }",
        "SELECT ?x WHERE { ?x :age ?n FILTER NOT EXISTS { ?y :age ?m FILTER (?m > ?n) } }",
        "SELECT ?x WHERE { ?x :knows ?y FILTER EXISTS { SELECT DISTINCT ?y WHERE { ?y :knows ?z } } }",
        "SELECT ?w WHERE { ?w a :Company FILTER NOT EXISTS { ?p :worksFor ?w . ?p a :Robot } }",
        // A possibly bound variable inside the pattern.
        "SELECT ?x ?w WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } FILTER NOT EXISTS { ?w :locatedIn :city1 } }",
        "SELECT ?x ?w WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } FILTER EXISTS { ?y :knows ?v } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// A part that fails leaves its variables unbound and never drops the row. This holds for a failing
// FILTER inside the part as well: with "?n > 26", the row from :a to :b stays, without ?n, as :b
// is 25. A part that matches several times multiplies the row, as :y does with its two cities.
TEST_F(ReferenceQueryTest, Optional) {
    const char* const queries[] = {
        "SELECT ?x ?w WHERE { ?x a :Person OPTIONAL { ?x :worksFor ?w } }",
        "SELECT ?x ?n WHERE { ?x :knows ?y OPTIONAL { ?y :name ?n } }",
        "SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } OPTIONAL { ?w :locatedIn ?c } }",
        "SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w OPTIONAL { ?w :locatedIn ?c } } }",
        "SELECT ?x ?n WHERE { ?x :knows ?y OPTIONAL { ?y :age ?n FILTER (?n > 26) } }",
        "SELECT ?x WHERE { OPTIONAL { ?x :name ?n } }",
        "SELECT ?x ?y WHERE { ?x a :Robot OPTIONAL { ?x :name ?y } }",
        "SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?x :worksFor ?w } ?y :worksFor ?v OPTIONAL { ?v :locatedIn ?c } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// UNION adds the multiplicities of its branches and removes no duplicates, so the last query has
// :a, :b and :c twice each. Branches that bind different variables give rows with gaps, which
// later patterns then have to join.
TEST_F(ReferenceQueryTest, Union) {
    const char* const queries[] = {
        "SELECT ?x ?y WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?y } }",
        "SELECT ?x ?y ?z WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?z } }",
        "SELECT ?x ?c WHERE { ?x a :Person { ?x :worksFor ?w . ?w :locatedIn ?c } UNION { ?x :age ?c } }",
        "SELECT ?x ?y ?z WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?z } ?x :age ?n }",
        "SELECT ?x ?n ?z WHERE { { ?x :name ?n } UNION { ?x :worksFor ?w } ?x :knows ?z }",
        "SELECT ?x WHERE { { ?x a :Person } UNION { ?x a :Person } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// MINUS removes a row only if it agrees with a subtrahend row on at least one shared bound
// variable. The pattern with ?z and :Robot does match :d, but it shares no variable with the rest,
// so it removes nothing. With two subtrahends, :c goes by its employer and :b by its age, and :a
// is left.
TEST_F(ReferenceQueryTest, Minus) {
    const char* const queries[] = {
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?x a :Person } }",
        "SELECT ?x ?y WHERE { ?x :knows ?y MINUS { ?y :worksFor :x } }",
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?z a :Nothing } }",
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?z a :Robot } }",
        "SELECT ?x WHERE { ?x a :Person MINUS { ?x :worksFor :y } MINUS { ?x :age 25 } }",
        "SELECT ?x ?w WHERE { ?x a :Person OPTIONAL { ?x :worksFor ?w } MINUS { ?w :locatedIn :city1 } }",
        // The shared variable is projected away by the query.
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?y :worksFor ?z } }",
        "SELECT ?z WHERE { ?z :knows ?x { SELECT ?x WHERE { ?x :knows ?y MINUS { ?y a :Person } } } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// Blocks keep their duplicates, and UNDEF is compatible with every value. Of the three rows for ?x
// and ?n, the one for :a matches 30, the one for :b takes any age, and the one for :c fails, as 35
// is not 99. In the query with UNDEF in both columns, the pair :a, :c fits both rows and so counts
// twice.
TEST_F(ReferenceQueryTest, Values) {
    const char* const queries[] = {
        "SELECT ?x ?y WHERE { VALUES ?x { :a :d } ?x :knows ?y }",
        "SELECT ?x ?n WHERE { ?x :age ?n VALUES (?x ?n) { (:a 30) (:b UNDEF) (:c 99) } }",
        "SELECT ?x WHERE { VALUES ?x { :a :a } }",
        "SELECT ?x WHERE { VALUES ?x { } }",
        "SELECT ?x ?y WHERE { VALUES (?x ?y) { (:a UNDEF) (UNDEF :c) } ?x :knows ?y }",
        "SELECT ?x ?y WHERE { ?x :knows ?y VALUES ?y { :c UNDEF } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// Variables that a subquery does not project are separate from outer ones with the same name. In
// the fourth query, the inner ?y is hidden and :a comes out of the subquery twice, so each of its
// two outer rows has multiplicity 2.
TEST_F(ReferenceQueryTest, Subqueries) {
    const char* const queries[] = {
        "SELECT ?x ?c WHERE { ?x a :Person { SELECT ?x ?c WHERE { ?x :worksFor ?w . ?w :locatedIn ?c } } }",
        "SELECT ?x WHERE { { SELECT DISTINCT ?x WHERE { ?x :knows ?y } } }",
        "SELECT ?y WHERE { ?x :knows ?y { SELECT ?x WHERE { ?x :age 25 } } }",
        "SELECT ?x ?y WHERE { { SELECT ?x WHERE { ?x :knows ?y } } ?x :knows ?y }",
        "SELECT DISTINCT ?x WHERE { ?x :knows ?y . ?y :knows ?z }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// Nested groups are evaluated by themselves and joined afterwards. In the first query, the inner
// group binds ?n to a city, which cannot agree with an age, so the whole OPTIONAL fails and ?w
// stays unbound for all four people.
TEST_F(ReferenceQueryTest, PartsSeeOnlyTheirOwnScope) {
    const char* const queries[] = {
        // An inner optional part binds a variable of the enclosing group
        // to a value the group's own does not match.
        "SELECT ?x ?w WHERE { ?x :age ?n . OPTIONAL { ?x :worksFor ?w . OPTIONAL { ?w :locatedIn ?n } } }",
        "SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w OPTIONAL { ?w :locatedIn ?c OPTIONAL { ?c a ?y } } } }",
        // A pattern after an OPTIONAL over a variable the OPTIONAL may bind.
        "SELECT ?x ?c WHERE { ?x a :Person OPTIONAL { ?x :worksFor ?w } ?w :locatedIn ?c }",
        "SELECT ?x ?w WHERE { ?x a ?t OPTIONAL { ?x :worksFor ?w } ?w a :Company }",
        "SELECT ?x ?y ?w WHERE { ?x a :Person OPTIONAL { ?x :nothing ?w } ?x :knows ?y . ?y :worksFor ?w }",
        // A FILTER sees the value a later pattern of its group binds.
        "SELECT ?x ?w WHERE { ?x a :Person OPTIONAL { ?x :nothing ?w } ?x :worksFor ?w FILTER (BOUND(?w)) }",
        // FILTERs and BINDs of nested groups and UNION branches.
        "SELECT ?x WHERE { ?x :age ?n . { FILTER (?n > 26) } }",
        "SELECT ?x ?b WHERE { ?x :age ?n . { BIND (BOUND(?n) AS ?b) } UNION { ?x :name ?b } }",
        "SELECT ?x WHERE { ?x :age ?n . { :a :age ?m FILTER (?n < ?m) } }",
        "SELECT ?x ?n WHERE { ?x :age ?n OPTIONAL { ?x :name ?s { FILTER (?n > 26) } } }",
        "SELECT ?x ?s WHERE { ?x :age ?n OPTIONAL { ?x :name ?s FILTER (?n > 26) } }",
        "SELECT ?x WHERE { ?x :age ?n . { SELECT ?x WHERE { ?x :age ?m FILTER (?m > 26) } } }",
        // A BIND inside a group joined by compatibility with the same variable.
        "SELECT ?x ?w WHERE { ?x a :Person OPTIONAL { ?x :worksFor ?w } { BIND (:x AS ?w) } }",
        "SELECT ?x WHERE { ?x :age ?n MINUS { BIND (?n AS ?m) ?y :age ?m } }",
        // A BIND of the undefined value leaves its variable unbound for
        // the patterns after it.
        "SELECT ?x ?y WHERE { ?x :age ?n OPTIONAL { ?x :nothing ?u } BIND (?u AS ?m) ?y :age ?m }",
        // EXISTS substitutes the values of its scope, bound or not.
        "SELECT ?x WHERE { ?x :age ?n . { FILTER EXISTS { ?x :knows ?y } } }",
        "SELECT ?x ?w WHERE { ?x a :Person OPTIONAL { ?x :worksFor ?w } FILTER EXISTS { ?z :worksFor ?w . { OPTIONAL { ?w :locatedIn :city3 } } } }",
        "SELECT ?x WHERE { ?x :name ?s . FILTER EXISTS { ?y :name ?c . { OPTIONAL { ?c :name \"Ann\" } } } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// Joining a part with itself may change multiplicities, so it cannot simply be dropped as a
// repetition. For the VALUES query, :a with :a gives 4 rows and :a with UNDEF gives 2 in each
// direction, so :a counts 8 times, and one more row leaves ?x unbound.
TEST_F(ReferenceQueryTest, APartWrittenTwiceIsJoinedWithItself) {
    const char* const queries[] = {
        // Rows that leave a variable unbound meet rows that bind it.
        "SELECT ?x ?y ?n WHERE { { ?x :knows ?y } UNION { ?x :age ?n } { ?x :knows ?y } UNION { ?x :age ?n } }",
        "SELECT ?x WHERE { VALUES ?x { :a :a UNDEF } VALUES ?x { :a :a UNDEF } }",
        // An atom joined with itself keeps its answers.
        "SELECT ?x ?y WHERE { ?x :knows ?y . ?x :knows ?y . { ?x :knows ?y } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// For the queries whose outer SELECT is DISTINCT, counts are compared even without exact
// cardinality. Unbound is a value of its own for this purpose: the VALUES query has three answers,
// :a, :b and the row without ?x, each once. The plain SELECTs over a DISTINCT subquery have their
// counts checked in the exact modes only.
TEST_F(ReferenceQueryTest, DistinctAnswersCountOnce) {
    const char* const queries[] = {
        "SELECT DISTINCT ?x ?y WHERE { { ?x :knows ?y } UNION { ?x :knows ?y } }",
        "SELECT DISTINCT ?x WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } }",
        "SELECT DISTINCT ?x WHERE { VALUES ?x { :a :a :b UNDEF UNDEF } }",
        "SELECT DISTINCT ?x WHERE { ?x :knows ?y MINUS { ?y a :Robot } }",
        "SELECT DISTINCT ?w WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } }",
        "SELECT DISTINCT ?x WHERE { { SELECT DISTINCT ?x ?y WHERE { ?x :knows ?y } } }",
        "SELECT ?y WHERE { { SELECT DISTINCT ?y WHERE { ?x :knows ?y } } }",
        // A DISTINCT subquery that leaves a variable unbound, joined on it.
        "SELECT ?x ?w WHERE { { SELECT DISTINCT ?x ?w WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?w } } } ?w :locatedIn ?c }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, RandomQueriesAcrossScopes) {
    // A constant seed keeps the run repeatable, so a failing query turns up again in the next run
    // of the same build.
    RandomQueryGenerator generator(19);
    UnboundReadFinder finder;
    size_t numberOfQueries = 0;
    size_t numberOfRefused = 0;
    // Counts only queries that were really compared. Refused ones are replaced by new ones, so the
    // loop covers 400 queries, each under eight option combinations, unless a failure ends it
    // earlier.
    while (numberOfQueries < 400) {
        const std::string text = generator.nextQuery();
        size_t renamingCounter = 0;
        // The check runs on the formula that doApply returns with an empty substitution, not on
        // the parsed one. The finder compares variables without regard to scope, so what it counts
        // as the same variable is decided by this step. The counter starts at 0 for each query.
        if (finder.readsUnboundVariable(parse(text)->getQueryFormula()->doApply(Substitution(), true, renamingCounter))) {
            ++numberOfRefused;
            continue;
        }
        expectReferenceAnswers(text);
        ++numberOfQueries;
        // Stops after the first query that fails, with all its option combinations reported, so
        // that one defect does not fill the output with hundreds of similar reports.
        if (HasFailure())
            break;
    }
    // Most generated queries are valid ones.
    EXPECT_LT(numberOfRefused, numberOfQueries);
}

// Shapes whose join trees hold a node with a variable that nothing in the
// node's subtree binds (it is there through the answer clique or an edge of
// the chordal completion): OPTIONALs that bind inside, VALUES blocks of one
// or two columns, UNIONs, BINDs and FILTERs in one group, in several
// orders. The bushy plan must place such a node after what binds that
// variable, or fall back to a plan of one node; either way every plan gives
// the reference's answers. On every store type.
class BushyJoinShapeTest : public ReferenceQueryTest, public ::testing::WithParamInterface<std::string> {

protected:

    // GetParam() is a static member that GoogleTest sets before it creates the fixture, so it can
    // be read here although the WithParamInterface base is constructed after ReferenceQueryTest.
    BushyJoinShapeTest() : ReferenceQueryTest(GetParam()) {
        // These triples join those of DATA in the same store. Their predicates :n0, :n1 and :l0 do
        // not occur in DATA, so the queries of this fixture, which name no other predicate, see
        // only the triples below.
        load(R"(
:a :n0 3 . :a :n1 5 . :b :n0 2 . :c :n1 1 .
:a :l0 :b . :b :l0 :c . :c :n0 4 . :b :n1 2 . :d :l0 :a .
:e :n0 1 . :e :l0 :f . :e :n1 2 . :g :n0 4 .
)");
    }

};

// Many parts of these queries share no variable, so their rows multiply. In the first query,
// VALUES leaves ?s as :a with 3, the OPTIONAL adds one match, and the UNION gives five rows: one
// from the first branch, where ?c is unbound, and four from the second with :a, :b, :c and :e.
// That makes five answers.
TEST_P(BushyJoinShapeTest, EveryShapeHasTheReferenceAnswersWithAndWithoutBushyJoins) {
    const char* const queries[] = {
        // The shapes that bushy plans refused.
        "SELECT ?c (BOUND(?s) AS ?e) (STR(?x) AS ?f) WHERE { ?s :n0 ?x . OPTIONAL { ?s :n1 ?y . BIND((?y - 3) AS ?z) } VALUES ?x { 3 } { ?a :n0 2 . } UNION { ?c :n1 ?w . } }",
        "SELECT ?a ?b ?c ?e WHERE { ?s :n0 ?x . OPTIONAL { ?s :l0 ?t . OPTIONAL { ?s :l0 ?c . } ?s :n1 ?y . } VALUES (?x ?b) { (1 :s3) } { ?a :n0 4 . } UNION { ?u :n0 ?z . } BIND(BOUND(?s) AS ?e) }",
        // Their parts in other orders and numbers.
        "SELECT ?c (BOUND(?s) AS ?e) (STR(?x) AS ?f) WHERE { OPTIONAL { ?s :n1 ?y . BIND((?y - 3) AS ?z) } { ?a :n0 2 . } UNION { ?c :n1 ?w . } ?s :n0 ?x . }",
        "SELECT ?c (BOUND(?s) AS ?e) (STR(?x) AS ?f) WHERE { VALUES ?x { 3 } OPTIONAL { ?s :n1 ?y . BIND((?y - 3) AS ?z) } { ?a :n0 2 . } UNION { ?c :n1 ?w . } ?s :n0 ?x . }",
        "SELECT ?c (BOUND(?s) AS ?e) (STR(?x) AS ?f) WHERE { ?s :n0 ?x . OPTIONAL { ?s :n1 ?y . BIND((?y - 3) AS ?z) } { ?a :n0 2 . } UNION { ?c :n1 ?w . } VALUES ?x { 3 } }",
        "SELECT ?c ?x (BOUND(?y) AS ?g) WHERE { OPTIONAL { ?s :n1 ?y . BIND((?y - 3) AS ?z) } ?s :n0 ?x . { ?a :n0 2 . } UNION { ?c :n1 ?w . } BIND(BOUND(?s) AS ?e) }",
        "SELECT ?c ?x (BOUND(?y) AS ?g) WHERE { BIND(BOUND(?s) AS ?e) OPTIONAL { ?s :n1 ?y . BIND((?y - 3) AS ?z) } VALUES ?x { 3 } { ?a :n0 2 . } UNION { ?c :n1 ?w . } ?s :n0 ?x . }",
        "SELECT ?a (STR(?y) AS ?g) (BOUND(?w) AS ?h) WHERE { OPTIONAL { ?u :n1 ?y . BIND((?y - 3) AS ?z) } { ?a :n0 4 . } UNION { ?u :n0 ?w . } ?u :n1 ?y . }",
        // Several UNIONs, nested ones, and VALUES of two columns.
        "SELECT ?b (BOUND(?z) AS ?e) (BOUND(?f) AS ?g) WHERE { { ?w :n0 1 . } UNION { ?w :n1 ?z . } { ?s :n0 4 . } UNION { ?a :n1 ?b . } ?s :n0 ?z . VALUES (?a ?u) { (:a :c) } BIND(BOUND(?s) AS ?f) }",
        "SELECT ?f ?t ?w (BOUND(?x) AS ?e) WHERE { OPTIONAL { ?c :n1 ?s . BIND(COALESCE(?s, 3) AS ?h) } OPTIONAL { ?z :l0 ?z . OPTIONAL { ?t :l0 ?t . } ?x :n1 ?a . } { ?b :n0 5 . } UNION { ?w :n1 ?w . } { ?t :n0 4 . } UNION { ?y :n1 ?t . } BIND(BOUND(?t) AS ?f) }",
        "SELECT ?b ?w ?x (COALESCE(?y, 0) AS ?e) (IF(BOUND(?z), 1, 0) AS ?g) WHERE { OPTIONAL { { ?z :n1 ?w . } UNION { ?s :l0 ?b . } } BIND(BOUND(?s) AS ?f) { :a :l0 ?s . } UNION { OPTIONAL { :c :l0 ?s . :b :l0 ?b . ?x :n1 ?y . } } VALUES (?z ?w) { (5 :a) } }",
        "SELECT ?a ?y ?z (BOUND(?c) AS ?e) (COALESCE(?a, 0) AS ?g) (BOUND(?f) AS ?h) WHERE { :a :n1 ?z . { ?z :n0 ?z . } UNION { { ?x :l0 ?c . } UNION { :c :n1 :b . ?b :l0 :b . } } { ?s :l0 ?b . } UNION { { :c :n1 ?b . :c :n0 ?a . } UNION { :c :l0 ?x . ?s :l0 ?s . } } { ?x :n0 :b . BIND(COALESCE(?x, 7) AS ?f) } UNION { :c :n0 ?s . ?y :n0 ?w . } ?x :n0 ?x . }",
        // FILTERs over what the parts bind.
        "SELECT ?b ?z (BOUND(?c) AS ?e) (COALESCE(?s, 0) AS ?g) WHERE { { { :b :l0 ?c . ?c :n0 2 . } UNION { ?a :n1 ?x . ?w :n1 3 . } FILTER(COALESCE(?c, 0) != 4) } UNION { OPTIONAL { ?x :n1 ?w . ?a :l0 ?b . } } ?s :l0 ?z . { VALUES ?c { :c } } UNION { ?c :n1 ?c . ?x :n1 ?w . } VALUES ?b { 5 } FILTER(BOUND(?c)) }",
        "SELECT ?z (BOUND(?s) AS ?e) (COALESCE(?t, 0) AS ?g) (IF(BOUND(?b), 1, 0) AS ?h) WHERE { { ?z :n0 ?b . } UNION { OPTIONAL { ?c :l0 :c . } } { VALUES ?t { 3 :c } OPTIONAL { :b :n0 ?y . ?s :l0 ?y . } } UNION { :c :n1 ?c . FILTER(!BOUND(?c)) } ?c :n1 ?t . :a :n0 ?a . }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

// Every store type runs the whole list of queries as a test of its own, so a failure names the
// type it belongs to.
INSTANTIATE_TEST_SUITE_P(EveryStoreType, BushyJoinShapeTest, ::testing::ValuesIn(getBuildStoreTypeNames()), [](const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    // GoogleTest accepts only letters, digits and underscores in the name of a parameterised test,
    // so hyphens are replaced. The resulting names must still differ from each other.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}
