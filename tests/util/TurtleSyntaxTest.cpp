/*
 * Checks the Turtle character tables from independent directions: byte tables against membership
 * worked out from literal strings, and bit tables by probing the edges of their ranges, counting
 * members and looking at raw bytes. Edge probes find a shifted boundary, while the counts catch
 * stray members between the probed points.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/TurtleSyntax.h"

// Probes 0 to 0xFFFF one by one through the lookup function; members from 0x10000 up are not
// counted.
static size_t countMembers(const TurtleSyntax::BitTable& table) {
    size_t count = 0;
    for (uint32_t codePoint = 0; codePoint <= 0xFFFF; ++codePoint)
        if (TurtleSyntax::isInPNClass(table, codePoint))
            ++count;
    return count;
}

TEST(TurtleSyntaxTest, ByteTablesHoldExactlyTheirMembers) {
    const std::string iriExclusions = "<>\"{}|^`\\";
    const std::string localEscapes = "_~.-!$&'()*+,;=/?#@%";
    for (uint32_t codePoint = 0; codePoint < 256; ++codePoint) {
        // Starting at 0x21 leaves out the space and the control characters below it. Values from
        // 0x80 up match nothing in the ASCII string, so they count as members.
        const bool inIRIREF = codePoint >= 0x21 && iriExclusions.find(static_cast<char>(codePoint)) == std::string::npos;
        EXPECT_EQ(inIRIREF ? 1 : 0, TurtleSyntax::IRIREF[codePoint]) << std::hex << codePoint;
        EXPECT_EQ(inIRIREF, TurtleSyntax::isInIRIREF(codePoint)) << std::hex << codePoint;
        const bool inLocalEscapes = codePoint != 0 && localEscapes.find(static_cast<char>(codePoint)) != std::string::npos;
        EXPECT_EQ(inLocalEscapes ? 1 : 0, TurtleSyntax::PN_LOCAL_ESC[codePoint]) << std::hex << codePoint;
        EXPECT_EQ(inLocalEscapes, TurtleSyntax::isInPN_LOCAL_ESC(codePoint)) << std::hex << codePoint;
    }
    // From 256 up every code point may stand in an IRI, and none is an escape.
    for (const uint32_t codePoint : {0x100u, 0x12Eu, 0xFFFFu, 0x10FFFFu, 0xFFFFFFFFu}) {
        // These values lie past the 256 table entries, so the functions must decide without the
        // table. Cutting them to a byte would go wrong: 0x100 would become 0, which is not an IRI
        // character, and 0x12E would become '.', which is an escape.
        EXPECT_TRUE(TurtleSyntax::isInIRIREF(codePoint)) << std::hex << codePoint;
        EXPECT_FALSE(TurtleSyntax::isInPN_LOCAL_ESC(codePoint)) << std::hex << codePoint;
    }
}

TEST(TurtleSyntaxTest, NameClassesAtTheirRangeBoundaries) {
    // Columns: PN_CHARS_BASE, PN_CHARS_U_NUM, PN_CHARS_U_NUM_COLON, PN_CHARS,
    // PN_CHARS_COLON, PN_CHARS_VAR2.
    const struct {
        // Each digit of members answers for one column, with 1 for a member: '-' has 000110, so it
        // is in PN_CHARS and PN_CHARS_COLON and in no other class.
        uint32_t codePoint;
        const char* members;
    } cases[] = {
        {0x00, "000000"}, {'-', "000110"}, {'.', "000000"}, {'/', "000000"},
        {'0', "011111"}, {'9', "011111"}, {':', "001010"}, {';', "000000"},
        {'@', "000000"}, {'A', "111111"}, {'Z', "111111"}, {'[', "000000"},
        {'_', "011111"}, {'`', "000000"}, {'a', "111111"}, {'z', "111111"}, {'{', "000000"},
        {0x7F, "000000"}, {0xB6, "000000"}, {0xB7, "000111"}, {0xB8, "000000"}, {0xBF, "000000"},
        {0xC0, "111111"}, {0xD6, "111111"}, {0xD7, "000000"}, {0xD8, "111111"},
        {0xF6, "111111"}, {0xF7, "000000"}, {0xF8, "111111"}, {0x2FF, "111111"},
        {0x300, "000111"}, {0x36F, "000111"}, {0x370, "111111"}, {0x37D, "111111"},
        {0x37E, "000000"}, {0x37F, "111111"}, {0x1FFF, "111111"}, {0x2000, "000000"},
        {0x200B, "000000"}, {0x200C, "111111"}, {0x200D, "111111"}, {0x200E, "000000"},
        {0x203E, "000000"}, {0x203F, "000111"}, {0x2040, "000111"}, {0x2041, "000000"},
        {0x206F, "000000"}, {0x2070, "111111"}, {0x218F, "111111"}, {0x2190, "000000"},
        {0x2BFF, "000000"}, {0x2C00, "111111"}, {0x2FEF, "111111"}, {0x2FF0, "000000"},
        {0x3000, "000000"}, {0x3001, "111111"}, {0xD7FF, "111111"}, {0xD800, "000000"},
        {0xF8FF, "000000"}, {0xF900, "111111"}, {0xFDCF, "111111"}, {0xFDD0, "000000"},
        {0xFDEF, "000000"}, {0xFDF0, "111111"}, {0xFFFD, "111111"}, {0xFFFE, "000000"},
        {0xFFFF, "000000"}, {0x10000, "111111"}, {0xEFFFF, "111111"}, {0xF0000, "000000"},
        {0x10FFFF, "000000"}, {0xFFFFFFFF, "000000"},
    };
    // The order must match the columns of the strings above, since both are indexed by the same
    // number.
    const TurtleSyntax::BitTable* const tables[] = {
        &TurtleSyntax::PN_CHARS_BASE, &TurtleSyntax::PN_CHARS_U_NUM, &TurtleSyntax::PN_CHARS_U_NUM_COLON,
        &TurtleSyntax::PN_CHARS, &TurtleSyntax::PN_CHARS_COLON, &TurtleSyntax::PN_CHARS_VAR2,
    };
    for (const auto& testCase : cases)
        for (size_t column = 0; column < 6; ++column)
            EXPECT_EQ(testCase.members[column] == '1', TurtleSyntax::isInPNClass(*tables[column], testCase.codePoint))
                << "code point 0x" << std::hex << testCase.codePoint << ", column " << column;
}

TEST(TurtleSyntaxTest, NameClassesHaveTheirSizes) {
    // 54000 code points of PN_CHARS_BASE below 0x10000, then the additions.
    EXPECT_EQ(54000u, countMembers(TurtleSyntax::PN_CHARS_BASE));
    // Adds the ten digits and the underscore: 54000 + 11.
    EXPECT_EQ(54011u, countMembers(TurtleSyntax::PN_CHARS_U_NUM));
    EXPECT_EQ(54012u, countMembers(TurtleSyntax::PN_CHARS_U_NUM_COLON));
    // Adds 116 to PN_CHARS_U_NUM: '-', 0xB7, the 112 code points from 0x300 to 0x36F, and 0x203F
    // and 0x2040.
    EXPECT_EQ(54127u, countMembers(TurtleSyntax::PN_CHARS));
    EXPECT_EQ(54128u, countMembers(TurtleSyntax::PN_CHARS_COLON));
    // One fewer than PN_CHARS, because '-' is left out.
    EXPECT_EQ(54126u, countMembers(TurtleSyntax::PN_CHARS_VAR2));
}

// The lowest bit of a byte stands for its lowest code point. In byte 8, the mask 0x03 picks '@' as
// bit 0 and 'A' as bit 1, so 0x02 means that 'A' is a member and '@' is not.
TEST(TurtleSyntaxTest, BitLayoutIsBytePerEightCodePoints) {
    // 'A' is 0x41: byte 8, bit 1; 0xD7 is byte 26, bit 7 and not a member.
    EXPECT_EQ(0x02, TurtleSyntax::PN_CHARS_BASE[8] & 0x03);
    EXPECT_EQ(0x00, TurtleSyntax::PN_CHARS_BASE[26] & 0x80);
    // Byte 26 covers 0xD0 to 0xD7; seven set bits make 0xD0 to 0xD6 members.
    EXPECT_EQ(0x7F, TurtleSyntax::PN_CHARS_BASE[26]);
    EXPECT_EQ(0x00, TurtleSyntax::PN_CHARS_BASE[0]);
}
