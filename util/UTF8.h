#ifndef ZARVO_UTIL_UTF8_H
#define ZARVO_UTIL_UTF8_H

// Decoding of UTF-8 text one character at a time, for the checks that test
// names and labels against character classes. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reads the UTF-8 character at position (inside the text). Returns its
// length in bytes (1 to 4) and sets codePoint, or returns 0 for a malformed
// or truncated sequence (stray continuation bytes, overlong forms,
// surrogates, code points above 0x10FFFF).
inline size_t decodeUTF8Character(std::string_view text, size_t position, uint32_t& codePoint) noexcept {
    const uint32_t lead = static_cast<uint8_t>(text[position]);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    }
    else if (lead < 0xF0) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    }
    else if (lead < 0xF8) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    }
    else
        return 0;
    if (text.size() - position < length)
        return 0;
    for (size_t index = 1; index < length; ++index) {
        const uint32_t next = static_cast<uint8_t>(text[position + index]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (0xD800 <= codePoint && codePoint <= 0xDFFF))
        return 0;
    return length;
}

#endif // ZARVO_UTIL_UTF8_H
