/*
 * Runs the string builtins through tables of rows, each pairing a call with the text its
 * evaluation must print. The calls are built as expression text by short helpers for plain
 * strings, language-tagged strings, integers, typed literals and variables, and "error" marks a
 * call that yields no value. A row may end with variable bindings; a variable without one is
 * unbound and makes the call fail. Most tables close with rows that use the XPath function IRI, to
 * show that it behaves as the keyword does. The last test checks refusal at compilation, before
 * anything is evaluated.
 */
#include "BuiltinTestSupport.h"

namespace {

// Put in front of a local name such as "substring" to form the full function IRI.
const std::string FN = "http://www.w3.org/2005/xpath-functions#";

class StringFunctionsTest : public BuiltinTest {
};

// Length is the number of UTF-8 bytes, not of characters: the first text has five characters, but
// its second one takes two bytes (C3 A9), so the result is 6. The language tag does not count, and
// an '@' inside the text does not start one, so "a@b" tagged "en" gives 3. Integers and IRIs are
// refused instead of being turned into strings.
TEST_F(StringFunctionsTest, StrlenCountsBytes) {
    expectEvaluations({
        { call("STRLEN", { s("h\xC3\xA9llo") }), "6" },
        { call("STRLEN", { l("chat", "en") }), "4" },
        { call("STRLEN", { l("a@b", "en") }), "3" },
        { call("STRLEN", { s("") }), "0" },
        { call("STRLEN", { iri("http://a") }), "error" },
        { call("STRLEN", { i(12) }), "error" },
        { call("STRLEN", { v("u") }), "error" },
        { call(FN + "string-length", { s("abc") }), "3" },
    });
}

// Positions count bytes from 1. A start of length + 1 is still valid and gives the empty string,
// so for "abc" start 4 works and start 5 fails. A given length must fit in what is left: from
// start 2 two bytes remain, so length 2 gives "bc" and length 5 is an error, not a shortened
// result. Length 0 follows the same rule for its start. The language tag of the first argument is
// kept, even on an empty result.
TEST_F(StringFunctionsTest, Substr) {
    // Position and length must be of an integer type: xsd:byte "2" is accepted, while d("1") fails
    // although its value is whole. In the row that cuts a character the bytes are C3 A9 74 C3 A9,
    // so start 2 and length 2 give A9 74. The INT64_MAX rows need a bounds check that does not add
    // start and length first, since that signed sum would overflow.
    expectEvaluations({
        { call("SUBSTR", { s("abc"), i(0) }), "error" },
        { call("SUBSTR", { s("abc"), i(1) }), "\"abc\"" },
        { call("SUBSTR", { s("abc"), i(3) }), "\"c\"" },
        { call("SUBSTR", { s("abc"), i(4) }), "\"\"" },
        { call("SUBSTR", { s("abc"), i(5) }), "error" },
        { call("SUBSTR", { s("abc"), i(-1) }), "error" },
        { call("SUBSTR", { l("abcdef", "en"), i(2), i(3) }), "\"bcd\"@en" },
        { call("SUBSTR", { s("abc"), i(2), i(2) }), "\"bc\"" },
        { call("SUBSTR", { s("abc"), i(2), i(5) }), "error" },
        { call("SUBSTR", { s("abc"), i(-1), i(3) }), "error" },
        { call("SUBSTR", { s("abc"), i(2), i(-1) }), "error" },
        { call("SUBSTR", { s("abc"), i(2), i(0) }), "\"\"" },
        { call("SUBSTR", { s("abc"), i(4), i(0) }), "\"\"" },
        { call("SUBSTR", { s("abc"), i(5), i(0) }), "error" },
        { call("SUBSTR", { l("abc", "en"), i(4) }), "\"\"@en" },
        { call("SUBSTR", { s("abc"), d("1.5") }), "error" },
        { call("SUBSTR", { s("abc"), d("1") }), "error" },
        { call("SUBSTR", { s("abc"), s("1") }), "error" },
        { call("SUBSTR", { s("abc"), i(1), f("2") }), "error" },
        { call("SUBSTR", { s("abc"), typed("2", XSD_BYTE) }), "\"bc\"" },
        { call("SUBSTR", { l("ab@cd", "en"), i(2) }), "\"b@cd\"@en" },
        // Byte positions may cut a character.
        { call("SUBSTR", { s("\xC3\xA9t\xC3\xA9"), i(2), i(2) }), "\"\xA9t\"" },
        // No overflow at the ends of the integer range.
        { call("SUBSTR", { s("abc"), i(INT64_MAX) }), "error" },
        { call("SUBSTR", { s("abc"), i(2), i(INT64_MAX) }), "error" },
        { call("SUBSTR", { s("abc"), i(INT64_MAX), i(INT64_MAX) }), "error" },
        { call("SUBSTR", { s("abc"), i(INT64_MIN), i(1) }), "error" },
        { call("SUBSTR", { v("u"), i(1) }), "error" },
        { call("SUBSTR", { s("abc"), v("u") }), "error" },
        { call("SUBSTR", { s("abc"), i(1), v("u") }), "error" },
        { call(FN + "substring", { s("abc"), i(2) }), "\"bc\"" },
    });
}

// Bytes outside the ASCII letters pass through unchanged, so C3 9F stays in the upper-case result
// and C3 80 in the lower-case one. The language tag keeps its spelling too: LCASE leaves "EN" as
// it is.
TEST_F(StringFunctionsTest, CaseMappingChangesASCIILettersOnly) {
    // Some literals are split after a hex escape because the escape takes in every hex digit that
    // follows; without the split, the 'e' or 'B' would become part of the byte value.
    expectEvaluations({
        { call("UCASE", { l("stra\xC3\x9F" "e", "de") }), "\"STRA\xC3\x9F" "E\"@de" },
        { call("LCASE", { s("\xC3\x80" "B") }), "\"\xC3\x80" "b\"" },
        { call("UCASE", { l("abc", "en") }), "\"ABC\"@en" },
        { call("LCASE", { l("ABC", "EN") }), "\"abc\"@EN" },
        { call("UCASE", { s("a1-z~") }), "\"A1-Z~\"" },
        { call("UCASE", { s("") }), "\"\"" },
        { call("UCASE", { i(1) }), "error" },
        { call(FN + "upper-case", { s("x") }), "\"X\"" },
        { call(FN + "lower-case", { s("X") }), "\"x\"" },
    });
}

// The second argument must be a plain string or carry the same tag as the first, spelled alike:
// "en" against "EN" is an error, and so is a tagged second argument with a plain first one. An
// empty second argument is found in any string.
TEST_F(StringFunctionsTest, StartsEndsContains) {
    // The rows with "r@en" and "b@e" would be true if the search ran over the text with its tag
    // appended, so they pin the search to the text alone.
    expectEvaluations({
        { call("STRSTARTS", { l("foobar", "en"), s("foo") }), "true" },
        { call("STRSTARTS", { l("foobar", "en"), l("foo", "en") }), "true" },
        { call("STRSTARTS", { s("foobar"), l("foo", "en") }), "error" },
        { call("STRSTARTS", { l("foobar", "en"), l("foo", "fr") }), "error" },
        { call("STRSTARTS", { l("foobar", "en"), l("foo", "EN") }), "error" },
        { call("STRSTARTS", { s("foo"), s("foobar") }), "false" },
        { call("STRSTARTS", { s("foobar"), s("bar") }), "false" },
        { call("STRENDS", { s("foobar"), s("") }), "true" },
        { call("STRENDS", { s("foobar"), s("bar") }), "true" },
        { call("STRENDS", { s("ar"), s("bar") }), "false" },
        { call("STRENDS", { l("foobar", "en"), s("r@en") }), "false" },
        { call("CONTAINS", { s("abc"), s("") }), "true" },
        { call("CONTAINS", { s("abc"), s("bc") }), "true" },
        { call("CONTAINS", { s("abc"), s("cb") }), "false" },
        { call("CONTAINS", { l("ab", "en"), s("b@e") }), "false" },
        { call("CONTAINS", { l("a@b", "en"), s("a@b") }), "true" },
        { call("CONTAINS", { s("abc"), i(1) }), "error" },
        { call("CONTAINS", { v("u"), s("a") }), "error" },
        { call(FN + "starts-with", { s("ab"), s("a") }), "true" },
        { call(FN + "ends-with", { s("ab"), s("b") }), "true" },
        { call(FN + "contains", { s("ab"), s("b") }), "true" },
    });
}

// The first occurrence decides, so "abcb" before "b" is "a" and not "abc". An empty second
// argument is found at the very start: nothing lies before it and the whole text lies after it.
// Tags must agree as they do for STRSTARTS, and the result takes its tag from the first argument.
TEST_F(StringFunctionsTest, BeforeAndAfter) {
    expectEvaluations({
        { call("STRBEFORE", { s("abc"), s("b") }), "\"a\"" },
        { call("STRBEFORE", { s("abcb"), s("b") }), "\"a\"" },
        { call("STRBEFORE", { l("abc", "en"), s("z") }), "\"\"@en" },
        { call("STRBEFORE", { l("abc", "en"), s("") }), "\"\"@en" },
        { call("STRBEFORE", { l("abc", "en"), l("c", "en") }), "\"ab\"@en" },
        { call("STRBEFORE", { s("abc"), l("b", "en") }), "error" },
        { call("STRAFTER", { s("abc"), s("b") }), "\"c\"" },
        { call("STRAFTER", { s("abc"), s("") }), "\"abc\"" },
        { call("STRAFTER", { l("abc", "en"), s("c") }), "\"\"@en" },
        { call("STRAFTER", { s("abc"), s("z") }), "\"\"" },
        { call("STRAFTER", { l("a@b", "en"), s("@") }), "\"b\"@en" },
        { call(FN + "substring-before", { s("a-b"), s("-") }), "\"a\"" },
        { call(FN + "substring-after", { s("a-b"), s("-") }), "\"b\"" },
    });
}

// Encoding goes byte by byte with upper-case hex digits: the character C3 BC becomes %C3%BC. ASCII
// letters, digits and the four marks '-', '.', '_' and '~' stay as they are. The percent sign is
// itself encoded, as %25, so text that already holds escapes is encoded once more.
TEST_F(StringFunctionsTest, EncodeForUri) {
    expectEvaluations({
        { call("ENCODE_FOR_URI", { s("a b/\xC3\xBC") }), "\"a%20b%2F%C3%BC\"" },
        { call("ENCODE_FOR_URI", { l("~x_y.z-0", "en") }), "\"~x_y.z-0\"@en" },
        { call("ENCODE_FOR_URI", { s("%@#?&=+") }), "\"%25%40%23%3F%26%3D%2B\"" },
        { call("ENCODE_FOR_URI", { s("") }), "\"\"" },
        { call("ENCODE_FOR_URI", { iri("http://a") }), "error" },
        { call(FN + "encode-for-uri", { s(" ") }), "\"%20\"" },
    });
}

// The result is tagged only if all arguments carry the same tag in the same spelling; one plain
// argument, or "en" next to "EN", makes it plain. A single non-string or unbound argument fails
// the whole call.
TEST_F(StringFunctionsTest, Concat) {
    // The last row binds x to a tagged string and uses it twice, so the tag must survive coming
    // from a variable as well as from a constant.
    expectEvaluations({
        { call("CONCAT", { l("a", "en"), l("b", "en") }), "\"ab\"@en" },
        { call("CONCAT", { l("a", "en"), s("b") }), "\"ab\"" },
        { call("CONCAT", { s("a"), l("b", "en") }), "\"ab\"" },
        { call("CONCAT", { l("a", "en"), s("b"), l("c", "en") }), "\"abc\"" },
        { call("CONCAT", { l("a", "en"), l("b", "fr") }), "\"ab\"" },
        { call("CONCAT", { l("a", "en"), l("b", "EN") }), "\"ab\"" },
        { call("CONCAT", { l("a", "en") }), "\"a\"@en" },
        { call("CONCAT", { s("a"), s(""), s("bc") }), "\"abc\"" },
        { call("CONCAT", { s("a"), i(1) }), "error" },
        { call("CONCAT", { s("a"), v("u") }), "error" },
        { call("CONCAT", { v("x"), v("x") }), "\"xyxy\"@de", { { "x", l("xy", "de") } } },
    });
}

// The second argument is a range that matches a whole tag or a leading part ending at a hyphen,
// ignoring case: "en" matches "en-US" but not "english". It does not work the other way round, so
// the tag "en" fails the range "EN-us". Both arguments must be plain strings, which is why the
// result of LANG can be passed on directly.
TEST_F(StringFunctionsTest, LangMatches) {
    expectEvaluations({
        { call("langMatches", { s("en-US"), s("en") }), "true" },
        { call("langMatches", { s("EN"), s("en") }), "true" },
        { call("langMatches", { s("en"), s("EN-us") }), "false" },
        { call("langMatches", { s("en-us"), s("EN-US") }), "true" },
        { call("langMatches", { s("english"), s("en") }), "false" },
        { call("langMatches", { s("fr"), s("en") }), "false" },
        { call("langMatches", { s(""), s("*") }), "true" },
        { call("langMatches", { s("de"), s("*") }), "true" },
        { call("langMatches", { s(""), s("en") }), "false" },
        { call("langMatches", { s("en"), s("") }), "error" },
        { call("langMatches", { l("en", "de"), s("en") }), "error" },
        { call("langMatches", { s("en"), l("en", "de") }), "error" },
        { call("langMatches", { call("LANG", { l("chat", "fr-CA") }), s("fr") }), "true" },
        { call("langMatches", { v("u"), s("en") }), "error" },
    });
}

// The XPath names refuse too few arguments as their keywords do.
TEST_F(StringFunctionsTest, XPathNamesCheckArgumentCounts) {
    // These functions take two arguments and get one here, and the message must name the function
    // by its full IRI.
    for (const char* localName : { "starts-with", "ends-with", "contains", "substring-before", "substring-after" })
        EXPECT_EQ("Invalid number of arguments (1) for builtin function '" + FN + localName + "'.", compilationError(call(FN + localName, { s("a") })));
}

}
