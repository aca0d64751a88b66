#ifndef ZARVO_SHELL_PORTARGUMENTS_H
#define ZARVO_SHELL_PORTARGUMENTS_H

// How the shell reads a TCP port that a user gives (endpoint start, server
// ... set): one rule for every command, a whole number from 0 to 65535
// written in decimal digits. Anything else is refused with one message, so
// that no port is ever taken otherwise than it was written (94837 as 29301,
// modulo 65536, as the resolver would take it). The text is the argument as
// written (takeArgumentText): "0x73C0" is one port that is refused, not the
// port 0 and an address, and a port in double quotes or angle brackets is
// no number. Stateless; shell thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/NumberArguments.h"
#include "util/PrintableText.h"

inline constexpr uint64_t MAXIMUM_PORT_NUMBER = 65535;

// Returns true iff the text is a port by the rule, and then sets the port.
inline bool readPortNumber(std::string_view text, uint16_t& port) noexcept {
    uint64_t value = 0;
    if (readWholeNumber(text, MAXIMUM_PORT_NUMBER, value) != WholeNumberReading::WHOLE_NUMBER)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// "The port number '94837' is not an integer between 0 and 65535.", and
// for "\"8080\"" the same with ", since a number is written without double
// quotes, as in 8080" before the full stop.
inline std::string describeRefusedPortNumber(std::string_view text) {
    return "The port number '" + printableText(text, 100) + "' is not an integer between 0 and 65535" + describeEnclosedNumber(text) + ".";
}

#endif // ZARVO_SHELL_PORTARGUMENTS_H
