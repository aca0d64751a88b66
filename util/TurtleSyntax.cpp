/*
 * Computes lookup tables for the character classes of Turtle names and IRIs: byte tables with one
 * entry per byte value, and bit tables with one bit per code point. The larger classes are built
 * by copying a smaller one and adding to it, so a change to PN_CHARS_BASE reaches all the other
 * bit tables. No builder adds a code point above 0xFFFD.
 */
#include "util/TurtleSyntax.h"

#include <cstddef>

// The tables are computed by the compiler; constinit makes a table that could
// not be computed so fail the build rather than silently become a start-up
// initialiser that other units might run ahead of.

static constexpr void setBit(TurtleSyntax::BitTable& table, uint32_t codePoint) {
    // The upper bits choose the byte and the low three the bit: 'A' (65) is bit 1 of byte 8.
    table[codePoint >> 3] = static_cast<uint8_t>(table[codePoint >> 3] | (1u << (codePoint & 7)));
}

// Both ends are included.
static constexpr void setRange(TurtleSyntax::BitTable& table, uint32_t first, uint32_t last) {
    for (uint32_t codePoint = first; codePoint <= last; ++codePoint)
        setBit(table, codePoint);
}

// The cast keeps a char with its top bit set from becoming a huge index where char is signed.
static constexpr void setCharacters(TurtleSyntax::BitTable& table, const char* characters) {
    for (; *characters != 0; ++characters)
        setBit(table, static_cast<unsigned char>(*characters));
}

static constexpr TurtleSyntax::ByteTable buildIRIREF() {
    TurtleSyntax::ByteTable table{};
    // Starting at 0x21 leaves out the control characters and the space. Bytes from 0x80 on stay
    // in, so UTF-8 sequences pass byte by byte without being decoded.
    for (size_t byte = 0x21; byte <= 0xFF; ++byte)
        table[byte] = 1;
    // Must follow the fill above, which would otherwise set these again.
    for (const char* excluded = "<>\"{}|^`\\"; *excluded != 0; ++excluded)
        table[static_cast<unsigned char>(*excluded)] = 0;
    return table;
}

static constexpr TurtleSyntax::ByteTable buildPN_LOCAL_ESC() {
    TurtleSyntax::ByteTable table{};
    for (const char* member = "_~.-!$&'()*+,;=/?#@%"; *member != 0; ++member)
        table[static_cast<unsigned char>(*member)] = 1;
    return table;
}

static constexpr TurtleSyntax::BitTable buildPN_CHARS_BASE() {
    TurtleSyntax::BitTable table{};
    setRange(table, 'A', 'Z');
    setRange(table, 'a', 'z');
    // The gaps around 0xD8 to 0xF6 leave out the multiplication sign (0xD7) and the division sign
    // (0xF7).
    setRange(table, 0xC0, 0xD6);
    setRange(table, 0xD8, 0xF6);
    setRange(table, 0xF8, 0x2FF);
    setRange(table, 0x370, 0x37D);
    setRange(table, 0x37F, 0x1FFF);
    setRange(table, 0x200C, 0x200D);
    setRange(table, 0x2070, 0x218F);
    setRange(table, 0x2C00, 0x2FEF);
    // Ends just before the surrogates, which start at 0xD800.
    setRange(table, 0x3001, 0xD7FF);
    setRange(table, 0xF900, 0xFDCF);
    setRange(table, 0xFDF0, 0xFFFD);
    return table;
}

static constexpr TurtleSyntax::BitTable buildPN_CHARS_U_NUM() {
    TurtleSyntax::BitTable table = buildPN_CHARS_BASE();
    setCharacters(table, "_0123456789");
    return table;
}

// PN_CHARS and PN_CHARS_VAR2 share all additions but '-'.
static constexpr TurtleSyntax::BitTable buildNameCharacters(bool withHyphen) {
    TurtleSyntax::BitTable table = buildPN_CHARS_U_NUM();
    // Without the hyphen, ?a-b reads as the variable a followed by a minus.
    if (withHyphen)
        setBit(table, '-');
    setBit(table, 0xB7);
    setRange(table, 0x300, 0x36F);
    setRange(table, 0x203F, 0x2040);
    return table;
}

// The table is passed by value, so the colon goes into a copy.
static constexpr TurtleSyntax::BitTable withColon(TurtleSyntax::BitTable table) {
    setBit(table, ':');
    return table;
}

constinit const TurtleSyntax::ByteTable TurtleSyntax::IRIREF = buildIRIREF();

constinit const TurtleSyntax::ByteTable TurtleSyntax::PN_LOCAL_ESC = buildPN_LOCAL_ESC();

constinit const TurtleSyntax::BitTable TurtleSyntax::PN_CHARS_BASE = buildPN_CHARS_BASE();

constinit const TurtleSyntax::BitTable TurtleSyntax::PN_CHARS_U_NUM = buildPN_CHARS_U_NUM();

constinit const TurtleSyntax::BitTable TurtleSyntax::PN_CHARS_U_NUM_COLON = withColon(buildPN_CHARS_U_NUM());

constinit const TurtleSyntax::BitTable TurtleSyntax::PN_CHARS = buildNameCharacters(true);

constinit const TurtleSyntax::BitTable TurtleSyntax::PN_CHARS_COLON = withColon(buildNameCharacters(true));

constinit const TurtleSyntax::BitTable TurtleSyntax::PN_CHARS_VAR2 = buildNameCharacters(false);
