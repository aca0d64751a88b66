#ifndef ZARVO_UTIL_UTF8_H
#define ZARVO_UTIL_UTF8_H

// UTF-8, one character at a time: the strict decoding of the checks that
// test names and labels against character classes, and the one rule by
// which every reader of text takes bytes that are not UTF-8. Stateless; any
// thread.
//
// The rule: a valid UTF-8 sequence is one character, and every other byte
// (a continuation byte alone, a lead byte whose sequence is cut short by a
// byte that does not continue it or by the end of the input, the bytes of
// an overlong form such as C0 AF, of an encoded surrogate, of a code point
// beyond U+10FFFF, and the bytes F5 to FF) is one character of its own, the
// Latin-1 character of its value (U+0080 to U+00FF). So no byte is dropped,
// a file written in Latin-1 reads as it was meant, and what is read is
// always UTF-8. The tokenizer (and through it the Turtle, SPARQL and
// Datalog readers, the occurrence files and the shell's command line) reads
// by it; appendLenientUTF8 applies it to bytes that other readers decode
// themselves (such as a request's percent-escapes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// ---- The lenient rule, in steps for readers that meet a sequence byte by
// byte (the tokenizer, whose input comes in blocks)

// The length of the valid sequences that the byte starts: 1 for an ASCII
// byte, 2 to 4 for a lead byte, 0 for a byte that starts none (80 to BF,
// C0, C1, F5 to FF), which reads as its Latin-1 character.
constexpr size_t getUTF8SequenceLength(uint8_t lead) noexcept {
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF5)
        return 4;
    return 0;
}

// Returns true iff the byte continues a valid sequence of the lead at the
// index (1 to the length minus 1). The second byte's range is narrower
// after E0 and F0 (no overlong forms), ED (no surrogates) and F4 (nothing
// beyond U+10FFFF); so a sequence whose bytes all pass is valid.
constexpr bool continuesUTF8Sequence(uint8_t lead, size_t index, uint8_t byte) noexcept {
    if (index == 1) {
        switch (lead) {
        case 0xE0:
            return byte >= 0xA0 && byte <= 0xBF;
        case 0xED:
            return byte >= 0x80 && byte <= 0x9F;
        case 0xF0:
            return byte >= 0x90 && byte <= 0xBF;
        case 0xF4:
            return byte >= 0x80 && byte <= 0x8F;
        default:
            break;
        }
    }
    return (byte & 0xC0) == 0x80;
}

// The code point of a valid sequence of the lead and the bytes after it.
constexpr uint32_t decodeValidUTF8Sequence(uint8_t lead, const uint8_t* following, size_t length) noexcept {
    uint32_t codePoint = lead & (length == 2 ? 0x1F : (length == 3 ? 0x0F : 0x07));
    for (size_t index = 0; index + 1 < length; ++index)
        codePoint = (codePoint << 6) | (following[index] & 0x3F);
    return codePoint;
}

// ---- The lenient rule over whole texts

// Reads the character at the position (inside the text) by the rule: sets
// codePoint and returns the bytes it takes, 1 to 4 (1 for a byte that reads
// as its Latin-1 character).
inline size_t readLenientUTF8Character(std::string_view text, size_t position, uint32_t& codePoint) noexcept {
    const uint8_t lead = static_cast<uint8_t>(text[position]);
    codePoint = lead;
    const size_t length = getUTF8SequenceLength(lead);
    if (length <= 1 || text.size() - position < length)
        return 1;
    const uint8_t* const following = reinterpret_cast<const uint8_t*>(text.data()) + position + 1;
    for (size_t index = 1; index < length; ++index)
        if (!continuesUTF8Sequence(lead, index, following[index - 1]))
            return 1;
    codePoint = decodeValidUTF8Sequence(lead, following, length);
    return length;
}

// Appends the code point (at most U+10FFFF) in UTF-8.
inline void appendUTF8Character(std::string& text, uint32_t codePoint) {
    if (codePoint < 0x80)
        text.push_back(static_cast<char>(codePoint));
    else if (codePoint < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    else if (codePoint < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    else {
        text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Appends the bytes to the text as UTF-8 by the rule: valid sequences as
// they are, every other byte as its Latin-1 character.
inline void appendLenientUTF8(std::string& text, std::string_view bytes) {
    for (size_t position = 0; position < bytes.size();) {
        uint32_t codePoint;
        const size_t length = readLenientUTF8Character(bytes, position, codePoint);
        if (length == 1)
            appendUTF8Character(text, codePoint);
        else
            text.append(bytes.data() + position, length);
        position += length;
    }
}

// The encoding that a text's byte-order mark names when it is one that no
// reader of the system takes (every one reads UTF-8), as a phrase for the
// message that refuses the text ("UTF-16 (little-endian), as its byte order
// mark FF FE says"); null for any other start. UTF-32's little-endian mark
// starts with UTF-16's, so it is tested first. import, exec and the query
// commands refuse such a text with it.
inline const char* getForeignEncodingOfByteOrderMark(std::string_view start) noexcept {
    static const std::pair<std::string_view, const char*> s_byteOrderMarks[] = {
        { std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32 (little-endian), as its byte order mark FF FE 00 00 says" },
        { std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32 (big-endian), as its byte order mark 00 00 FE FF says" },
        { std::string_view("\xFF\xFE", 2), "UTF-16 (little-endian), as its byte order mark FF FE says" },
        { std::string_view("\xFE\xFF", 2), "UTF-16 (big-endian), as its byte order mark FE FF says" },
    };
    for (const auto& [byteOrderMark, encoding] : s_byteOrderMarks)
        if (start.starts_with(byteOrderMark))
            return encoding;
    return nullptr;
}

#endif // ZARVO_UTIL_UTF8_H
