#ifndef ZARVO_TESTS_SUPPORT_TEXTCOMPARISON_H
#define ZARVO_TESTS_SUPPORT_TEXTCOMPARISON_H

// The comparison of texts that may be large (answer bodies, exports, answer
// files): a failure reports both sizes, the first differing offset with its
// line and column, and a short escaped excerpt of each text around it.
// GoogleTest's own report of two unequal strings prints both whole and
// diffs them line by line, in memory that grows with the product of their
// lengths: on texts of megabytes that takes gigabytes. So
//
//     EXPECT_SAME_TEXT(actual, expected);
//
// and never EXPECT_EQ on such texts.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// An excerpt of text of at most 2 * radius bytes around offset, with
// control characters and non-ASCII bytes escaped, so that the report stays
// on one line and bounded.
inline std::string textExcerpt(std::string_view text, size_t offset, size_t radius = 40) {
    const size_t begin = offset > radius ? offset - radius : 0;
    const size_t end = std::min(text.size(), offset + radius);
    std::string excerpt = begin == 0 ? "\"" : "...\"";
    for (size_t index = begin; index < end; ++index) {
        const unsigned char byte = static_cast<unsigned char>(text[index]);
        if (byte == '\n')
            excerpt += "\\n";
        else if (byte == '\t')
            excerpt += "\\t";
        else if (byte == '\\' || byte == '"') {
            excerpt += '\\';
            excerpt += static_cast<char>(byte);
        }
        else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02X", byte);
            excerpt += escape;
        }
        else
            excerpt += static_cast<char>(byte);
    }
    excerpt += end == text.size() ? "\"" : "\"...";
    return excerpt;
}

inline ::testing::AssertionResult sameText(const char* actualExpression, const char* expectedExpression, std::string_view actual, std::string_view expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const size_t common = std::min(actual.size(), expected.size());
    size_t offset = 0;
    while (offset < common && actual[offset] == expected[offset])
        ++offset;
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t index = 0; index < offset; ++index)
        if (actual[index] == '\n') {
            ++line;
            lineStart = index + 1;
        }
    return ::testing::AssertionFailure()
        << actualExpression << " and " << expectedExpression << " differ.\n"
        << "  sizes: " << actual.size() << " and " << expected.size() << " bytes\n"
        << "  first difference at byte " << offset << " (line " << line << ", column " << offset - lineStart + 1 << ")\n"
        << "  " << actualExpression << ": " << textExcerpt(actual, offset) << "\n"
        << "  " << expectedExpression << ": " << textExcerpt(expected, offset);
}

}

#define EXPECT_SAME_TEXT(actual, expected) EXPECT_PRED_FORMAT2(sameText, actual, expected)
#define ASSERT_SAME_TEXT(actual, expected) ASSERT_PRED_FORMAT2(sameText, actual, expected)

#endif // ZARVO_TESTS_SUPPORT_TEXTCOMPARISON_H
