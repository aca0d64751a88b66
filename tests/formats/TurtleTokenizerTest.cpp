// The tokenizer: token kinds and texts, error tokens, positions, lenient
// UTF-8, look-ahead across block boundaries, and recovery.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/sources/InputStreamSource.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/TurtleTokenizer.h"
#include "tests/support/BrokenUTF8Cases.h"
#include "tests/support/OneByteStream.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/RDFStoreException.h"
#include "util/TurtleSyntax.h"

// Feeds short Turtle texts to TurtleTokenizer and compares what comes out with tables of expected
// tokens. Most tests go through checkCases(), which takes each input through kinds(), tokenize()
// and tokenizeSource() and drops positions on the way; tests of positions compare whole Token
// values instead. tokenizeInBlocks() runs the same loop over a stream, so that its result can be
// held against that of the text in memory. Tests of error descriptions, moved texts, buffer sizes
// and memory limits drive a tokenizer by hand: initialize() first, then nextToken(), with
// recover() after an error token before reading on.
struct Token {
    TokenType type;
    std::string text;
    uint64_t line;
    uint64_t column;

    // Positions take part in the comparison, so a token of the right kind and text at the wrong
    // column still fails a test that compares Token values.
    bool operator==(const Token& other) const {
        return type == other.type && text == other.text && line == other.line && column == other.column;
    }
};

// GoogleTest finds this operator by argument-dependent lookup when a comparison fails, so it has
// to stay in the namespace of Token; without it the failure would show the raw bytes of the
// struct.
static std::ostream& operator<<(std::ostream& output, const Token& token) {
    return output << "{" << token.type << ", \"" << token.text << "\", " << token.line << ":" << token.column << "}";
}

// The tokens up to and including the end of input, after which nothing more
// is read; an error token is followed by recover() and the next token.
static std::vector<Token> tokenizeSource(InputSource& source) {
    TurtleTokenizer tokenizer;
    tokenizer.initialize(source);
    std::vector<Token> tokens;
    for (;;) {
        tokenizer.nextToken();
        // The text is copied into a string of its own because the next call of nextToken()
        // replaces the token it belongs to.
        tokens.push_back(Token{ tokenizer.getTokenType(), std::string(tokenizer.getTokenText()), tokenizer.getTokenStartLine(), tokenizer.getTokenStartColumn() });
        // The count is a guard: a tokenizer that stopped making progress would leave the loop with
        // 1001 tokens and fail the comparison, instead of hanging the test.
        if (tokenizer.getTokenType() == TOKEN_EOF || tokens.size() > 1000)
            break;
        // recover() may itself reach the end of the input, as with "~abc". The loop still calls
        // nextToken() once more, which reports the end again, so exactly one TOKEN_EOF lands in
        // the result.
        if (tokenizer.getTokenType() == TOKEN_ERROR)
            tokenizer.recover();
    }
    tokenizer.deinitialize();
    return tokens;
}

static std::vector<Token> tokenize(const std::string& text) {
    // The length goes along with the pointer, so a zero byte inside the text is part of the input
    // and does not end it.
    MemorySource source(text.data(), text.size());
    return tokenizeSource(source);
}

// Types and texts only, without the final end of input.
static std::vector<std::pair<TokenType, std::string>> kinds(const std::string& text) {
    // Error tokens stay in the result. Since tokenizeSource() recovers after each of them, an
    // expected list shows both the error and where reading resumes.
    std::vector<std::pair<TokenType, std::string>> result;
    for (const Token& token : tokenize(text))
        if (token.type != TOKEN_EOF)
            result.emplace_back(token.type, token.text);
    return result;
}

static std::vector<Token> tokenizeInBlocks(const std::string& text, uint64_t blockSize) {
    // The source is the only difference from tokenize(): the same text must give the same tokens,
    // positions included, whatever the block size.
    InputStreamSource<OneByteStream> stream(blockSize, text);
    return tokenizeSource(stream);
}

using Kinds = std::vector<std::pair<TokenType, std::string>>;

struct KindsCase {
    // A plain C string, turned into a std::string when kinds() is called, so an input in such a
    // table ends at its first zero byte.
    const char* input;
    Kinds expected;
};

static void checkCases(const std::vector<KindsCase>& cases) {
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining cases run after a failure, and the input
    // is printed because the table rows have no names.
    for (const KindsCase& testCase : cases)
        EXPECT_EQ(testCase.expected, kinds(testCase.input)) << "input: " << testCase.input;
}

// A character joins a number only if what follows completes it. In "12." no digit comes after the
// dot, so the dot is punctuation; in "1e+" no digit comes after the sign, so the number falls back
// to "1" and the rest is read again as "e" and "+". A second dot starts a new number, which makes
// "1.2.3" into "1.2" and ".3". A leading sign is a token of its own.
TEST(TurtleTokenizerTest, NumbersAndDots) {
    checkCases({
        { "12abc", { { TOKEN_NUMBER, "12" }, { TOKEN_BARE_WORD, "abc" } } },
        { "12.\n", { { TOKEN_NUMBER, "12" }, { TOKEN_PUNCTUATION, "." } } },
        { ".5", { { TOKEN_NUMBER, ".5" } } },
        { ". ", { { TOKEN_PUNCTUATION, "." } } },
        { "1e", { { TOKEN_NUMBER, "1" }, { TOKEN_BARE_WORD, "e" } } },
        { "1e+", { { TOKEN_NUMBER, "1" }, { TOKEN_BARE_WORD, "e" }, { TOKEN_PUNCTUATION, "+" } } },
        { "1.5E+10", { { TOKEN_NUMBER, "1.5E+10" } } },
        { "2e-3 4E5", { { TOKEN_NUMBER, "2e-3" }, { TOKEN_NUMBER, "4E5" } } },
        { "-7", { { TOKEN_PUNCTUATION, "-" }, { TOKEN_NUMBER, "7" } } },
        { "1.2.3", { { TOKEN_NUMBER, "1.2" }, { TOKEN_NUMBER, ".3" } } },
        { "12.", { { TOKEN_NUMBER, "12" }, { TOKEN_PUNCTUATION, "." } } },
    });
}

// Whether '<' opens an IRI is known only after looking ahead for '>'. In "<a b>" the space comes
// first, so '<' is punctuation and the letters are read again as words. In "?a<?b&&?c>?d" nothing
// forbidden stands before '>', so what looks like two comparisons is one IRI; a query needs a
// space after '<' to mean less-than. A bad escape is different: it makes an error token and does
// not fall back to '<'.
TEST(TurtleTokenizerTest, IRIsAndLessThan) {
    checkCases({
        { "< x", { { TOKEN_PUNCTUATION, "<" }, { TOKEN_BARE_WORD, "x" } } },
        { "<= x", { { TOKEN_PUNCTUATION, "<=" }, { TOKEN_BARE_WORD, "x" } } },
        { "<>", { { TOKEN_IRI, "" } } },
        { "<http://a/b#c>", { { TOKEN_IRI, "http://a/b#c" } } },
        { "?a<?b&&?c>?d", { { TOKEN_VARIABLE, "?a" }, { TOKEN_IRI, "?b&&?c" }, { TOKEN_VARIABLE, "?d" } } },
        { "<a\\u00E9b>", { { TOKEN_IRI, "a\xC3\xA9" "b" } } },
        { "<a\\U0001F600>", { { TOKEN_IRI, "a\xF0\x9F\x98\x80" } } },
        { "<a\\n>", { { TOKEN_ERROR, "a" } } },
        { "<a\\u00G1>", { { TOKEN_ERROR, "a" } } },
        { "<a b>", { { TOKEN_PUNCTUATION, "<" }, { TOKEN_BARE_WORD, "a" }, { TOKEN_BARE_WORD, "b" }, { TOKEN_PUNCTUATION, ">" } } },
        { "<", { { TOKEN_PUNCTUATION, "<" } } },
        { "<abc", { { TOKEN_PUNCTUATION, "<" }, { TOKEN_BARE_WORD, "abc" } } },
        { "<\xC3\xA9>", { { TOKEN_IRI, "\xC3\xA9" } } },
    });
}

// The text of a string token is the decoded content without its quotes, and an error token holds
// what was decoded before the fault. A long string closes at the first three quotes in a row: in
// the case with four, the last one opens a new string that never ends, hence the second, empty
// error. Fewer than three quotes are content while the string goes on, but are left out of the
// error text when the input ends after them, as in the case that yields "ab".
TEST(TurtleTokenizerTest, QuotedStrings) {
    checkCases({
        { "\"\" x", { { TOKEN_QUOTED_STRING, "" }, { TOKEN_BARE_WORD, "x" } } },
        { "''", { { TOKEN_QUOTED_STRING, "" } } },
        { "\"\"\"a\n\"b\"\"c\"\"\"", { { TOKEN_QUOTED_STRING, "a\n\"b\"\"c" } } },
        { "\"\"\"a\"\"\"\"", { { TOKEN_QUOTED_STRING, "a" }, { TOKEN_ERROR, "" } } },
        // The line break is consumed; recovery then skips the rest of the word.
        { "\"a\nb\" c", { { TOKEN_ERROR, "a" }, { TOKEN_BARE_WORD, "c" } } },
        { "\"a\\nb\"", { { TOKEN_QUOTED_STRING, "a\nb" } } },
        { "\"it's\" 'say \"hi\"'", { { TOKEN_QUOTED_STRING, "it's" }, { TOKEN_QUOTED_STRING, "say \"hi\"" } } },
        { "\"\\U0001F600\"", { { TOKEN_QUOTED_STRING, "\xF0\x9F\x98\x80" } } },
        { "\"\\b\\f\\r\\t\\\\\\\"\\'\"", { { TOKEN_QUOTED_STRING, "\b\f\r\t\\\"'" } } },
        { "\"a\\qb\"", { { TOKEN_ERROR, "a" } } },
        { "\"abc", { { TOKEN_ERROR, "abc" } } },
        { "\"\"\"ab\"\"", { { TOKEN_ERROR, "ab" } } },
        { "\"a\rb\"", { { TOKEN_ERROR, "a" } } },
    });
}

// An error token says what is wrong where the tokenizer can tell; the
// next token forgets it.
TEST(TurtleTokenizerTest, ErrorTokensOfStringsAreDescribed) {
    // A bad escape has a description in a string but not in an IRI, and a lone '_' has none
    // either; the last two rows pin these empty descriptions.
    const std::pair<const char*, const char*> cases[] = {
        { "\"abc", "Invalid token: unterminated string." },
        { "\"a\nb\"", "Invalid token: unterminated string." },
        { "\"a\rb\"", "Invalid token: unterminated string." },
        { "\"\"\"ab\"\"", "Invalid token: unterminated string." },
        { "'", "Invalid token: unterminated string." },
        { "\"a\\qb\"", "Invalid token: invalid escape sequence in a string." },
        { "\"a\\u00G1\"", "Invalid token: invalid escape sequence in a string." },
        { "<a\\n>", "" },
        { "_ x", "" },
    };
    for (const auto& [text, description] : cases) {
        const std::string input(text);
        MemorySource source(input.data(), input.size());
        TurtleTokenizer tokenizer;
        tokenizer.initialize(source);
        tokenizer.nextToken();
        ASSERT_EQ(TOKEN_ERROR, tokenizer.getTokenType()) << text;
        EXPECT_EQ(description, tokenizer.getErrorDescription()) << text;
        tokenizer.recover();
        tokenizer.nextToken();
        // The next token is a word or the end of the input, depending on how much recover()
        // skipped; the description must be gone in both cases.
        EXPECT_EQ("", tokenizer.getErrorDescription()) << text;
        tokenizer.deinitialize();
    }
}

// A dot belongs to a name only if the name goes on after it, so "ex:a..b" is one token while
// "ex:a. " gives up its dot. An escape counts as going on only when it is complete: "ex:a.%41" is
// whole, but "ex:a.%4" ends before the dot and leaves punctuation and an error. Escapes stay in
// the text as written and are not decoded here. ":-" is one token only where no prefix stands
// before the colon; after "p" the colon closes the prefix name.
TEST(TurtleTokenizerTest, NamesPrefixesAndArrow) {
    checkCases({
        { "a.b ex:a.b", { { TOKEN_BARE_WORD, "a.b" }, { TOKEN_PREFIXED_NAME, "ex:a.b" } } },
        { "ex:a. ", { { TOKEN_PREFIXED_NAME, "ex:a" }, { TOKEN_PUNCTUATION, "." } } },
        { "ex:a..b", { { TOKEN_PREFIXED_NAME, "ex:a..b" } } },
        { "a..b", { { TOKEN_BARE_WORD, "a..b" } } },
        { "ex: :", { { TOKEN_PREFIX_NAME, "ex:" }, { TOKEN_PREFIX_NAME, ":" } } },
        { ":name", { { TOKEN_PREFIXED_NAME, ":name" } } },
        { ":-", { { TOKEN_PUNCTUATION, ":-" } } },
        { "p:-", { { TOKEN_PREFIX_NAME, "p:" }, { TOKEN_PUNCTUATION, "-" } } },
        { "ex:a#comment\nb", { { TOKEN_PREFIXED_NAME, "ex:a" }, { TOKEN_BARE_WORD, "b" } } },
        { "ex:a\\,b%2Fc", { { TOKEN_PREFIXED_NAME, "ex:a\\,b%2Fc" } } },
        { "ex:\\_x", { { TOKEN_PREFIXED_NAME, "ex:\\_x" } } },
        { "ex:%41", { { TOKEN_PREFIXED_NAME, "ex:%41" } } },
        { "ex:%4", { { TOKEN_PREFIX_NAME, "ex:" }, { TOKEN_ERROR, "" } } },
        { "ex:a\\q", { { TOKEN_PREFIXED_NAME, "ex:a" }, { TOKEN_ERROR, "" } } },
        { "ex:a.%41 ex:a.\\- ex:a.%4", { { TOKEN_PREFIXED_NAME, "ex:a.%41" }, { TOKEN_PREFIXED_NAME, "ex:a.\\-" }, { TOKEN_PREFIXED_NAME, "ex:a" }, { TOKEN_PUNCTUATION, "." }, { TOKEN_ERROR, "" } } },
        { "ex:1a ex::b", { { TOKEN_PREFIXED_NAME, "ex:1a" }, { TOKEN_PREFIXED_NAME, "ex::b" } } },
        { "caf\xC3\xA9", { { TOKEN_BARE_WORD, "caf\xC3\xA9" } } },
    });
}

// The kinds differ in what may continue them: '-' goes on a language tag but ends a variable, so
// "?x-abc" is three tokens. A final dot is left out of blank nodes and tags, which keeps the dot
// that ends a statement.
TEST(TurtleTokenizerTest, BlankNodesVariablesAndAtWords) {
    checkCases({
        { "_:b1. ", { { TOKEN_BLANK_NODE, "_:b1" }, { TOKEN_PUNCTUATION, "." } } },
        { "_:1a", { { TOKEN_BLANK_NODE, "_:1a" } } },
        { "_:a.b", { { TOKEN_BLANK_NODE, "_:a.b" } } },
        { "?x-abc", { { TOKEN_VARIABLE, "?x" }, { TOKEN_PUNCTUATION, "-" }, { TOKEN_BARE_WORD, "abc" } } },
        { "$1x", { { TOKEN_VARIABLE, "$1x" } } },
        { "@en-GB x", { { TOKEN_AT_WORD, "@en-GB" }, { TOKEN_BARE_WORD, "x" } } },
        { "@en-GB-1996 x", { { TOKEN_AT_WORD, "@en-GB-1996" }, { TOKEN_BARE_WORD, "x" } } },
        { "@en. ", { { TOKEN_AT_WORD, "@en" }, { TOKEN_PUNCTUATION, "." } } },
        { "@prefix", { { TOKEN_AT_WORD, "@prefix" } } },
    });
}

// The longer operator wins where two start alike, and a space keeps "! >=" apart. A lone sign such
// as '&' is an error that carries its own text, while a character that can start no token gives an
// empty one. Recovery runs to the next white space and takes '#' along, so in "\a#b c" no comment
// begins and "c" is still read.
TEST(TurtleTokenizerTest, PunctuationAndErrorTokens) {
    checkCases({
        { "!= ! >= > ^^ ^ && || ( ) * + , - / ; = [ ] { }", {
            { TOKEN_PUNCTUATION, "!=" }, { TOKEN_PUNCTUATION, "!" }, { TOKEN_PUNCTUATION, ">=" }, { TOKEN_PUNCTUATION, ">" },
            { TOKEN_PUNCTUATION, "^^" }, { TOKEN_PUNCTUATION, "^" }, { TOKEN_PUNCTUATION, "&&" }, { TOKEN_PUNCTUATION, "||" },
            { TOKEN_PUNCTUATION, "(" }, { TOKEN_PUNCTUATION, ")" }, { TOKEN_PUNCTUATION, "*" }, { TOKEN_PUNCTUATION, "+" },
            { TOKEN_PUNCTUATION, "," }, { TOKEN_PUNCTUATION, "-" }, { TOKEN_PUNCTUATION, "/" }, { TOKEN_PUNCTUATION, ";" },
            { TOKEN_PUNCTUATION, "=" }, { TOKEN_PUNCTUATION, "[" }, { TOKEN_PUNCTUATION, "]" }, { TOKEN_PUNCTUATION, "{" },
            { TOKEN_PUNCTUATION, "}" } } },
        { "& | ? $ @ _ _:", { { TOKEN_ERROR, "&" }, { TOKEN_ERROR, "|" }, { TOKEN_ERROR, "?" }, { TOKEN_ERROR, "$" },
            { TOKEN_ERROR, "@" }, { TOKEN_ERROR, "_" }, { TOKEN_ERROR, "_:" } } },
        { "~x y", { { TOKEN_ERROR, "" }, { TOKEN_BARE_WORD, "y" } } },
        { "\\a#b c", { { TOKEN_ERROR, "" }, { TOKEN_BARE_WORD, "c" } } },
        { std::string("a\0b", 3).c_str(), { { TOKEN_BARE_WORD, "a" } } },
    });
    // Passed as a std::string with its length, the zero byte reaches the tokenizer and makes an
    // error token. The same text in the table above is cut at that byte and yields only "a".
    EXPECT_EQ((Kinds{ { TOKEN_BARE_WORD, "a" }, { TOKEN_ERROR, "" } }), kinds(std::string("a\0b", 3)));
}

TEST(TurtleTokenizerTest, EndOfInputAndComments) {
    // No token has started yet, so the end of the input has position 0:0, which cannot be confused
    // with a real one, as lines and columns count from 1.
    EXPECT_EQ((std::vector<Token>{ { TOKEN_EOF, "", 0, 0 } }), tokenize(""));
    EXPECT_EQ((std::vector<Token>{ { TOKEN_EOF, "", 0, 0 } }), tokenize("  # only a comment"));
    // U+000D does not end a comment.
    EXPECT_EQ((Kinds{ { TOKEN_BARE_WORD, "one" } }), kinds("one # two\rthree"));
    EXPECT_EQ((Kinds{ { TOKEN_BARE_WORD, "one" }, { TOKEN_BARE_WORD, "three" } }), kinds("one # two\nthree"));
    // The end of input keeps the start of the token before it, and repeats.
    const std::string text = "x\n  y";
    MemorySource source(text.data(), text.size());
    TurtleTokenizer tokenizer;
    tokenizer.initialize(source);
    tokenizer.nextToken();
    tokenizer.nextToken();
    tokenizer.nextToken();
    EXPECT_EQ(TOKEN_EOF, tokenizer.getTokenType());
    EXPECT_EQ(2u, tokenizer.getTokenStartLine());
    EXPECT_EQ(3u, tokenizer.getTokenStartColumn());
    tokenizer.nextToken();
    EXPECT_EQ(TOKEN_EOF, tokenizer.getTokenType());
}

TEST(TurtleTokenizerTest, LinesAndColumnsCountDecodedCharacters) {
    const std::vector<Token> tokens = tokenize("a\tb\n\xC3\xA9 c\r d");
    // ASSERT_EQ stops the test here if tokens are missing, since the indexing below would
    // otherwise run past the end of the vector.
    ASSERT_EQ(6u, tokens.size());
    EXPECT_EQ((Token{ TOKEN_BARE_WORD, "a", 1, 1 }), tokens[0]);
    // The tab counts as a single column, like any other character: "a" is column 1, the tab 2 and
    // "b" 3.
    EXPECT_EQ((Token{ TOKEN_BARE_WORD, "b", 1, 3 }), tokens[1]);
    EXPECT_EQ((Token{ TOKEN_BARE_WORD, "\xC3\xA9", 2, 1 }), tokens[2]);
    EXPECT_EQ((Token{ TOKEN_BARE_WORD, "c", 2, 3 }), tokens[3]);
    EXPECT_EQ((Token{ TOKEN_BARE_WORD, "d", 2, 6 }), tokens[4]) << "U+000D counts one column and starts no line";
    // Positions after strings and IRIs that hold line breaks and multi-byte characters.
    const std::vector<Token> more = tokenize("\"\"\"x\ny\"\"\" <\xE2\x82\xAC> z");
    ASSERT_EQ(4u, more.size());
    // On the second line 'y' is column 1, the closing quotes are 2 to 4 and the space is 5, so '<'
    // stands at 6. The euro sign has three bytes but takes only column 7, which puts "z" at 10.
    EXPECT_EQ((Token{ TOKEN_IRI, "\xE2\x82\xAC", 2, 6 }), more[1]);
    EXPECT_EQ((Token{ TOKEN_BARE_WORD, "z", 2, 10 }), more[2]);
}

TEST(TurtleTokenizerTest, EveryByteOfABrokenSequenceReadsAsItsLatin1Character) {
    for (const BrokenUTF8Case& testCase : getBrokenUTF8Cases()) {
        // In a string, each character counts one column.
        const std::vector<Token> tokens = tokenize("\"" + testCase.bytes + "\" x");
        ASSERT_EQ(3u, tokens.size()) << testCase.what;
        EXPECT_EQ((Token{ TOKEN_QUOTED_STRING, testCase.read, 1, 1 }), tokens[0]) << testCase.what;
        // With n characters read, the opening quote is column 1, the characters 2 to n + 1, the
        // closing quote n + 2 and the space n + 3, so "x" stands at n + 4; for n = 2 that is
        // column 6.
        EXPECT_EQ((Token{ TOKEN_BARE_WORD, "x", 1, countUTF8Characters(testCase.read) + 4 }), tokens[1]) << testCase.what;
        // In an IRI too, and at the end of the input, where a string is cut
        // short with the bytes it read.
        EXPECT_EQ((Kinds{ { TOKEN_IRI, "e:" + testCase.read } }), kinds("<e:" + testCase.bytes + ">")) << testCase.what;
        EXPECT_EQ((Kinds{ { TOKEN_ERROR, testCase.read } }), kinds("\"" + testCase.bytes)) << testCase.what;
    }
    // A Latin-1 letter is a name character: 0xFF is U+00FF; C3 28 is U+00C3
    // and '('.
    EXPECT_EQ((Kinds{ { TOKEN_BARE_WORD, "a\xC3\xBF" "b" } }), kinds("a\xFF" "b"));
    EXPECT_EQ((Kinds{ { TOKEN_BARE_WORD, "\xC3\x83" }, { TOKEN_PUNCTUATION, "(" } }), kinds("\xC3\x28"));
    // 0xE9 would begin a sequence of three bytes, but the input ends after it, so it is read alone
    // as U+00E9 and the word goes on.
    EXPECT_EQ((Kinds{ { TOKEN_BARE_WORD, "caf\xC3\xA9" } }), kinds("caf\xE9"));
    // A lone continuation byte is a C1 control, no name character.
    EXPECT_EQ(TOKEN_ERROR, kinds("\x85")[0].first);
}

TEST(TurtleTokenizerTest, ABrokenSequenceCutByABlockBoundaryReadsAsInOneBlock) {
    // Every case, at every place relative to the boundaries of blocks of two
    // to seven bytes, the first block of each piped input included.
    for (const BrokenUTF8Case& testCase : getBrokenUTF8Cases())
        for (uint64_t blockSize = 2; blockSize <= 7; ++blockSize)
            for (uint64_t padding = 0; padding < blockSize; ++padding) {
                // The broken bytes appear in a closed string, in an IRI and in a string cut off by
                // the end of the input. The spaces shift them against the boundaries: with blocks
                // of three and one space, the quote is the second byte and the first broken byte
                // the third, so the rest of the sequence falls into the next block.
                const std::string text = std::string(padding, ' ') + "\"" + testCase.bytes + "\" <e:" + testCase.bytes + "> \"" + testCase.bytes;
                // This shows only that both ways of reading agree; that the reading itself is
                // right is the matter of the test before.
                ASSERT_EQ(tokenize(text), tokenizeInBlocks(text, blockSize)) << testCase.what << ", blocks of " << blockSize << ", after " << padding << " spaces";
            }
}

// The description of the first error token of the text; empty when there
// is none or it has none.
static std::string firstErrorDescription(const std::string& text) {
    MemorySource source(text.data(), text.size());
    TurtleTokenizer tokenizer;
    tokenizer.initialize(source);
    // There is no recover() here because the function returns at the first error token and never
    // reads past one.
    for (tokenizer.nextToken(); tokenizer.getTokenType() != TOKEN_EOF; tokenizer.nextToken())
        if (tokenizer.getTokenType() == TOKEN_ERROR)
            return tokenizer.getErrorDescription();
    return std::string();
}

// The error text of a tag is the whole run of letters, digits and '-', without a dot after it. In
// "@en-." recovery then skips that dot as the rest of the word, whereas in "@en-a--b ." the space
// saves it and it comes out as punctuation. Digits are allowed from the second part on, which is
// why "@e1" has a reason of its own. If a string holds two bad escapes, the first is the one
// described.
TEST(TurtleTokenizerTest, MalformedTagsAndEscapesOfNoCharacterAreErrorsWithTheirReason) {
    // These are the tails of the expected messages; each row puts the offending tag or escape in
    // front, spelled as in the input.
    const std::string dash = "every '-' is followed by letters or digits.";
    const std::string firstHalf = "is the first half of a surrogate pair, and no escape of the second half follows it: alone it names no character.";
    const std::string secondHalf = "is the second half of a surrogate pair, and no first half comes before it: alone it names no character.";
    const std::string beyond = "names no character: code points end at U+10FFFF.";
    // One row feeds two separate runs, kinds() for the tokens and firstErrorDescription() for the
    // reason. Rows without an error expect an empty description. The two escapes D83D and DE00
    // combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the four bytes F0 9F 98 80.
    const struct {
        const char* input;
        Kinds expected;
        std::string description;
    } cases[] = {
        // A tag is never cut short: the whole malformed tag is one error.
        { "@en--us x", { { TOKEN_ERROR, "@en--us" }, { TOKEN_BARE_WORD, "x" } }, "The language tag '@en--us' is malformed: " + dash },
        { "@e1 x", { { TOKEN_ERROR, "@e1" }, { TOKEN_BARE_WORD, "x" } }, "The language tag '@e1' is malformed: its first part holds letters only." },
        { "@en- x", { { TOKEN_ERROR, "@en-" }, { TOKEN_BARE_WORD, "x" } }, "The language tag '@en-' is malformed: " + dash },
        { "@en-us-", { { TOKEN_ERROR, "@en-us-" } }, "The language tag '@en-us-' is malformed: " + dash },
        { "@en--", { { TOKEN_ERROR, "@en--" } }, "The language tag '@en--' is malformed: " + dash },
        { "@en-a--b .", { { TOKEN_ERROR, "@en-a--b" }, { TOKEN_PUNCTUATION, "." } }, "The language tag '@en-a--b' is malformed: " + dash },
        { "@en-.", { { TOKEN_ERROR, "@en-" } }, "The language tag '@en-' is malformed: " + dash },
        // Escapes of surrogate halves and beyond U+10FFFF, in strings and IRIs.
        { "\"\\uD800\" x", { { TOKEN_ERROR, "" }, { TOKEN_BARE_WORD, "x" } }, "The escape '\\uD800' " + firstHalf },
        { "\"a\\uDFFF\\uD800\"", { { TOKEN_ERROR, "a" } }, "The escape '\\uDFFF' " + secondHalf },
        { "'''\\uD800x'''", { { TOKEN_ERROR, "" } }, "The escape '\\uD800' " + firstHalf },
        { "\"\\uD800\\u0041\"", { { TOKEN_ERROR, "" } }, "The escape '\\uD800' " + firstHalf },
        { "\"\\U0000D800\"", { { TOKEN_ERROR, "" } }, "The escape '\\U0000D800' " + firstHalf },
        { "\"a\\U00110000b\"", { { TOKEN_ERROR, "a" } }, "The escape '\\U00110000' " + beyond },
        { "<a\\uDC00>", { { TOKEN_ERROR, "a" } }, "The escape '\\uDC00' " + secondHalf },
        { "<\\UFFFFFFFF>", { { TOKEN_ERROR, "" } }, "The escape '\\UFFFFFFFF' " + beyond },
        // A pair of escapes in order names the one character.
        { "\"\\uD83D\\uDE00\" <\\uD83D\\uDE00>", { { TOKEN_QUOTED_STRING, "\xF0\x9F\x98\x80" }, { TOKEN_IRI, "\xF0\x9F\x98\x80" } }, "" },
        { "\"\\U0010FFFF\\uFFFD\"", { { TOKEN_QUOTED_STRING, "\xF4\x8F\xBF\xBF\xEF\xBF\xBD" } }, "" },
        // An escape that is none has the general reason.
        { "\"a\\qb\"", { { TOKEN_ERROR, "a" } }, "Invalid token: invalid escape sequence in a string." },
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.expected, kinds(testCase.input)) << "input: " << testCase.input;
        EXPECT_EQ(testCase.description, firstErrorDescription(testCase.input)) << "input: " << testCase.input;
    }
    // The reason goes with its token.
    const std::string text = "@en-- x";
    MemorySource source(text.data(), text.size());
    TurtleTokenizer tokenizer;
    tokenizer.initialize(source);
    tokenizer.nextToken();
    EXPECT_FALSE(tokenizer.getErrorDescription().empty());
    tokenizer.recover();
    tokenizer.nextToken();
    EXPECT_TRUE(tokenizer.isToken(TOKEN_BARE_WORD, "x"));
    EXPECT_TRUE(tokenizer.getErrorDescription().empty());
}

TEST(TurtleTokenizerTest, LongTokensComeOutWhole) {
    const std::string longText(100000, 'q');
    EXPECT_EQ((Kinds{ { TOKEN_QUOTED_STRING, longText } }), kinds("\"" + longText + "\""));
    EXPECT_EQ((Kinds{ { TOKEN_IRI, "http://" + longText } }), kinds("<http://" + longText + ">"));
    // 5000 characters of three bytes each make 15000 bytes, so a mix-up of characters and bytes in
    // a long name would show.
    std::string wide;
    for (int index = 0; index < 5000; ++index)
        wide += "\xE2\x82\xAC";
    EXPECT_EQ((Kinds{ { TOKEN_PREFIXED_NAME, "p:" + wide } }), kinds("p:" + wide));
}

// A long string or IRI is moved out of the tokenizer whole, which leaves no
// buffer of its size behind; a long token of another kind leaves none once
// the next token is read.
TEST(TurtleTokenizerTest, ALongTokenIsMovedAndLeavesNoLongBuffer) {
    const std::string longText(1000000, 'q');
    const std::string text = "\"" + longText + "\" <" + longText + "> " + longText + " x";
    MemorySource source(text.data(), text.size());
    TurtleTokenizer tokenizer;
    tokenizer.initialize(source);
    for (const TokenType tokenType : { TOKEN_QUOTED_STRING, TOKEN_IRI }) {
        tokenizer.nextToken();
        ASSERT_EQ(tokenType, tokenizer.getTokenType());
        // The string starts with a content of its own to show that takeTokenText() replaces it and
        // does not append.
        std::string taken = "old storage";
        tokenizer.takeTokenText(taken);
        // Comparing inside EXPECT_TRUE keeps a failure from printing a million characters.
        EXPECT_TRUE(longText == taken);
        EXPECT_GT(uint64_t(65536), tokenizer.getTokenBufferSize());
        // After a long text is moved out the token is empty, so a caller has to use the string it
        // took and not ask for the token text again.
        EXPECT_EQ(0u, tokenizer.getTokenLength());
    }
    // This word is not taken, so its long buffer lives as long as the token and is given up only
    // by the next nextToken(), which the size check below confirms.
    tokenizer.nextToken();
    EXPECT_TRUE(tokenizer.isToken(TOKEN_BARE_WORD, longText));
    tokenizer.nextToken();
    EXPECT_TRUE(tokenizer.isToken(TOKEN_BARE_WORD, "x"));
    EXPECT_GT(uint64_t(65536), tokenizer.getTokenBufferSize());
    // A short text is copied, and the token keeps it.
    const std::string shortText = "\"short\"";
    MemorySource shortSource(shortText.data(), shortText.size());
    // The same tokenizer is set to a new source without deinitialize() in between; initialize()
    // alone has to start it afresh.
    tokenizer.initialize(shortSource);
    tokenizer.nextToken();
    std::string copy;
    tokenizer.takeTokenText(copy);
    EXPECT_EQ("short", copy);
    EXPECT_EQ("short", tokenizer.getTokenText());
}

// The buffer of a token is charged to the memory of the process: a token
// longer than what is left fails, naming where it starts, instead of the
// process taking more than it may.
TEST(TurtleTokenizerTest, ATokenLongerThanTheMemoryLeftFailsNamingWhereItStarts) {
    // The object needs a name: a temporary would be destroyed at the end of this statement and the
    // limit would be gone before the first token. The limit is given as 4 MiB, and the string
    // below has 6 MiB.
    const ProcessBudgetSqueeze squeeze(uint64_t(4) << 20);
    const std::string text = "<a> <b>\n  \"" + std::string(6 << 20, 'q') + "\" .";
    // The name of the source changes the message. An empty one gives "of the input"; the other is
    // quoted, with its line break written as a backslash and 'n' so that the message stays on one
    // line.
    for (const char* name : { "", "data\n.nt" }) {
        MemorySource source(text.data(), text.size());
        source.setName(name);
        TurtleTokenizer tokenizer;
        tokenizer.initialize(source);
        tokenizer.nextToken();
        tokenizer.nextToken();
        try {
            tokenizer.nextToken();
            // Reached only if nextToken() returns; FAIL() leaves the test at once, so the second
            // name is not tried.
            FAIL() << "the token was read";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
            const std::string place = *name == 0 ? "of the input" : "of the file 'data\\n.nt'";
            // The start is that of the opening quote, after the line break and two spaces. 2097152
            // bytes are 2 MiB, so the failure comes while the token is still being read and not
            // once its 6 MiB are complete.
            EXPECT_EQ("Memory exhausted. The token at line 2, column 3 " + place + " is longer than 2097152 bytes, and the memory that the process has left cannot hold more of it; the input is not read on.", exception.getMessage());
        }
    }
}

TEST(TurtleTokenizerTest, RecoverSkipsTheRestOfTheWord) {
    const std::string text = "~abc#d efg";
    MemorySource source(text.data(), text.size());
    TurtleTokenizer tokenizer;
    tokenizer.initialize(source);
    tokenizer.nextToken();
    ASSERT_EQ(TOKEN_ERROR, tokenizer.getTokenType());
    tokenizer.recover();
    // After recovery there is no current token, so nextToken() has to be called before the
    // tokenizer is asked for one.
    EXPECT_EQ(TOKEN_NONE, tokenizer.getTokenType());
    tokenizer.nextToken();
    EXPECT_TRUE(tokenizer.isToken(TOKEN_BARE_WORD, "efg"));
    tokenizer.recover();
    EXPECT_TRUE(tokenizer.isToken(TOKEN_BARE_WORD, "efg")) << "recover changes nothing after a valid token";
    const std::string atEnd = "x ~abc";
    MemorySource endSource(atEnd.data(), atEnd.size());
    tokenizer.initialize(endSource);
    tokenizer.nextToken();
    tokenizer.nextToken();
    tokenizer.recover();
    // Here recovery runs into the end of the input and reports it at once, without another
    // nextToken(); a caller must therefore be ready for TOKEN_EOF directly after recover().
    EXPECT_EQ(TOKEN_EOF, tokenizer.getTokenType());
}

TEST(TurtleTokenizerTest, NameClassesAgreeWithTheCharacterTables) {
    // Every ASCII character continues a bare word exactly when it is in
    // PN_CHARS, a variable when in PN_CHARS_VAR2, a local name when in
    // PN_CHARS_COLON, and an IRI when in IRIREF.
    for (uint32_t c = 1; c < 0x80; ++c) {
        // These four do not follow the tables alone: a dot joins a name depending on what comes
        // after it, '#' can begin a comment, and '%' and '\' begin escapes.
        if (c == '.' || c == '#' || c == '%' || c == '\\')
            continue;
        const std::string character(1, static_cast<char>(c));
        const bool inName = TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS, c);
        // The character stands between two letters, so only continuing a token is tested, not
        // starting or ending one. Comparing two truth values checks both directions: '-' must keep
        // "x-y" in one word, and a space must split it.
        EXPECT_EQ(inName, kinds("x" + character + "y") == (Kinds{ { TOKEN_BARE_WORD, "x" + character + "y" } })) << c;
        const bool inVariable = TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_VAR2, c);
        EXPECT_EQ(inVariable, kinds("?x" + character + "y") == (Kinds{ { TOKEN_VARIABLE, "?x" + character + "y" } })) << c;
        const bool inLocal = TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_COLON, c);
        EXPECT_EQ(inLocal, kinds("p:x" + character + "y") == (Kinds{ { TOKEN_PREFIXED_NAME, "p:x" + character + "y" } })) << c;
        // '>' closes an IRI wherever it stands, so "<x>y>" gives the IRI "x" and the character can
        // never continue one.
        const bool inIRI = TurtleSyntax::isInIRIREF(c) && c != '>';
        EXPECT_EQ(inIRI, kinds("<x" + character + "y>") == (Kinds{ { TOKEN_IRI, "x" + character + "y" } })) << c;
    }
}

TEST(TurtleTokenizerTest, TokensAreTheSameWhenEveryByteIsABlock) {
    // The text gathers tokens that are settled only by looking ahead: dots inside and after names,
    // quotes inside a long string, "<a b>" that is no IRI, "1e+" without its digits, and a lone
    // 0xE9 that looks like the start of a longer sequence.
    const std::string text = "@prefix ex: <http://e/x\\u00E9> .\nex:a.b ex:c \"\"\"x\n\"y\"\"\" 1.5e+3 12. ex:d.\n"
                             "_:b.c ?v @en-GB ; <a b> \xC3\xA9t\xC3\xA9 caf\xE9 ex:%41.\\- 1e+ x";
    MemorySource memory(text.data(), text.size());
    const std::vector<Token> expected = tokenizeSource(memory);
    EXPECT_EQ(expected, tokenizeInBlocks(text, 7));
}

TEST(TurtleTokenizerTest, ALeadingByteOrderMarkIsPassedOver) {
    // Positions count as if the mark were not there.
    const std::vector<Token> tokens = tokenize("\xEF\xBB\xBF" "a <b>");
    ASSERT_EQ(3u, tokens.size());
    EXPECT_EQ((Token{ TOKEN_BARE_WORD, "a", 1, 1 }), tokens[0]);
    EXPECT_EQ((Token{ TOKEN_IRI, "b", 1, 3 }), tokens[1]);
    // An input of the mark alone counts as empty: the end of the input is the only token.
    EXPECT_TRUE(kinds("\xEF\xBB\xBF").empty());
    // Only at the start: elsewhere U+FEFF is a character of the text.
    EXPECT_EQ((Kinds{ { TOKEN_QUOTED_STRING, "\xEF\xBB\xBF" } }), kinds("\"\xEF\xBB\xBF\""));
    EXPECT_EQ((Kinds{ { TOKEN_BARE_WORD, "a" }, { TOKEN_BARE_WORD, "\xEF\xBB\xBF" } }), kinds("a \xEF\xBB\xBF"));
    // The same when the mark is cut by block boundaries.
    const std::string text = "\xEF\xBB\xBF" "ex:a";
    InputStreamSource<OneByteStream> stream(7, text);
    const std::vector<Token> streamed = tokenizeSource(stream);
    ASSERT_EQ(2u, streamed.size());
    EXPECT_EQ((Token{ TOKEN_PREFIXED_NAME, "ex:a", 1, 1 }), streamed[0]);
}
