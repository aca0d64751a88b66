/*
 * Pins down how a table of prefix bindings checks names, shortens IRIs to prefixed form, reads
 * them back and accounts for its memory. Most tests walk a list of literal inputs with the exact
 * output and return value expected, so a change in the escaping or name rules shows up as a single
 * failing row. Tables are usually built through one helper over a shared namespace string, and
 * each test makes its own, so the tests don't depend on one another's order. The later tests cover
 * generated names, the predefined bindings, copying and merging, and a table whose bindings are
 * charged to a memory budget.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/MemoryManager.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

// Ends in '/', so appending a local name gives a complete IRI: N + "abc" is what "ex:abc" stands
// for once "ex:" is bound to N.
static const std::string N = "http://example.org/ns/";

// Read while this unit runs its initialisers, which may be before the
// character tables' unit would have run dynamic initialisers of its own.
static const bool g_validAtStartUp = Prefixes::isValidPrefixName("\xC3\xA9t\xC3\xA9:");

// Declares the pairs in the order given, so a repeated name would keep its last IRI. A refused
// name is reported as a test failure, but the table is still built and returned.
static Prefixes withBindings(const std::vector<std::pair<std::string, std::string>>& bindings) {
    Prefixes prefixes;
    for (const auto& [name, iri] : bindings)
        EXPECT_TRUE(prefixes.declarePrefix(name, iri)) << name;
    return prefixes;
}

// The colon is part of the name and must be its last character, with no other before it. Dots may
// stand inside, even doubled, but not at either end; digits, '-', the middle dot and combining
// marks are fine later but not first.
TEST(PrefixesTest, ValidatesPrefixNames) {
    const struct {
        // Raw UTF-8 bytes. Where a hex digit follows an escaped byte the literal is split, as in
        // "\xC2\xB7" "a:", because a hex escape takes in as many hex digits as follow it and would
        // swallow the 'a'.
        std::string name;
        bool valid;
    } cases[] = {
        {":", true},
        {"rdf:", true},
        {"a.b:", true},
        {"a..b:", true},
        {"a-b_c1:", true},
        {"a.:", false},
        {".a:", false},
        {"1a:", false},
        {"_a:", false},
        {"-a:", false},
        {"ab", false},
        {"", false},
        {"a:b:", false},
        {"a b:", false},
        {"a~:", false},
        {"\xC3\xA9:", true},                 // U+00E9 first
        {"a\xC2\xB7:", true},                // middle dot after the first
        {"\xC2\xB7" "a:", false},            // middle dot first
        {"a\xCC\x80:", true},                // U+0300 after the first
        {"\xCC\x80" "a:", false},            // U+0300 first
        {"\xD7\x80:", true},                 // U+05C0, inside 0x37F-0x1FFF
        {"\xF0\x9F\x98\x81:", true},         // U+1F601 counts as a name character
        {"a\xF0\x9F\x98\x81:", true},
        {"\xF3\xB0\x80\x80:", false},        // U+F0000 is beyond the classes
        {"\xC3:", false},                    // truncated before the colon
        {"a\xE2\x80:", false},             // truncated three-byte sequence
        {"\xA9" "a:", false},                // stray continuation byte
        {"\xC1\x81:", false},                // overlong 'A'
        {"\xED\xA0\x80:", false},            // surrogate
        {"\xF8\x88\x80\x80\x80:", false},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.valid, Prefixes::isValidPrefixName(testCase.name)) << "'" << testCase.name << "'";
    // The value was computed before main ran the tests. Its name has letters outside ASCII, so a
    // false here means that the name check wasn't yet usable during static initialisation.
    EXPECT_TRUE(g_validAtStartUp);
}

TEST(PrefixesTest, DeclaresOnlyValidNamesAndReplacesBindings) {
    Prefixes prefixes;
    // A refused declaration returns false and must leave the table as it was, which the check for
    // emptiness below confirms.
    EXPECT_FALSE(prefixes.declarePrefix("1a:", N));
    EXPECT_FALSE(prefixes.declarePrefix("ex", N));
    EXPECT_TRUE(prefixes.getPrefixIRIsByPrefixNames().empty());
    EXPECT_TRUE(prefixes.declarePrefix("ex:", "http://old/"));
    // Declaring a bound name again succeeds and replaces the IRI, so the table still holds one
    // binding further down.
    EXPECT_TRUE(prefixes.declarePrefix("ex:", N));
    EXPECT_TRUE(prefixes.prefixExists("ex:"));
    EXPECT_FALSE(prefixes.prefixExists("ex"));
    std::string iri = "untouched";
    // A failed lookup must not write to the output string, so callers can keep a default in it.
    EXPECT_FALSE(prefixes.getPrefixIRI("zz:", iri));
    EXPECT_EQ("untouched", iri);
    EXPECT_TRUE(prefixes.getPrefixIRI("ex:", iri));
    EXPECT_EQ(N, iri);
    EXPECT_EQ(1u, prefixes.getPrefixIRIsByPrefixNames().size());
    prefixes.clear();
    EXPECT_FALSE(prefixes.prefixExists("ex:"));
}

// Punctuation in a local name gets a backslash, while '_', ':' and digits pass even in first
// place. '-' is escaped just at the start. A '%' passes if two hex digits follow: "a%2Fb" stays as
// it is, but "a%2" has one digit and becomes "a\%2".
TEST(PrefixesTest, EncodesLocalNamesWithEscapes) {
    const Prefixes prefixes = withBindings({{"ex:", N}});
    const struct {
        std::string local;
        std::string abbreviation;
    } cases[] = {
        {"abc", "ex:abc"},
        {"a.b", "ex:a\\.b"},
        {"a.", "ex:a\\."},
        {"a%2Fb", "ex:a%2Fb"},
        {"a%2fb", "ex:a%2fb"},
        {"%41", "ex:%41"},
        {"%zz", "ex:\\%zz"},
        {"a%2", "ex:a\\%2"},
        {"a%", "ex:a\\%"},
        {"-a", "ex:\\-a"},
        {"a-b", "ex:a-b"},
        {"_a", "ex:_a"},
        {"a_", "ex:a_"},
        {"1a", "ex:1a"},
        {":a", "ex::a"},
        {"a:b", "ex:a:b"},
        {".a", "ex:\\.a"},
        {"x~.!$&'()*+,;=/?#@", "ex:x\\~\\.\\!\\$\\&\\'\\(\\)\\*\\+\\,\\;\\=\\/\\?\\#\\@"},
        {"~a", "ex:\\~a"},
        {"\xC3\xA9t\xC3\xA9", "ex:\xC3\xA9t\xC3\xA9"},
        {"a\xC2\xB7" "b", "ex:a\xC2\xB7" "b"},
        {"a\xE2\x80\xBF", "ex:a\xE2\x80\xBF"},         // U+203F after the first
        {"a\xF0\x9F\x98\x81" "b", "ex:a\xF0\x9F\x98\x81" "b"},
        {"\xF0\x9F\x98\x81", "ex:\xF0\x9F\x98\x81"},
    };
    for (const auto& testCase : cases) {
        std::string text;
        EXPECT_TRUE(prefixes.encodeIRI(N + testCase.local, text)) << testCase.local;
        EXPECT_EQ(testCase.abbreviation, text) << testCase.local;
        // What is written reads back as the same IRI.
        std::string iri;
        // Decoding drops the backslashes but leaves percent sequences alone, so "a%2Fb" comes back
        // with its three characters and not as a slash.
        EXPECT_EQ(Prefixes::DECODE_OK, prefixes.decodeAbbreviatedIRI(text, iri));
        EXPECT_EQ(N + testCase.local, iri);
    }
}

TEST(PrefixesTest, FallsBackToAngleBracketsWithEscapedBytes) {
    const Prefixes prefixes = withBindings({{"ex:", N}});
    const struct {
        // Two rows build the string with an explicit length. For "a\0b" this is essential, since
        // construction from a plain literal would stop at the zero byte and test just "a".
        std::string iri;
        std::string text;
    } cases[] = {
        {N, "<" + N + ">"},                                   // empty local part
        {N + "a b", "<" + N + "a\\u0020b>"},
        {N + " a", "<" + N + "\\u0020a>"},
        {N + "a<", "<" + N + "a\\u003C>"},
        {N + "\xC2\xB7" "a", "<" + N + "\xC2\xB7" "a>"},        // middle dot first
        {N + "\xCC\x80" "a", "<" + N + "\xCC\x80" "a>"},        // U+0300 first
        {N + "a\xF3\xB0\x80\x80", "<" + N + "a\xF3\xB0\x80\x80>"}, // U+F0000
        {N + "a\xFF", "<" + N + "a\xFF>"},                    // malformed UTF-8
        {N + "a\xC3", "<" + N + "a\xC3>"},                    // truncated UTF-8
        {"urn:x", "<urn:x>"},
        {"", "<>"},
        {std::string("a\x01\x1F\"<>{}|^`\\", 12) + "z", "<a\\u0001\\u001F\\u0022\\u003C\\u003E\\u007B\\u007D\\u007C\\u005E\\u0060\\u005Cz>"},
        {std::string("a\0b", 3), "<a\\u0000b>"},
        {"a\x7F" "b", "<a\x7F" "b>"},
    };
    for (const auto& testCase : cases) {
        // Old content makes it visible if the encoder appends to the output rather than replacing
        // it.
        std::string text = "stale";
        EXPECT_FALSE(prefixes.encodeIRI(testCase.iri, text)) << testCase.iri;
        EXPECT_EQ(testCase.text, text);
        EXPECT_EQ(testCase.text, prefixes.encodeIRI(testCase.iri));
    }
}

TEST(PrefixesTest, FirstFittingBindingInNameOrderWins) {
    // Not the longest namespace: 'a:' comes first.
    const Prefixes nested = withBindings({{"b:", N + "x/"}, {"a:", N}});
    // Choosing the longest namespace would give "b:y". Taking "a:" leaves "x/y" as the local name,
    // so its slash has to be escaped.
    EXPECT_EQ("a:x\\/y", nested.encodeIRI(N + "x/y"));

    // Names are ordered by unsigned bytes: 'z:' (0x7A) before U+00E9 (0xC3 0xA9).
    const Prefixes byteOrder = withBindings({{"\xC3\xA9:", N}, {"z:", N}});
    // Comparing bytes as signed chars would turn 0xC3 into -61 and sort it before 0x7A, and the
    // other binding would win.
    EXPECT_EQ("z:abc", byteOrder.encodeIRI(N + "abc"));

    // A binding whose local part cannot be written is passed over.
    const Prefixes fallThrough = withBindings({{"a:", N}, {"z:", N + "\xC2\xB7"}});
    // Under "a:" the local name would start with the middle dot, which can't come first. The
    // namespace of "z:" already includes the dot and leaves a plain "x".
    EXPECT_EQ("z:x", fallThrough.encodeIRI(N + "\xC2\xB7" "x"));

    // A binding to the whole IRI is no candidate.
    const Prefixes whole = withBindings({{"a:", N + "x"}, {"b:", N}});
    EXPECT_EQ("b:x", whole.encodeIRI(N + "x"));

    // The empty prefix name is a binding like any other.
    const Prefixes empty = withBindings({{":", N}});
    EXPECT_EQ(":abc", empty.encodeIRI(N + "abc"));

    // Encoding into the string that holds the IRI.
    std::string text = N + "abc";
    // Input and output are the same object here, so the IRI must not be overwritten while it is
    // still being read. The second call checks the same for the angle bracket form.
    EXPECT_TRUE(empty.encodeIRI(text, text));
    EXPECT_EQ(":abc", text);
    text = N + "a b";
    EXPECT_FALSE(empty.encodeIRI(text, text));
    EXPECT_EQ("<" + N + "a\\u0020b>", text);
}

// The first colon ends the prefix name, so "ex:a:b" has the local name "a:b". A backslash is
// dropped and the character after it kept, which turns "a\\b" into "a\b"; one at the very end just
// disappears. On either failure the text is handed back unchanged, and the result code tells a
// missing colon from an unbound prefix.
TEST(PrefixesTest, DecodesAbbreviatedIRIs) {
    const Prefixes prefixes = withBindings({{"ex:", N}, {":", "http://empty/"}});
    const struct {
        std::string text;
        int result;
        std::string iri;
    } cases[] = {
        {"ex:a\\.b", Prefixes::DECODE_OK, N + "a.b"},
        {"ex:abc", Prefixes::DECODE_OK, N + "abc"},
        {"ex:", Prefixes::DECODE_OK, N},
        {"ex:a\\\\b", Prefixes::DECODE_OK, N + "a\\b"},
        {"ex:a\\", Prefixes::DECODE_OK, N + "a"},
        {"ex:a%2Fb", Prefixes::DECODE_OK, N + "a%2Fb"},
        {"ex:a:b", Prefixes::DECODE_OK, N + "a:b"},
        {":x", Prefixes::DECODE_OK, "http://empty/x"},
        {"zz:x", Prefixes::DECODE_PREFIX_NOT_BOUND, "zz:x"},
        {"ex", Prefixes::DECODE_NO_COLON, "ex"},
        {"abc", Prefixes::DECODE_NO_COLON, "abc"},
        {"", Prefixes::DECODE_NO_COLON, ""},
    };
    for (const auto& testCase : cases) {
        std::string iri = "stale";
        EXPECT_EQ(testCase.result, prefixes.decodeAbbreviatedIRI(testCase.text, iri)) << testCase.text;
        EXPECT_EQ(testCase.iri, iri) << testCase.text;
        // The one-argument overload rewrites its own input and must agree with the other in both
        // result code and text.
        std::string inPlace = testCase.text;
        EXPECT_EQ(testCase.result, prefixes.decodeAbbreviatedIRI(inPlace)) << testCase.text;
        EXPECT_EQ(testCase.iri, inPlace) << testCase.text;
    }
}

// Text in angle brackets loses them and is not looked up, so "<ex:a>" gives "ex:a" although "ex:"
// is bound. Other text is treated as an abbreviation and comes back unchanged if it can't be
// resolved. A lone "<" or an unclosed "<abc" doesn't count as bracketed.
TEST(PrefixesTest, DecodesIRIsInBothForms) {
    const Prefixes prefixes = withBindings({{"ex:", N}});
    const struct {
        std::string text;
        std::string iri;
    } cases[] = {
        {"<abc>", "abc"},
        {"<>", ""},
        {"<a\\u0020b>", "a\\u0020b"},    // no escapes are decoded
        {"<ex:a>", "ex:a"},
        {"ex:a\\.b", N + "a.b"},
        {"zz:x", "zz:x"},
        {"abc", "abc"},
        {"<", "<"},
        {">", ">"},
        {"<abc", "<abc"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.iri, prefixes.decodeIRI(testCase.text)) << testCase.text;
        std::string iri = "stale";
        prefixes.decodeIRI(testCase.text, iri);
        EXPECT_EQ(testCase.iri, iri) << testCase.text;
    }
}

TEST(PrefixesTest, CreatesAutomaticPrefixes) {
    Prefixes prefixes = withBindings({{"a1:", "http://one/"}, {"a3:", "http://three/"}});
    prefixes.createAutomaticPrefix("http://two/x/y", 256);
    std::string iri;
    ASSERT_TRUE(prefixes.getPrefixIRI("a2:", iri));
    EXPECT_EQ("http://two/x/", iri);

    // The same namespace again, or one already bound, changes nothing.
    prefixes.createAutomaticPrefix("http://two/x/z", 256);
    prefixes.createAutomaticPrefix("http://one/q", 256);
    EXPECT_EQ(3u, prefixes.getPrefixIRIsByPrefixNames().size());

    // '#' wins over a later '/'; the next free name is a4:.
    prefixes.createAutomaticPrefix("http://h/a#b/c", 256);
    ASSERT_TRUE(prefixes.getPrefixIRI("a4:", iri));
    EXPECT_EQ("http://h/a#", iri);

    // No namespace.
    prefixes.createAutomaticPrefix("urn:isbn:123", 256);
    // With neither '#' nor '/' there is nowhere to cut, so the count stays at four: a1: to a4:.
    EXPECT_EQ(4u, prefixes.getPrefixIRIsByPrefixNames().size());

    // Two-digit names follow a9:.
    Prefixes many;
    for (int index = 1; index <= 9; ++index)
        many.createAutomaticPrefix("http://n" + std::to_string(index) + "/x", 256);
    many.createAutomaticPrefix("http://n10/x", 256);
    // In byte order "a10:" sorts before "a1:", because '0' (0x30) is below ':' (0x3A). The order
    // of names therefore can't be used to find the next number.
    ASSERT_TRUE(many.getPrefixIRI("a10:", iri));
    EXPECT_EQ("http://n10/", iri);
}

TEST(PrefixesTest, AutomaticPrefixesStopAtTheMaximum) {
    Prefixes full;
    for (int index = 0; index < 256; ++index)
        ASSERT_TRUE(full.declarePrefix("p" + std::to_string(index) + ":", "http://p" + std::to_string(index) + "/"));
    // The limit counts the whole table, not just generated names. With 256 bindings present, a
    // limit of 256 adds nothing, while 257 leaves room for one.
    full.createAutomaticPrefix("http://new/x", 256);
    EXPECT_EQ(256u, full.getPrefixIRIsByPrefixNames().size());
    EXPECT_FALSE(full.prefixExists("a1:"));
    full.createAutomaticPrefix("http://new/x", 257);
    EXPECT_TRUE(full.prefixExists("a1:"));

    Prefixes empty;
    empty.createAutomaticPrefix("http://new/x", 0);
    EXPECT_TRUE(empty.getPrefixIRIsByPrefixNames().empty());
}

TEST(PrefixesTest, StandardPrefixes) {
    const std::map<std::string, std::string> expected = {
        {"rdf:", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
        {"rdfs:", "http://www.w3.org/2000/01/rdf-schema#"},
        {"owl:", "http://www.w3.org/2002/07/owl#"},
        {"xsd:", "http://www.w3.org/2001/XMLSchema#"},
        {"swrl:", "http://www.w3.org/2003/11/swrl#"},
        {"swrlb:", "http://www.w3.org/2003/11/swrlb#"},
        {"swrlx:", "http://www.w3.org/2003/11/swrlx#"},
        {"ruleml:", "http://www.w3.org/2003/11/ruleml#"},
    };
    // Compares whole maps, so an extra predefined binding fails the test just as a missing or
    // altered one does.
    EXPECT_EQ(expected, Prefixes::s_defaultPrefixes.getPrefixIRIsByPrefixNames());
    EXPECT_EQ(expected, Prefixes(Prefixes::StandardPrefixesTag{}).getPrefixIRIsByPrefixNames());
    EXPECT_TRUE(Prefixes::s_emptyPrefixes.getPrefixIRIsByPrefixNames().empty());
    EXPECT_EQ("rdf:type", Prefixes::s_defaultPrefixes.encodeIRI(RDF_TYPE));
    EXPECT_EQ("xsd:integer", Prefixes::s_defaultPrefixes.encodeIRI(XSD_INTEGER));
    EXPECT_EQ("owl:sameAs", Prefixes::s_defaultPrefixes.encodeIRI(OWL_SAME_AS));
    EXPECT_EQ(std::string("<") + RDF_TYPE + ">", Prefixes::s_emptyPrefixes.encodeIRI(RDF_TYPE));

    // Replaces the standard names only.
    Prefixes prefixes = withBindings({{"rdf:", "http://other/"}, {"ex:", N}});
    prefixes.declareStandardPrefixes();
    std::string iri;
    ASSERT_TRUE(prefixes.getPrefixIRI("rdf:", iri));
    EXPECT_EQ(RDF_NS, iri);
    EXPECT_TRUE(prefixes.prefixExists("ex:"));
    // Eight standard names plus "ex:". The existing "rdf:" was overwritten rather than added, or
    // the count would differ.
    EXPECT_EQ(9u, prefixes.getPrefixIRIsByPrefixNames().size());
}

TEST(PrefixesTest, CopiesAndLoadsBindings) {
    Prefixes prefixes = withBindings({{"ex:", N}, {"own:", "http://own/"}});
    // The copy must own its bindings: changing "ex:" in the source afterwards may not show
    // through.
    const Prefixes copy(prefixes);
    EXPECT_TRUE(prefixes.declarePrefix("ex:", "http://changed/"));
    std::string iri;
    ASSERT_TRUE(copy.getPrefixIRI("ex:", iri));
    EXPECT_EQ(N, iri);

    // Loading merges. A name present in both tables takes the loaded IRI, so "ex:" returns to N.
    prefixes.loadFrom(copy);
    ASSERT_TRUE(prefixes.getPrefixIRI("ex:", iri));
    EXPECT_EQ(N, iri);
    EXPECT_TRUE(prefixes.prefixExists("own:"));

    Prefixes target = withBindings({{"mine:", "http://mine/"}});
    target.loadFrom(Prefixes::s_defaultPrefixes);
    // Eight loaded bindings plus "mine:", which the source lacks and which must survive.
    EXPECT_EQ(9u, target.getPrefixIRIsByPrefixNames().size());
    EXPECT_TRUE(target.prefixExists("mine:"));
}

// A charged table holds exactly its bindings' bytes charged, through every
// change and every copy, refuses a binding that its budget cannot take
// without changing, and gives its charge back when it is cleared or goes.
TEST(PrefixesTest, AChargedTableKeepsItsBindingsChargedThroughChangesAndCopies) {
    // Declared outside the inner block so that it outlives the tables charged to it and can be
    // checked once they are gone. It is small enough for the loop below to fill it quickly.
    MemoryManager budget(4096);
    // The second argument is what other live tables have charged to the same budget. Checking both
    // equalities catches a table that miscounts its own bytes as well as one that doesn't match
    // the budget.
    const auto expectCharged = [&budget](const Prefixes& prefixes, uint64_t others) {
        EXPECT_EQ(prefixes.getBindingsBytes(), prefixes.getChargedBytes());
        EXPECT_EQ(prefixes.getChargedBytes() + others, budget.getUsedBytes());
    };
    {
        Prefixes prefixes = withBindings({{"a:", N}});
        // The table already has a binding, so its bytes must be charged at this point and not just
        // from the next declaration on.
        prefixes.chargeTo(budget, "the test's prefixes");
        expectCharged(prefixes, 0);
        EXPECT_TRUE(prefixes.declarePrefix("b:", N + "a-longer-namespace-than-a-short-string-holds/"));
        // Replacing the long IRI by a shorter one must give the difference back, or the charge
        // would stay above the bytes held.
        EXPECT_TRUE(prefixes.declarePrefix("b:", N));
        EXPECT_FALSE(prefixes.declarePrefix("not a name", N));
        expectCharged(prefixes, 0);
        // A copy is charged alike, and so is one into an uncharged table.
        const Prefixes copy(prefixes);
        EXPECT_STREQ("the test's prefixes", copy.getChargeName());
        expectCharged(copy, prefixes.getChargedBytes());
        Prefixes assigned;
        // Assignment brings the budget along with the bindings, although the target had none
        // before.
        assigned = prefixes;
        EXPECT_TRUE(assigned.isCharged());
        // Three equal tables are alive: this one, and the source and the first copy as the others,
        // hence twice the source's charge.
        expectCharged(assigned, 2 * prefixes.getChargedBytes());
        // The binding that does not fit changes nothing.
        Prefixes::Declaration declaration = Prefixes::Declaration::DECLARED;
        int index = 0;
        // The index isn't advanced on the refused attempt, so afterwards it still names the
        // binding that didn't fit, and the lookup below can check that it is absent.
        while ((declaration = prefixes.tryDeclarePrefix("p" + std::to_string(index) + ":", N)) == Prefixes::Declaration::DECLARED)
            ++index;
        EXPECT_EQ(Prefixes::Declaration::NO_MEMORY, declaration);
        EXPECT_FALSE(prefixes.prefixExists("p" + std::to_string(index) + ":"));
        expectCharged(prefixes, copy.getChargedBytes() + assigned.getChargedBytes());
        // Where tryDeclarePrefix reports NO_MEMORY as a value, declarePrefix throws, with the
        // details in a nested cause.
        try {
            (void)prefixes.declarePrefix("q:", N);
            FAIL() << "The binding was taken.";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Memory exhausted.", exception.getMessage());
            ASSERT_EQ(1u, exception.getCauses().size());
            // A position of zero means that the message starts with this text. The number of bytes
            // left, which follows, is not pinned down.
            EXPECT_EQ(0u, exception.getCauses()[0].getMessage().find("The prefix 'q:' does not fit: the test's prefixes hold " + std::to_string(prefixes.getChargedBytes()) + " bytes, and the memory budget of 4096 bytes has ")) << exception.getCauses()[0].getMessage();
        }
        try {
            // The source has grown since the earlier assignment and its bindings no longer fit a
            // second time. The target must keep its old two, "a:" and "b:", with their charge.
            assigned = prefixes;
            FAIL() << "The copy was taken.";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Memory exhausted.", exception.getMessage());
        }
        EXPECT_EQ(2u, assigned.getPrefixIRIsByPrefixNames().size());
        // Clearing returns this table's charge alone; what the two copies hold stays charged.
        prefixes.clear();
        expectCharged(prefixes, copy.getChargedBytes() + assigned.getChargedBytes());
    }
    // The tables were destroyed at the end of the block, so whatever they still held must have
    // been given back.
    EXPECT_EQ(0u, budget.getUsedBytes());
}
