// UTF-8: the lenient rule by which bytes that are no UTF-8 read as Latin-1
// characters, applied to whole texts, next to the strict decoding.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/BrokenUTF8Cases.h"
#include "util/UTF8.h"

static std::string readLeniently(const std::string& bytes) {
    std::string text;
    appendLenientUTF8(text, bytes);
    return text;
}

TEST(UTF8Test, EveryByteOfABrokenSequenceReadsAsItsLatin1Character) {
    for (const BrokenUTF8Case& testCase : getBrokenUTF8Cases()) {
        EXPECT_EQ(testCase.read, readLeniently(testCase.bytes)) << testCase.what;
        // What is read is UTF-8 and reads as itself.
        EXPECT_EQ(testCase.read, readLeniently(testCase.read)) << testCase.what;
        for (size_t position = 0; position < testCase.read.size();) {
            uint32_t codePoint;
            const size_t length = decodeUTF8Character(testCase.read, position, codePoint);
            ASSERT_NE(0u, length) << testCase.what << " at " << position;
            position += length;
        }
    }
    // Appending keeps what the text held.
    std::string text = "x";
    appendLenientUTF8(text, "a\xC0\xAF");
    EXPECT_EQ("xa\xC3\x80\xC2\xAF", text);
}

TEST(UTF8Test, ACharacterReadLenientlyTakesItsBytesOrOne) {
    struct Case {
        std::string text;
        size_t length;
        uint32_t codePoint;
    };
    const Case cases[] = {
        { "a", 1, 'a' },
        { "\xC3\xA9", 2, 0xE9 },
        { "\xE2\x82\xAC", 3, 0x20AC },
        { "\xF0\x9F\x98\x80", 4, 0x1F600 },
        { "\xF4\x8F\xBF\xBF", 4, 0x10FFFF },
        { "\xE9", 1, 0xE9 },
        { "\xE2\x82", 1, 0xE2 },
        { "\xC0\xAF", 1, 0xC0 },
        { "\xED\xA0\x80", 1, 0xED },
        { "\xF4\x90\x80\x80", 1, 0xF4 },
        { "\xBF", 1, 0xBF },
    };
    for (const Case& testCase : cases) {
        uint32_t codePoint = 0;
        EXPECT_EQ(testCase.length, readLenientUTF8Character(testCase.text, 0, codePoint)) << testCase.text;
        EXPECT_EQ(testCase.codePoint, codePoint) << testCase.text;
    }
}
