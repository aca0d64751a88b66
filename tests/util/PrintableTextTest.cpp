// File names and input quoted in messages: printed on one line, with what
// is not printable escaped, and cut only where they are too long to matter
// whole: a file name past what can name a file, other input past a
// thousand bytes.

#include <gtest/gtest.h>

#include <string>

#include "util/PrintableText.h"

namespace {

TEST(PrintableTextTest, FileNamesAreEscapedAndCutOnlyPastWhatCanNameAFile) {
    const struct {
        std::string name;
        std::string printed;
    } cases[] = {
        { "/data/lubm1.nt.gz", "/data/lubm1.nt.gz" },
        { "caf\xC3\xA9 f\xC3\xBCr alle.ttl", "caf\xC3\xA9 f\xC3\xBCr alle.ttl" },
        { "new\nline", "new\\nline" },
        { "a\rb\tc", "a\\rb\\tc" },
        { "back\\slash", "back\\\\slash" },
        { std::string("nul\0x", 5), "nul\\x00x" },
        { "esc\x1B[2J", "esc\\x1B[2J" },
        { "c1\xC2\x9B", "c1\\u009B" },
        { "bad\xFF", "bad\\xFF" },
        // The longest name that the system takes, and one it refuses.
        { std::string(4095, 'n'), std::string(4095, 'n') },
        { std::string(5000, 'n'), std::string(4096, 'n') + "... (904 more bytes)" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.printed, printableFileName(testCase.name)) << testCase.printed.substr(0, 100);
    EXPECT_EQ("abc... (3 more bytes)", printableText("abcdef", 3));
}

TEST(PrintableTextTest, QuotedInputStandsAsItIsUnlessItIsLong) {
    const struct {
        std::string input;
        std::string quoted;
    } cases[] = {
        { "", "" },
        { "\"12x\"^^xsd:integer", "\"12x\"^^xsd:integer" },
        // Short input keeps what messages always quoted of it.
        { "a\tb\\c", "a\tb\\c" },
        { std::string(1000, 'x'), std::string(1000, 'x') },
        { std::string(1001, 'x'), std::string(1000, 'x') + "... (1 more bytes)" },
        // A long one is cut after a whole character and made printable.
        { std::string(999, 'x') + "\xC3\xA9" + std::string(25u << 20, 'y'), std::string(999, 'x') + "\xC3\xA9... (" + std::to_string(25u << 20) + " more bytes)" },
        { "\n" + std::string(2000, 'x'), "\\n" + std::string(999, 'x') + "... (1001 more bytes)" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.quoted, quotedInput(testCase.input)) << testCase.quoted.substr(0, 100);
}

}
