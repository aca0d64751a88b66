/*
 * Builds document names and shared blank node labels, and recognises the shared form again. The
 * recogniser tests the character layout by hand and never consults the generators, so a change to
 * the token's length, its alphabet or the separators must be made on both sides.
 */
#include "formats/BlankNodeLabels.h"

#include <atomic>
#include <chrono>
#include <random>

static std::string createProcessToken() {
    std::random_device randomDevice;
    uint64_t value = (static_cast<uint64_t>(randomDevice()) << 32) ^ randomDevice();
    value ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    static const char HEX_DIGITS[] = "0123456789abcdef";
    std::string token;
    // Takes the low 48 bits, lowest digit first, so a value ending in 0x1a gives a token starting
    // "a1". The length is fixed because 'd' is itself a hex digit and could not mark the token's
    // end.
    for (int digit = 0; digit < 12; ++digit) {
        token.push_back(HEX_DIGITS[value & 0xF]);
        value >>= 4;
    }
    return token;
}

std::string createDocumentName() {
    static const std::string s_processToken = createProcessToken();
    static std::atomic<uint64_t> s_nextDocumentNumber(1);
    const uint64_t documentNumber = s_nextDocumentNumber.fetch_add(1, std::memory_order_relaxed);
    return "b" + s_processToken + "d" + std::to_string(documentNumber);
}

std::string makeSharedBlankNodeLabel(const std::string& documentName, uint64_t number) {
    return documentName + "s" + std::to_string(number);
}

static bool isHexDigit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

static bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool isSharedBlankNodeLabel(const char* label, size_t labelLength) noexcept {
    const char* const end = label + labelLength;
    const char* position = label;
    // The shortest form has 1 + 12 + 1 + 1 + 1 + 1 = 17 characters, so the first 14 are read
    // without testing against end.
    if (labelLength < 17 || *position++ != 'b')
        return false;
    for (int digit = 0; digit < 12; ++digit)
        if (!isHexDigit(*position++))
            return false;
    if (*position++ != 'd')
        return false;
    // The document's number, then "s" and the node's number.
    const char* const documentNumber = position;
    while (position != end && isDigit(*position))
        ++position;
    if (position == documentNumber || position == end || *position++ != 's' || position == end)
        return false;
    while (position != end)
        if (!isDigit(*position++))
            return false;
    return true;
}
