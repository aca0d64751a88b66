#include "shell/endpoint/SPARQLProtocol.h"

#include <cstdlib>

#include "util/UTF8.h"

#include "shell/endpoint/HTTPConnection.h"

const ResultFormatName RESULT_FORMAT_NAMES[4] = {
    { "xml", "application/sparql-results+xml", nullptr },
    { "json", "application/sparql-results+json", "application/json" },
    { "csv", "text/csv", nullptr },
    { "tsv", "text/tab-separated-values", nullptr }
};

namespace {

    constexpr size_t NUMBER_OF_FORMATS = sizeof(RESULT_FORMAT_NAMES) / sizeof(RESULT_FORMAT_NAMES[0]);

    // The byte that the form-encoded text holds at the position, which
    // moves past it: '+' is a blank and "%hh" the byte hh. -1, the position
    // unchanged, at a '%' without two hexadecimal digits.
    int decodeFormByte(std::string_view encoded, size_t& position) noexcept {
        const char character = encoded[position];
        if (character == '+') {
            ++position;
            return ' ';
        }
        if (character != '%') {
            ++position;
            return static_cast<uint8_t>(character);
        }
        if (encoded.size() - position < 3)
            return -1;
        const int high = getHexadecimalDigitValue(encoded[position + 1]);
        const int low = getHexadecimalDigitValue(encoded[position + 2]);
        if (high < 0 || low < 0)
            return -1;
        position += 3;
        return high * 16 + low;
    }

    // The byte read as the Latin-1 character of its value, in UTF-8: the
    // reading of a byte that is not part of a UTF-8 sequence.
    [[nodiscard]] bool appendLatin1Character(uint8_t byte, RequestBuffer& text) noexcept {
        const char encoded[2] = { static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F)) };
        return text.append(encoded, 2);
    }

    // The index of the format that the output value names, or
    // NUMBER_OF_FORMATS.
    size_t findNamedFormat(std::string_view value) {
        for (size_t index = 0; index < NUMBER_OF_FORMATS; ++index)
            if (value == RESULT_FORMAT_NAMES[index].m_shortName)
                return index;
        // The media type before any parameters, compared without a copy:
        // a value may be as long as a request.
        const std::string_view mediaType = trimHTTPBlanks(value.substr(0, value.find(';')));
        for (size_t index = 0; index < NUMBER_OF_FORMATS; ++index)
            if (equalsIgnoringASCIICase(mediaType, RESULT_FORMAT_NAMES[index].m_mediaType) || (RESULT_FORMAT_NAMES[index].m_otherMediaType != nullptr && equalsIgnoringASCIICase(mediaType, RESULT_FORMAT_NAMES[index].m_otherMediaType)))
                return index;
        return NUMBER_OF_FORMATS;
    }

    // One media range of an Accept header.
    struct MediaRange {
        std::string m_type;         // lower case; "*" for any
        std::string m_subtype;      // lower case; "*" for any
        double m_quality;
    };

    // The quality parameter's value; 1 when absent, -1 when malformed.
    double parseQuality(std::string_view parameters) {
        while (!parameters.empty()) {
            const size_t separator = parameters.find(';');
            const std::string_view parameter = trimHTTPBlanks(parameters.substr(0, separator));
            parameters = separator == std::string_view::npos ? std::string_view() : parameters.substr(separator + 1);
            const size_t equals = parameter.find('=');
            if (equals == std::string_view::npos || toLowerCaseASCII(trimHTTPBlanks(parameter.substr(0, equals))) != "q")
                continue;
            const std::string value(trimHTTPBlanks(parameter.substr(equals + 1)));
            // At most three decimals after "0." or "1.", as the HTTP grammar has it.
            if (value.empty() || value.size() > 5 || (value[0] != '0' && value[0] != '1'))
                return -1;
            char* end = nullptr;
            const double quality = std::strtod(value.c_str(), &end);
            if (*end != '\0' || quality < 0 || quality > 1)
                return -1;
            return quality;
        }
        return 1;
    }

    // The media ranges of the header; false when it has more than the
    // maximum, which are not built.
    bool parseAccept(std::string_view accept, size_t maximumNumberOfRanges, std::vector<MediaRange>& ranges) {
        while (!accept.empty()) {
            const size_t comma = accept.find(',');
            const std::string_view element = trimHTTPBlanks(accept.substr(0, comma));
            accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
            if (element.empty())
                continue;
            const size_t semicolon = element.find(';');
            const std::string_view mediaRange = trimHTTPBlanks(element.substr(0, semicolon));
            const size_t slash = mediaRange.find('/');
            if (slash == std::string_view::npos)
                continue;
            MediaRange range{ toLowerCaseASCII(trimHTTPBlanks(mediaRange.substr(0, slash))), toLowerCaseASCII(trimHTTPBlanks(mediaRange.substr(slash + 1))), 1 };
            // "*/sub" is not a range; malformed ranges are passed over.
            if (range.m_type.empty() || range.m_subtype.empty() || (range.m_type == "*" && range.m_subtype != "*"))
                continue;
            range.m_quality = semicolon == std::string_view::npos ? 1 : parseQuality(element.substr(semicolon + 1));
            if (range.m_quality < 0)
                continue;
            if (ranges.size() == maximumNumberOfRanges)
                return false;
            ranges.push_back(std::move(range));
        }
        return true;
    }

}

namespace {

    // The quality that the ranges give the media type: that of the most
    // specific range that matches it, the first among equally specific
    // ones, whose index is rangeIndex; 0 when none matches.
    double rateMediaType(const std::vector<MediaRange>& ranges, std::string_view mediaType, size_t& rangeIndex) {
        const size_t slash = mediaType.find('/');
        const std::string_view type = mediaType.substr(0, slash);
        const std::string_view subtype = mediaType.substr(slash + 1);
        int bestSpecificity = -1;
        double quality = 0;
        rangeIndex = 0;
        for (size_t index = 0; index < ranges.size(); ++index) {
            const MediaRange& range = ranges[index];
            int specificity;
            if (range.m_type == type && range.m_subtype == subtype)
                specificity = 2;
            else if (range.m_type == type && range.m_subtype == "*")
                specificity = 1;
            else if (range.m_type == "*")
                specificity = 0;
            else
                continue;
            if (specificity > bestSpecificity) {
                bestSpecificity = specificity;
                quality = range.m_quality;
                rangeIndex = index;
            }
        }
        return quality;
    }

}

FormParameters::FormParameters(MemoryManager& memoryManager, size_t maximumNumberOfParameters) noexcept :
    m_text(memoryManager),
    m_parameters(),
    m_maximumNumberOfParameters(maximumNumberOfParameters)
{
}

FormParameters::Outcome FormParameters::decodePart(std::string_view encoded, Part& part) noexcept {
    part.m_start = m_text.getSize();
    for (size_t position = 0; position < encoded.size();) {
        size_t next = position;
        const int lead = decodeFormByte(encoded, next);
        if (lead < 0)
            return Outcome::BAD_ENCODING;
        if (lead < 0x80) {
            if (!m_text.append(static_cast<char>(lead)))
                return Outcome::MEMORY_EXHAUSTED;
            position = next;
            continue;
        }
        // The bytes that may make a UTF-8 sequence with the lead, as far as
        // they decode; a bad escape among them is met when it is reached.
        char sequence[4] = { static_cast<char>(lead), 0, 0, 0 };
        size_t sequenceEnds[4] = { next, 0, 0, 0 };
        size_t length = 1;
        for (size_t after = next; length < 4 && after < encoded.size(); ++length) {
            const int byte = decodeFormByte(encoded, after);
            if (byte < 0)
                break;
            sequence[length] = static_cast<char>(byte);
            sequenceEnds[length] = after;
        }
        // The one rule of every reader: a broken sequence's first byte is a
        // character of its own, and the bytes after it are read afresh.
        uint32_t codePoint = 0;
        const size_t characterLength = readLenientUTF8Character(std::string_view(sequence, length), 0, codePoint);
        if (characterLength > 1) {
            if (!m_text.append(sequence, characterLength))
                return Outcome::MEMORY_EXHAUSTED;
        }
        else if (!appendLatin1Character(static_cast<uint8_t>(lead), m_text))
            return Outcome::MEMORY_EXHAUSTED;
        position = sequenceEnds[characterLength - 1];
    }
    part.m_length = m_text.getSize() - part.m_start;
    return Outcome::DECODED;
}

FormParameters::Outcome FormParameters::decode(std::initializer_list<std::string_view> encodedTexts) {
    // Each encoded byte decodes to at most two bytes.
    size_t encodedLength = 0;
    for (const std::string_view encodedText : encodedTexts)
        encodedLength += encodedText.size();
    if (encodedLength != 0 && !m_text.reserve(2 * encodedLength))
        return Outcome::MEMORY_EXHAUSTED;
    for (std::string_view encodedText : encodedTexts)
        while (!encodedText.empty()) {
            const size_t ampersand = encodedText.find('&');
            const std::string_view pair = encodedText.substr(0, ampersand);
            encodedText = ampersand == std::string_view::npos ? std::string_view() : encodedText.substr(ampersand + 1);
            if (pair.empty())
                continue;
            if (m_parameters.size() == m_maximumNumberOfParameters)
                return Outcome::TOO_MANY_PARAMETERS;
            const size_t equals = pair.find('=');
            Parameter parameter{};
            Outcome outcome = decodePart(pair.substr(0, equals), parameter.m_name);
            if (outcome == Outcome::DECODED)
                outcome = decodePart(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), parameter.m_value);
            if (outcome != Outcome::DECODED)
                return outcome;
            m_parameters.push_back(parameter);
        }
    return Outcome::DECODED;
}

std::string_view FormParameters::getFirstValue(std::string_view name) const noexcept {
    for (const Parameter& parameter : m_parameters)
        if (getPart(parameter.m_name) == name)
            return getPart(parameter.m_value);
    return std::string_view();
}

size_t FormParameters::getNumberOfValues(std::string_view name) const noexcept {
    size_t count = 0;
    for (const Parameter& parameter : m_parameters)
        if (getPart(parameter.m_name) == name)
            ++count;
    return count;
}

std::vector<std::string_view> FormParameters::getFormatParameterValues() const {
    std::vector<std::string_view> values;
    for (const Parameter& parameter : m_parameters) {
        const std::string_view name = getPart(parameter.m_name);
        if (name == "output" || name == "format")
            values.push_back(getPart(parameter.m_value));
    }
    return values;
}

std::string getMediaType(std::string_view contentType) {
    return toLowerCaseASCII(trimHTTPBlanks(contentType.substr(0, contentType.find(';'))));
}

ResultFormatChoice chooseResultFormat(const std::vector<std::string_view>& outputValues, const std::string* acceptHeader, size_t maximumNumberOfMediaRanges) {
    const std::string_view* firstValue = nullptr;
    for (const std::string_view& value : outputValues) {
        if (value.empty())
            continue;
        if (firstValue == nullptr)
            firstValue = &value;
        const size_t index = findNamedFormat(value);
        if (index != NUMBER_OF_FORMATS)
            return ResultFormatChoice{ ResultFormatChoice::FORMAT_CHOSEN, RESULT_FORMAT_NAMES[index].m_shortName };
    }
    if (firstValue != nullptr)
        return ResultFormatChoice{ ResultFormatChoice::FORMAT_NOT_NAMED, *firstValue };
    if (acceptHeader == nullptr || trimHTTPBlanks(*acceptHeader).empty())
        return ResultFormatChoice{ ResultFormatChoice::FORMAT_CHOSEN, RESULT_FORMAT_NAMES[0].m_shortName };
    std::vector<MediaRange> ranges;
    if (!parseAccept(*acceptHeader, maximumNumberOfMediaRanges, ranges))
        return ResultFormatChoice{ ResultFormatChoice::TOO_MANY_MEDIA_RANGES, std::string_view() };
    size_t bestFormat = NUMBER_OF_FORMATS;
    double bestQuality = 0;
    size_t bestRangeIndex = 0;
    for (size_t formatIndex = 0; formatIndex < NUMBER_OF_FORMATS; ++formatIndex) {
        // Of the format's media types, the one that the header rates
        // highest decides.
        double quality = 0;
        size_t rangeIndex = 0;
        for (const char* const mediaTypeName : { RESULT_FORMAT_NAMES[formatIndex].m_mediaType, RESULT_FORMAT_NAMES[formatIndex].m_otherMediaType }) {
            if (mediaTypeName == nullptr)
                continue;
            size_t typeRangeIndex = 0;
            const double typeQuality = rateMediaType(ranges, mediaTypeName, typeRangeIndex);
            if (typeQuality > quality || (typeQuality > 0 && typeQuality == quality && typeRangeIndex < rangeIndex)) {
                quality = typeQuality;
                rangeIndex = typeRangeIndex;
            }
        }
        if (quality > bestQuality || (quality > 0 && quality == bestQuality && rangeIndex < bestRangeIndex)) {
            bestFormat = formatIndex;
            bestQuality = quality;
            bestRangeIndex = rangeIndex;
        }
    }
    if (bestFormat == NUMBER_OF_FORMATS)
        return ResultFormatChoice{ ResultFormatChoice::NOT_ACCEPTABLE, std::string_view() };
    return ResultFormatChoice{ ResultFormatChoice::FORMAT_CHOSEN, RESULT_FORMAT_NAMES[bestFormat].m_shortName };
}
