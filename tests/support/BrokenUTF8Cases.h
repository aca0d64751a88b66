#ifndef ZARVO_TESTS_SUPPORT_BROKENUTF8CASES_H
#define ZARVO_TESTS_SUPPORT_BROKENUTF8CASES_H

// The one table of bytes that are no UTF-8, for the tests of every reader
// that takes them (util/UTF8.h): the tokenizer, the importers, the query
// reader and the helper for bytes decoded elsewhere.

#include <cstdint>
#include <string>
#include <vector>

// Bytes that are no UTF-8, each with what it reads as: every byte of a
// broken sequence is the Latin-1 character of its value, in UTF-8.
struct BrokenUTF8Case {
    const char* what;
    std::string bytes;
    std::string read;
};

inline const std::vector<BrokenUTF8Case>& getBrokenUTF8Cases() {
    static const std::vector<BrokenUTF8Case> s_cases = {
        { "a lone continuation byte", "\x80", "\xC2\x80" },
        { "continuation bytes only", "\xBF\x80\xA9", "\xC2\xBF\xC2\x80\xC2\xA9" },
        { "a two-byte lead alone", "\xC3", "\xC3\x83" },
        { "a two-byte lead before ASCII", "\xC3" "a", "\xC3\x83" "a" },
        { "a three-byte sequence cut after its second byte", "\xE2\x82" "a", "\xC3\xA2\xC2\x82" "a" },
        { "a four-byte sequence cut after its second byte", "\xF0\x9F", "\xC3\xB0\xC2\x9F" },
        { "a four-byte sequence cut after its third byte", "\xF0\x9F\x98" "a", "\xC3\xB0\xC2\x9F\xC2\x98" "a" },
        { "a lead before a lead", "\xE9\xE8", "\xC3\xA9\xC3\xA8" },
        { "Latin-1 text", "M\xFC\xDFig", "M\xC3\xBC\xC3\x9Fig" },
        { "Latin-1 letters before a byte that no lead takes", "a\xFF\xFE" "b", "a\xC3\xBF\xC3\xBE" "b" },
        { "the overlong form C0 AF", "\xC0\xAF", "\xC3\x80\xC2\xAF" },
        { "an overlong three-byte form", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF" },
        { "an overlong four-byte form", "\xF0\x8F\xBF\xBF", "\xC3\xB0\xC2\x8F\xC2\xBF\xC2\xBF" },
        { "an encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80" },
        { "a code point beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80" },
        { "the bytes F5 to FF", "\xF5\xF8\xFB\xFE\xFF", "\xC3\xB5\xC3\xB8\xC3\xBB\xC3\xBE\xC3\xBF" },
        { "a broken sequence before a valid one", "\xE1\x80\xC3\xA9", "\xC3\xA1\xC2\x80\xC3\xA9" },
        { "valid sequences of two to four bytes, the last ones of Unicode among them", "\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
          "\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF" },
    };
    return s_cases;
}

// The characters of UTF-8 text.
inline uint64_t countUTF8Characters(const std::string& text) {
    uint64_t characters = 0;
    for (const char c : text)
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80)
            ++characters;
    return characters;
}

#endif // ZARVO_TESTS_SUPPORT_BROKENUTF8CASES_H
