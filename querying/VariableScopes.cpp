/*
 * Computes by recursion over a formula's tree which variables each answer must bind, which the
 * patterns can bind and which values a part must not be given, and rewrites FILTER and BIND
 * expressions to fit their scopes. The unsafe sets rest on the certain ones: a read is unsafe
 * where no certain binding covers it. The rewriting rests on the bindable sets and builds new
 * formulas through the input's factory, leaving the input as it was. The internal add functions
 * only add to the set they are given, so the public functions empty it first. Planning enters
 * through scopeQuery, which renames local variables, scopes the expressions, and renames again if
 * scoping changed the formula.
 */
#include "querying/VariableScopes.h"

#include <unordered_set>

#include "querying/QueryDecomposition.h"
#include "querying/QueryIteratorSupport.h"
#include "util/ResourceID.h"

// ------------------------------------------------------------------------
// Certain and unsafe variables

namespace {

// The type test must come first, since the cast is valid only for a constant given by ID. A
// constant of another type counts as defined.
bool isUndefined(const SmartPointer<const _GroundTerm>& term) {
    return term->getType() == EXPRESSION_RESOURCE_BY_ID && static_cast<const _ResourceByID&>(*term).getResourceID() == INVALID_RESOURCE_ID;
}

// Must err towards too few variables. Its callers treat what is missing here as unsafe, which
// costs only a join by compatibility, while a variable added wrongly would let a value into a part
// that must not see it. FILTER and BIND therefore fall to the default and add nothing.
void addCertainVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    switch (formula->getType()) {
    case FORMULA_ATOM:
        for (const SmartPointer<const _Term>& argument : static_cast<const _Atom&>(*formula).getArguments())
            if (argument->getType() == EXPRESSION_VARIABLE)
                result.add(termArray.getPosition(argument));
        break;
    case FORMULA_CONJUNCTION:
        // A BIND's variable is not certain: the undefined value leaves it
        // unbound.
        for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts())
            addCertainVariableArguments(conjunct, termArray, result);
        break;
    case FORMULA_DISJUNCTION: {
            // The flag is needed because intersecting with the initially empty set would leave
            // nothing. Branches that surely bind {x, y} and {y, z} give {y}; a disjunction without
            // disjuncts adds nothing.
            bool first = true;
            ArgumentIndexSet common;
            for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts()) {
                ArgumentIndexSet branch;
                addCertainVariableArguments(disjunct, termArray, branch);
                common = first ? branch : intersectArguments(common, branch);
                first = false;
            }
            addAllArguments(result, common);
        }
        break;
    case FORMULA_OPTIONAL:
        // Only the main part counts, since an answer survives when an optional part finds no
        // match.
        addCertainVariableArguments(static_cast<const _Optional&>(*formula).getMain(), termArray, result);
        break;
    case FORMULA_MINUS:
        // Subtrahends remove answers but bind nothing, so what the main part surely binds stays
        // certain.
        addCertainVariableArguments(static_cast<const _Minus&>(*formula).getMain(), termArray, result);
        break;
    case FORMULA_VALUES: {
            const _Values& values = static_cast<const _Values&>(*formula);
            for (size_t column = 0; column < values.getNumberOfVariables(); ++column) {
                // One undefined or missing cell rules the whole column out: rows (a, UNDEF) and
                // (b, c) make only the first variable certain. Without rows the flag stays true,
                // which holds trivially because the block then has no answers.
                bool defined = true;
                for (const std::vector<SmartPointer<const _GroundTerm>>& row : values.getData())
                    defined = defined && column < row.size() && !isUndefined(row[column]);
                if (defined)
                    result.add(termArray.getPosition(values.getVariable(column)));
            }
        }
        break;
    case FORMULA_QUERY: {
            const _Query& query = static_cast<const _Query&>(*formula);
            // Collected apart from result because only answer variables are visible outside the
            // subquery; a certain variable that is not projected must not leak out.
            ArgumentIndexSet inner;
            addCertainVariableArguments(query.getQueryFormula(), termArray, inner);
            for (const SmartPointer<const _Term>& answerTerm : query.getAnswerTerms())
                if (answerTerm->getType() == EXPRESSION_VARIABLE && inner.contains(termArray.getPosition(answerTerm)))
                    result.add(termArray.getPosition(answerTerm));
        }
        break;
    default:
        break;
    }
}

// The variables a FILTER or BIND reads, those of its EXISTS patterns
// included.
ArgumentIndexSet getExpressionReads(const SmartPointer<const _Formula>& formula, const TermArray& termArray) {
    ArgumentIndexSet reads;
    getReferencedVariableArguments(formula, termArray, reads);
    if (formula->getType() == FORMULA_BIND) {
        const uint32_t boundArgument = termArray.getPosition(static_cast<const _Bind&>(*formula).getBoundVariable());
        // The bound variable is written, not read, so it is taken out: an expression over x and z
        // bound to y gives {x, z}.
        ArgumentIndexSet target;
        target.add(boundArgument);
        reads = subtractArguments(reads, target);
    }
    return reads;
}

void addUnsafeInputArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, bool skipConditions, ArgumentIndexSet& result);

// A group: its FILTERs and BINDs must not see a value where the group's own
// patterns may leave the variable unbound. Its other parts take care of
// themselves inside the group.
void addUnsafeGroupArguments(const _Conjunction& conjunction, const TermArray& termArray, bool skipConditions, ArgumentIndexSet& result) {
    // Certain variables are gathered from the whole group before any expression is checked, so a
    // FILTER written ahead of the pattern that binds its variable is judged like one written after
    // it.
    ArgumentIndexSet certain;
    for (const SmartPointer<const _Formula>& conjunct : conjunction.getConjuncts())
        addCertainVariableArguments(conjunct, termArray, certain);
    for (const SmartPointer<const _Formula>& conjunct : conjunction.getConjuncts()) {
        const FormulaType type = conjunct->getType();
        // For an atom over x, an optional part over x and y, and a FILTER reading y and z, the
        // certain set is {x} and both y and z are unsafe. Skipping conditions spares FILTERs only:
        // a BIND in an OPTIONAL part still reads its own group's scope, as in scopeGroup.
        if (type == FORMULA_BIND || (type == FORMULA_FILTER && !skipConditions))
            addAllArguments(result, subtractArguments(getExpressionReads(conjunct, termArray), certain));
    }
}

// skipConditions concerns just the FILTERs at the top of the given formula; the recursive calls
// for nested formulas pass false. Atoms and VALUES add nothing, since a passed value merely
// selects those of their answers that agree with it.
void addUnsafeInputArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, bool skipConditions, ArgumentIndexSet& result) {
    switch (formula->getType()) {
    // A FILTER standing alone is a group without patterns, so nothing is certain and everything it
    // reads is unsafe.
    case FORMULA_FILTER:
        if (!skipConditions)
            addAllArguments(result, getExpressionReads(formula, termArray));
        break;
    case FORMULA_BIND:
        addAllArguments(result, getExpressionReads(formula, termArray));
        break;
    case FORMULA_CONJUNCTION:
        addUnsafeGroupArguments(static_cast<const _Conjunction&>(*formula), termArray, skipConditions, result);
        break;
    case FORMULA_DISJUNCTION:
        // Each branch is a group of its own, so its FILTERs are not the left join's condition and
        // are checked in any case.
        for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
            addUnsafeInputArguments(disjunct, termArray, false, result);
        break;
    case FORMULA_OPTIONAL: {
            // A value of a variable that an optional part mentions reaches
            // the part also where the mandatory part leaves it unbound.
            const _Optional& optional = static_cast<const _Optional&>(*formula);
            addUnsafeInputArguments(optional.getMain(), termArray, false, result);
            ArgumentIndexSet certain;
            // Certainty comes from the main part alone; a variable bound by an earlier optional
            // part may still be unbound when a later one is tried.
            addCertainVariableArguments(optional.getMain(), termArray, certain);
            ArgumentIndexSet referenced;
            for (const SmartPointer<const _Formula>& part : optional.getOptionals()) {
                getReferencedVariableArguments(part, termArray, referenced);
                // Take a main part over x and an optional part over x and y whose only match has y
                // = 7. The formula's own answer has y = 7 and disagrees with a passed y = 5; given
                // that 5, the part would find no match and yield an answer the formula does not
                // have. So y is unsafe and x is not.
                addAllArguments(result, subtractArguments(referenced, certain));
            }
        }
        break;
    case FORMULA_MINUS: {
            const _Minus& minus = static_cast<const _Minus&>(*formula);
            addUnsafeInputArguments(minus.getMain(), termArray, false, result);
            ArgumentIndexSet certain;
            addCertainVariableArguments(minus.getMain(), termArray, certain);
            ArgumentIndexSet uncertain;
            getFreeVariableArguments(minus.getMain(), termArray, uncertain);
            // What remains are variables the main part mentions but may leave unbound in some
            // answer.
            uncertain = subtractArguments(uncertain, certain);
            ArgumentIndexSet referenced;
            for (const SmartPointer<const _Formula>& subtrahend : minus.getSubtrahends()) {
                getReferencedVariableArguments(subtrahend, termArray, referenced);
                // With {y} uncertain and a subtrahend over y and z, only y is added. A passed y
                // would be compared with the subtrahend's y even for answers in which the main
                // part leaves y unbound, and so change which answers are removed.
                addAllArguments(result, intersectArguments(referenced, uncertain));
            }
        }
        break;
    case FORMULA_QUERY: {
            // DISTINCT would merge an answer that leaves a variable unbound
            // with one that binds it to the passed value.
            const _Query& query = static_cast<const _Query&>(*formula);
            // Gathered separately so that an unsafe variable is reported only if it is among the
            // answer terms; the others cannot be reached from outside.
            ArgumentIndexSet inner;
            addUnsafeInputArguments(query.getQueryFormula(), termArray, false, inner);
            ArgumentIndexSet certain;
            // Certainty matters only under DISTINCT, so the set stays empty and unread otherwise.
            if (query.isDistinct())
                addCertainVariableArguments(query.getQueryFormula(), termArray, certain);
            for (const SmartPointer<const _Term>& answerTerm : query.getAnswerTerms())
                if (answerTerm->getType() == EXPRESSION_VARIABLE) {
                    const uint32_t argumentIndex = termArray.getPosition(answerTerm);
                    // Suppose DISTINCT yields (x = 1, y unbound) and (x = 1, y = 2). Both agree
                    // with y = 2 and should give two answers, but passing y = 2 inward makes them
                    // equal and leaves one. Without DISTINCT both rows survive.
                    if (inner.contains(argumentIndex) || (query.isDistinct() && !certain.contains(argumentIndex)))
                        result.add(argumentIndex);
                }
        }
        break;
    default:
        break;
    }
}

}

void getCertainVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    // Emptied here because the recursion only adds, so a caller may reuse one set for several
    // formulas.
    result = ArgumentIndexSet();
    addCertainVariableArguments(formula, termArray, result);
}

void getUnsafeInputArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    result = ArgumentIndexSet();
    addUnsafeInputArguments(formula, termArray, false, result);
}

void getUnsafeOptionalPartArguments(const SmartPointer<const _Formula>& part, const TermArray& termArray, ArgumentIndexSet& result) {
    result = ArgumentIndexSet();
    // For a part that is just a FILTER this adds nothing. FILTERs deeper down, such as in a nested
    // OPTIONAL's main part, are still checked.
    addUnsafeInputArguments(part, termArray, true, result);
}

// Opens one level of conjunction and keeps the order within each list; a nested conjunction stays
// whole among the patterns, and so does a BIND. A part of a pattern, a FILTER and a BIND gives one
// condition and two patterns, and a part that is only a FILTER leaves patterns empty. What counts
// as a top-level FILTER here must match addUnsafeGroupArguments and scopeGroup, or conditions
// would be analysed under the wrong scope.
void splitOptionalPart(const SmartPointer<const _Formula>& part, std::vector<SmartPointer<const _Formula>>& conditions, std::vector<SmartPointer<const _Formula>>& patterns) {
    conditions.clear();
    patterns.clear();
    if (part->getType() == FORMULA_CONJUNCTION) {
        for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*part).getConjuncts())
            (conjunct->getType() == FORMULA_FILTER ? conditions : patterns).push_back(conjunct);
    }
    else
        (part->getType() == FORMULA_FILTER ? conditions : patterns).push_back(part);
}

// ------------------------------------------------------------------------
// Scopes of FILTER and BIND expressions

namespace {

using VariableSet = std::unordered_set<SmartPointer<const _Variable>>;

// The variables the formula's patterns can bind (FILTERs bind nothing, a
// BIND only its variable, a MINUS only what its main part binds).
void addBindableVariables(const SmartPointer<const _Formula>& formula, VariableSet& result) {
    // The counterpart of the certain set: it takes unions throughout, so a variable is included if
    // any branch, optional part or VALUES column mentions it, even where some answer leaves it
    // unbound.
    switch (formula->getType()) {
    case FORMULA_ATOM:
        for (const SmartPointer<const _Term>& argument : static_cast<const _Atom&>(*formula).getArguments())
            if (argument->getType() == EXPRESSION_VARIABLE)
                result.insert(static_pointer_cast<const _Variable>(argument));
        break;
    case FORMULA_BIND:
        result.insert(static_cast<const _Bind&>(*formula).getBoundVariable());
        break;
    case FORMULA_CONJUNCTION:
        for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts())
            addBindableVariables(conjunct, result);
        break;
    case FORMULA_DISJUNCTION:
        for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
            addBindableVariables(disjunct, result);
        break;
    case FORMULA_OPTIONAL:
        addBindableVariables(static_cast<const _Optional&>(*formula).getMain(), result);
        for (const SmartPointer<const _Formula>& part : static_cast<const _Optional&>(*formula).getOptionals())
            addBindableVariables(part, result);
        break;
    case FORMULA_MINUS:
        addBindableVariables(static_cast<const _Minus&>(*formula).getMain(), result);
        break;
    case FORMULA_VALUES:
        for (const SmartPointer<const _Variable>& variable : static_cast<const _Values&>(*formula).getVariables())
            result.insert(variable);
        break;
    case FORMULA_QUERY:
        // Variables inside the subquery that are not projected stay hidden. Answer terms may also
        // be constants, so the type is tested before the cast.
        for (const SmartPointer<const _Term>& answerTerm : static_cast<const _Query&>(*formula).getAnswerTerms())
            if (answerTerm->getType() == EXPRESSION_VARIABLE)
                result.insert(static_pointer_cast<const _Variable>(answerTerm));
        break;
    default:
        break;
    }
}

// Rewrites the expressions of one root formula. Patterns go through scopeFormula, groups through
// scopeGroup and expressions through scopeExpression, which an EXISTS leads back to scopeFormula.
// Three sets must be kept apart: the variables visible from an enclosing EXISTS, the scope of the
// current group, and the wider condition scope for the FILTERs at the top of an OPTIONAL part.
class ExpressionScoper {

public:

    explicit ExpressionScoper(const SmartPointer<const _Formula>& formula) : m_factory(formula->getFactory()), m_undefined(m_factory->getResourceByID(INVALID_RESOURCE_ID)) {
        // Must see the whole tree before any rewriting, since whether an out-of-scope variable is
        // replaced depends on bindings anywhere in it.
        addAllBindableVariables(formula);
    }

    // The formula in group position; visible holds the variables an
    // enclosing EXISTS substitutes, seen in every scope inside it.
    SmartPointer<const _Formula> scopeFormula(const SmartPointer<const _Formula>& formula, const VariableSet& visible) {
        // Kinds that hold no expression, such as atoms and VALUES, are returned as they are; the
        // others are rebuilt from their rewritten children. Logic objects are interned, so a
        // rebuild that changes nothing yields the same formula.
        switch (formula->getType()) {
        case FORMULA_FILTER:
        case FORMULA_BIND:
        case FORMULA_CONJUNCTION:
            return scopeGroup(formula, visible, nullptr);
        case FORMULA_DISJUNCTION: {
                std::vector<SmartPointer<const _Formula>> disjuncts;
                // Each branch gets only the enclosing visible set, so it does not see what its
                // siblings bind.
                for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
                    disjuncts.push_back(scopeFormula(disjunct, visible));
                return m_factory->getDisjunction(disjuncts);
            }
        case FORMULA_OPTIONAL: {
                // The condition of each part sees the left join's values.
                const _Optional& optional = static_cast<const _Optional&>(*formula);
                VariableSet conditionScope(visible);
                addBindableVariables(optional.getMain(), conditionScope);
                std::vector<SmartPointer<const _Formula>> parts;
                for (const SmartPointer<const _Formula>& part : optional.getOptionals()) {
                    // The scope grows before the part is rewritten, so a condition sees the main
                    // part, the earlier parts and its own part, but no later one. With x bound by
                    // the main part and y and z by two parts, the first condition sees {x, y} and
                    // the second {x, y, z}.
                    addBindableVariables(part, conditionScope);
                    parts.push_back(scopeGroup(part, visible, &conditionScope));
                }
                // The main part gets the plain visible set: its FILTERs must not see variables
                // bound only by the optional parts.
                return m_factory->getOptional(scopeFormula(optional.getMain(), visible), parts);
            }
        case FORMULA_MINUS: {
                const _Minus& minus = static_cast<const _Minus&>(*formula);
                std::vector<SmartPointer<const _Formula>> subtrahends;
                // A subtrahend does not see the main part's bindings, so a FILTER in it that reads
                // a variable only the main part binds gets the undefined constant.
                for (const SmartPointer<const _Formula>& subtrahend : minus.getSubtrahends())
                    subtrahends.push_back(scopeFormula(subtrahend, visible));
                return m_factory->getMinus(scopeFormula(minus.getMain(), visible), subtrahends);
            }
        case FORMULA_QUERY: {
                const _Query& query = static_cast<const _Query&>(*formula);
                return m_factory->getQuery(query.isDistinct(), query.getAnswerTerms(), scopeFormula(query.getQueryFormula(), visible));
            }
        default:
            return formula;
        }
    }

private:

    // Unlike addBindableVariables, this also descends where bindings stay hidden from outside:
    // subquery bodies, subtrahends and EXISTS patterns. An outer FILTER that reads a variable
    // bound only in a subtrahend thus gets the undefined constant instead of being left with a
    // variable that looks bound nowhere.
    void addAllBindableVariables(const SmartPointer<const _Formula>& formula) {
        addBindableVariables(formula, m_bindableAnywhere);
        switch (formula->getType()) {
        case FORMULA_BIND:
            addAllBindableVariables(static_cast<const _Bind&>(*formula).getBuiltinExpression());
            break;
        case FORMULA_FILTER:
            addAllBindableVariables(static_cast<const _Filter&>(*formula).getBuiltinExpression());
            break;
        case FORMULA_CONJUNCTION:
            for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts())
                addAllBindableVariables(conjunct);
            break;
        case FORMULA_DISJUNCTION:
            for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
                addAllBindableVariables(disjunct);
            break;
        case FORMULA_OPTIONAL:
            addAllBindableVariables(static_cast<const _Optional&>(*formula).getMain());
            for (const SmartPointer<const _Formula>& part : static_cast<const _Optional&>(*formula).getOptionals())
                addAllBindableVariables(part);
            break;
        case FORMULA_MINUS:
            addAllBindableVariables(static_cast<const _Minus&>(*formula).getMain());
            for (const SmartPointer<const _Formula>& subtrahend : static_cast<const _Minus&>(*formula).getSubtrahends())
                addAllBindableVariables(subtrahend);
            break;
        case FORMULA_QUERY:
            addAllBindableVariables(static_cast<const _Query&>(*formula).getQueryFormula());
            break;
        default:
            break;
        }
    }

    // Plain variables and constants are passed over, since reading binds nothing. Function
    // arguments are searched because an EXISTS may be nested in them at any depth, and its pattern
    // leads back to the formula overload.
    void addAllBindableVariables(const SmartPointer<const _BuiltinExpression>& expression) {
        if (expression->getType() == EXPRESSION_BUILTIN_FUNCTION_CALL) {
            for (const SmartPointer<const _BuiltinExpression>& argument : static_cast<const _BuiltinFunctionCall&>(*expression).getArguments())
                addAllBindableVariables(argument);
        }
        else if (expression->getType() == EXPRESSION_EXISTENCE)
            addAllBindableVariables(static_cast<const _ExistenceExpression&>(*expression).getFormula());
    }

    // A group, or a FILTER or BIND standing for a group of its own. With a
    // condition scope (an OPTIONAL part), the FILTERs at its top see that
    // scope instead of the group's own.
    SmartPointer<const _Formula> scopeGroup(const SmartPointer<const _Formula>& formula, const VariableSet& visible, const VariableSet* conditionScope) {
        VariableSet scope(visible);
        // Taken from the whole group at once, so the place of a FILTER or BIND among the conjuncts
        // does not change what it sees. A lone FILTER binds nothing and is left with the visible
        // variables.
        addBindableVariables(formula, scope);
        const VariableSet& filterScope = conditionScope != nullptr ? *conditionScope : scope;
        switch (formula->getType()) {
        case FORMULA_FILTER:
            return m_factory->getFilter(scopeExpression(static_cast<const _Filter&>(*formula).getBuiltinExpression(), filterScope));
        case FORMULA_BIND: {
                const _Bind& bind = static_cast<const _Bind&>(*formula);
                // A BIND uses the group's own scope even inside an OPTIONAL part; the condition
                // scope is for FILTERs alone.
                return m_factory->getBind(scopeExpression(bind.getBuiltinExpression(), scope), bind.getBoundVariable());
            }
        case FORMULA_CONJUNCTION: {
                std::vector<SmartPointer<const _Formula>> conjuncts;
                for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts()) {
                    // FILTERs and BINDs are handled here rather than by scopeFormula, which would
                    // take each for a group of its own and hide the variables of its neighbours.
                    // The other conjuncts do go there, with visible and not scope, because a
                    // nested group must not see its siblings' bindings.
                    if (conjunct->getType() == FORMULA_FILTER)
                        conjuncts.push_back(m_factory->getFilter(scopeExpression(static_cast<const _Filter&>(*conjunct).getBuiltinExpression(), filterScope)));
                    else if (conjunct->getType() == FORMULA_BIND) {
                        const _Bind& bind = static_cast<const _Bind&>(*conjunct);
                        conjuncts.push_back(m_factory->getBind(scopeExpression(bind.getBuiltinExpression(), scope), bind.getBoundVariable()));
                    }
                    else
                        conjuncts.push_back(scopeFormula(conjunct, visible));
                }
                return m_factory->getConjunction(conjuncts);
            }
        default:
            // No top-level FILTER can occur in these kinds, so the condition scope is not needed.
            // The two methods cannot call each other endlessly, as scopeFormula sends only FILTER,
            // BIND and conjunction here.
            return scopeFormula(formula, visible);
        }
    }

    SmartPointer<const _BuiltinExpression> scopeExpression(const SmartPointer<const _BuiltinExpression>& expression, const VariableSet& scope) {
        switch (expression->getType()) {
        case EXPRESSION_VARIABLE: {
                const SmartPointer<const _Variable> variable = static_pointer_cast<const _Variable>(expression);
                // In a group with an atom over x and a nested group holding an atom over y and a
                // FILTER x = y, the nested scope is {y}. As x is bound elsewhere, the test becomes
                // undefined = y, while y stays.
                if (scope.count(variable) == 0 && m_bindableAnywhere.count(variable) != 0)
                    return m_undefined;
                return expression;
            }
        case EXPRESSION_BUILTIN_FUNCTION_CALL: {
                const _BuiltinFunctionCall& call = static_cast<const _BuiltinFunctionCall&>(*expression);
                std::vector<SmartPointer<const _BuiltinExpression>> arguments;
                for (const SmartPointer<const _BuiltinExpression>& argument : call.getArguments())
                    arguments.push_back(scopeExpression(argument, scope));
                return m_factory->getBuiltinFunctionCall(call.getFunctionName(), arguments);
            }
        case EXPRESSION_EXISTENCE: {
                // The pattern sees the values of the test's scope.
                const _ExistenceExpression& existence = static_cast<const _ExistenceExpression&>(*expression);
                // The scope of the test becomes the visible set of the pattern. This is the one
                // place where that set grows, as the root starts with an empty one.
                return m_factory->getExistenceExpression(existence.isPositive(), scopeFormula(existence.getFormula(), scope));
            }
        default:
            return expression;
        }
    }

    // Must stay declared before m_undefined, whose initializer uses it; members are initialized in
    // order of declaration.
    const SmartPointer<_LogicFactory> m_factory;
    const SmartPointer<const _BuiltinExpression> m_undefined;
    // Filled by the constructor and only read afterwards; it decides between replacing an
    // out-of-scope variable and leaving it for the compiler to refuse.
    VariableSet m_bindableAnywhere;

};

}

void getBindableVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    VariableSet variables;
    addBindableVariables(formula, variables);
    result = ArgumentIndexSet();
    for (const SmartPointer<const _Variable>& variable : variables)
        result.add(termArray.getPosition(variable));
}

// Bindings are looked up in the given formula alone, so it should be the query's whole formula: in
// a fragment, a variable bound outside it would look bound nowhere and be left unreplaced.
SmartPointer<const _Formula> scopeExpressionVariables(const SmartPointer<const _Formula>& formula) {
    ExpressionScoper scoper(formula);
    return scoper.scopeFormula(formula, VariableSet());
}

SmartPointer<const _Query> scopeQuery(const SmartPointer<const _Query>& query) {
    // Subqueries and MINUS parts get fresh names for their local variables,
    // so no two blocks share a slot by accident, and each FILTER and BIND
    // reads the variables of its own group only. A variable a MINUS part
    // shares with its main part only through such an expression is local to
    // the part after all, so the local variables are named once more.
    size_t renamingCounter = 0;
    const SmartPointer<const _Formula> renamedFormula = query->getQueryFormula()->doApply(Substitution(), true, renamingCounter);
    // Scoping follows the renaming so that a local variable of a subquery no longer counts as the
    // outer variable of the same name in the scoper's sets.
    SmartPointer<const _Formula> queryFormula = scopeExpressionVariables(renamedFormula);
    // Scoping can only take variable occurrences away, so an unchanged formula shares the same
    // variables as before and needs no second renaming. The comparison relies on equal logic
    // objects being interned.
    if (queryFormula != renamedFormula)
        queryFormula = queryFormula->doApply(Substitution(), true, renamingCounter);
    // The answer terms are taken from the given query, so the caller finds its answer variables
    // under their own names and in the same order.
    return query->getFactory()->getQuery(query->isDistinct(), query->getAnswerTerms(), queryFormula);
}
