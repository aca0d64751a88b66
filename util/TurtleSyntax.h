#ifndef ZARVO_UTIL_TURTLESYNTAX_H
#define ZARVO_UTIL_TURTLESYNTAX_H

// The character classes of the Turtle grammar, read by the tokenizer and by
// the prefix table. The tables are constant-initialised: they are complete in
// the program image before any start-up code runs, so static initialisers of
// any unit may read them, and any thread may read them without locks. Nothing
// writes them.

#include <array>
#include <cstdint>

class TurtleSyntax {

public:

    // Indexed by a code point below 256; 1 marks a member, 0 a non-member.
    using ByteTable = std::array<uint8_t, 256>;

    // A bit set over the code points 0 to 0xFFFF: the bit for code point c is
    // bit (c mod 8) of byte (c div 8).
    using BitTable = std::array<uint8_t, 8192>;

    // The bytes allowed raw in an IRIREF: 0x21 to 0xFF except '<', '>', '"',
    // '{', '}', '|', '^', '`' and '\'.
    static const ByteTable IRIREF;

    // _ ~ . - ! $ & ' ( ) * + , ; = / ? # @ %
    static const ByteTable PN_LOCAL_ESC;

    static const BitTable PN_CHARS_BASE;

    // PN_CHARS_BASE, '_' and the digits.
    static const BitTable PN_CHARS_U_NUM;

    // PN_CHARS_U_NUM and ':'; the first character of a local name.
    static const BitTable PN_CHARS_U_NUM_COLON;

    // PN_CHARS_U_NUM, '-', U+00B7, U+0300-U+036F and U+203F-U+2040.
    static const BitTable PN_CHARS;

    // PN_CHARS and ':'; the following characters of a local name.
    static const BitTable PN_CHARS_COLON;

    // PN_CHARS without '-'; the characters of a variable name.
    static const BitTable PN_CHARS_VAR2;

    // Returns true iff the code point is in the class of the given PN_ table:
    // the table's bit up to 0xFFFF, every code point of 0x10000-0xEFFFF, and
    // nothing from 0xF0000 up.
    static bool isInPNClass(const BitTable& table, uint32_t codePoint) noexcept {
        if (codePoint <= 0xFFFF)
            return (table[codePoint >> 3] & (1u << (codePoint & 7))) != 0;
        return codePoint <= 0xEFFFF;
    }

    // Returns true iff the code point may stand raw in an IRIREF; every code
    // point from 256 up may.
    static bool isInIRIREF(uint32_t codePoint) noexcept {
        return codePoint >= 256 || IRIREF[codePoint] != 0;
    }

    // Returns true iff the code point is one of the PN_LOCAL_ESC characters.
    static bool isInPN_LOCAL_ESC(uint32_t codePoint) noexcept {
        return codePoint < 256 && PN_LOCAL_ESC[codePoint] != 0;
    }

};

#endif // ZARVO_UTIL_TURTLESYNTAX_H
