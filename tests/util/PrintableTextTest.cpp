// File names in messages: printed on one line, with what is not printable
// escaped, and never cut.

#include <gtest/gtest.h>

#include <string>

#include "util/PrintableText.h"

namespace {

TEST(PrintableTextTest, FileNamesAreEscapedButNeverCut) {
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
        { std::string(5000, 'n'), std::string(5000, 'n') },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.printed, printableFileName(testCase.name)) << testCase.printed;
    EXPECT_EQ("abc... (3 more bytes)", printableText("abcdef", 3));
}

}
