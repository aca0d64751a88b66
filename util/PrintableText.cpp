#include "util/PrintableText.h"

#include <cstdint>
#include <cstdio>

#include "util/RDFStoreException.h"
#include "util/UTF8.h"

static void appendEscape(std::string& output, const char* format, uint32_t value) {
    char escape[8];
    std::snprintf(escape, sizeof(escape), format, static_cast<unsigned>(value));
    output += escape;
}

std::string printableText(std::string_view text, size_t maximumBytes) {
    std::string output;
    size_t position = 0;
    while (position < text.size() && position < maximumBytes) {
        const char character = text[position];
        uint32_t codePoint;
        const size_t length = decodeUTF8Character(text, position, codePoint);
        if (length == 0) {
            appendEscape(output, "\\x%02X", static_cast<uint8_t>(character));
            ++position;
            continue;
        }
        switch (codePoint) {
        case '\\':
            output += "\\\\";
            break;
        case '\n':
            output += "\\n";
            break;
        case '\r':
            output += "\\r";
            break;
        case '\t':
            output += "\\t";
            break;
        default:
            if (codePoint < 0x20 || codePoint == 0x7F)
                appendEscape(output, "\\x%02X", codePoint);
            else if (0x80 <= codePoint && codePoint <= 0x9F)
                appendEscape(output, "\\u%04X", codePoint);
            else
                output.append(text.substr(position, length));
            break;
        }
        position += length;
    }
    if (position < text.size())
        output += buildMessage("... (", text.size() - position, " more bytes)");
    return output;
}

std::string quotedInput(std::string_view text) {
    if (text.size() <= MAXIMUM_QUOTED_INPUT)
        return std::string(text);
    return printableText(text, MAXIMUM_QUOTED_INPUT);
}
