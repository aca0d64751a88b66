#ifndef ZARVO_SHELL_NUMBERARGUMENTS_H
#define ZARVO_SHELL_NUMBERARGUMENTS_H

// Numbers given to the analysis commands (tramat's reporting interval,
// sample's size and seed) are read as C's atoi reads them, but without its
// undefined overflow: an optional sign and the decimal digits the text
// begins with, taken modulo 2^32 as a signed 32-bit value.

#include <cstdint>
#include <string_view>

inline int32_t parseLeadingInteger32(std::string_view text) noexcept {
    size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    uint32_t value = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position)
        value = value * 10 + static_cast<uint32_t>(text[position] - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

#endif // ZARVO_SHELL_NUMBERARGUMENTS_H
