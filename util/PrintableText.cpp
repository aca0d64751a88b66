/*
 * Turns text into one printable line with a single loop, escape, which reads a character at a time
 * and hands each resulting piece to a sink. The sinks append to a string, write to a stream or add
 * up lengths, so the measured length equals what appending the same text adds. Only printableText
 * passes on a limit and reports the rest.
 */
#include "util/PrintableText.h"

#include <cstdint>
#include <cstdio>
#include <ostream>

#include "util/RDFStoreException.h"
#include "util/UTF8.h"

namespace {

    // Escapes the text as the header says, handing each piece of the result
    // to the sink; returns the position up to which it was read.
    template<class Sink>
    size_t escape(std::string_view text, size_t maximumBytes, Sink&& sink) {
        size_t position = 0;
        // The limit is tested only where a character starts, so none is split: with a limit of
        // 1000, a four-byte character at 999 is read whole and the position ends at 1003.
        while (position < text.size() && position < maximumBytes) {
            const char character = text[position];
            uint32_t codePoint;
            const size_t length = decodeUTF8Character(text, position, codePoint);
            char escaped[8];
            if (length == 0) {
                // Going through uint8_t keeps a negative char from being widened with its sign, so
                // byte 0xFF gives \xFF.
                std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(character)));
                sink(std::string_view(escaped));
                ++position;
                continue;
            }
            switch (codePoint) {
            case '\\':
                sink(std::string_view("\\\\"));
                break;
            case '\n':
                sink(std::string_view("\\n"));
                break;
            case '\r':
                sink(std::string_view("\\r"));
                break;
            case '\t':
                sink(std::string_view("\\t"));
                break;
            default:
                if (codePoint < 0x20 || codePoint == 0x7F) {
                    std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned>(codePoint));
                    sink(std::string_view(escaped));
                }
                else if (0x80 <= codePoint && codePoint <= 0x9F) {
                    std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(codePoint));
                    sink(std::string_view(escaped));
                }
                else
                    sink(text.substr(position, length));
                break;
            }
            position += length;
        }
        return position;
    }

}

std::string printableText(std::string_view text, size_t maximumBytes) {
    std::string output;
    const size_t position = escape(text, maximumBytes, [&output](std::string_view piece) { output.append(piece); });
    // The count is of unread input bytes, not of escaped ones: 1005 plain letters cut at 1000 end
    // in "... (5 more bytes)".
    if (position < text.size())
        output += buildMessage("... (", text.size() - position, " more bytes)");
    return output;
}

void writePrintableText(std::ostream& output, std::string_view text) {
    (void)escape(text, std::string_view::npos, [&output](std::string_view piece) { output.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
}

void appendPrintableText(std::string& output, std::string_view text) {
    (void)escape(text, std::string_view::npos, [&output](std::string_view piece) { output.append(piece); });
}

size_t getPrintableLength(std::string_view text) noexcept {
    size_t length = 0;
    (void)escape(text, std::string_view::npos, [&length](std::string_view piece) noexcept { length += piece.size(); });
    return length;
}

std::string quotedInput(std::string_view text) {
    if (text.size() <= MAXIMUM_QUOTED_INPUT)
        return std::string(text);
    return printableText(text, MAXIMUM_QUOTED_INPUT);
}
