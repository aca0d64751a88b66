#include "shell/endpoint/SPARQLProtocol.h"

#include <cstdlib>

#include "shell/endpoint/HTTPConnection.h"

const ResultFormatName RESULT_FORMAT_NAMES[4] = {
    { "xml", "application/sparql-results+xml", nullptr },
    { "json", "application/sparql-results+json", "application/json" },
    { "csv", "text/csv", nullptr },
    { "tsv", "text/tab-separated-values", nullptr }
};

namespace {

    constexpr size_t NUMBER_OF_FORMATS = sizeof(RESULT_FORMAT_NAMES) / sizeof(RESULT_FORMAT_NAMES[0]);

    // Decodes one name or value; false at a bad escape.
    bool decodeFormText(std::string_view encoded, std::string& decoded) {
        decoded.clear();
        decoded.reserve(encoded.size());
        for (size_t position = 0; position < encoded.size(); ++position) {
            const char character = encoded[position];
            if (character == '+')
                decoded.push_back(' ');
            else if (character == '%') {
                if (position + 2 >= encoded.size())
                    return false;
                const int high = getHexadecimalDigitValue(encoded[position + 1]);
                const int low = getHexadecimalDigitValue(encoded[position + 2]);
                if (high < 0 || low < 0)
                    return false;
                decoded.push_back(static_cast<char>(high * 16 + low));
                position += 2;
            }
            else
                decoded.push_back(character);
        }
        return true;
    }

    // The index of the format that the output value names, or
    // NUMBER_OF_FORMATS.
    size_t findNamedFormat(const std::string& value) {
        for (size_t index = 0; index < NUMBER_OF_FORMATS; ++index)
            if (value == RESULT_FORMAT_NAMES[index].m_shortName)
                return index;
        const std::string mediaType = getMediaType(value);
        for (size_t index = 0; index < NUMBER_OF_FORMATS; ++index)
            if (mediaType == RESULT_FORMAT_NAMES[index].m_mediaType || (RESULT_FORMAT_NAMES[index].m_otherMediaType != nullptr && mediaType == RESULT_FORMAT_NAMES[index].m_otherMediaType))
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

    std::vector<MediaRange> parseAccept(std::string_view accept) {
        std::vector<MediaRange> ranges;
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
            ranges.push_back(std::move(range));
        }
        return ranges;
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

bool decodeFormParameters(std::string_view encodedText, FormParameters& parameters) {
    std::string name;
    std::string value;
    while (!encodedText.empty()) {
        const size_t ampersand = encodedText.find('&');
        const std::string_view pair = encodedText.substr(0, ampersand);
        encodedText = ampersand == std::string_view::npos ? std::string_view() : encodedText.substr(ampersand + 1);
        if (pair.empty())
            continue;
        const size_t equals = pair.find('=');
        if (!decodeFormText(pair.substr(0, equals), name))
            return false;
        if (!decodeFormText(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), value))
            return false;
        parameters.emplace_back(name, value);
    }
    return true;
}

std::vector<std::string> getFormatParameterValues(const FormParameters& parameters) {
    std::vector<std::string> values;
    for (const auto& parameter : parameters)
        if (parameter.first == "output" || parameter.first == "format")
            values.push_back(parameter.second);
    return values;
}

std::string getMediaType(std::string_view contentType) {
    return toLowerCaseASCII(trimHTTPBlanks(contentType.substr(0, contentType.find(';'))));
}

ResultFormatChoice chooseResultFormat(const std::vector<std::string>& outputValues, const std::string* acceptHeader) {
    const std::string* firstValue = nullptr;
    for (const std::string& value : outputValues) {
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
    const std::vector<MediaRange> ranges = parseAccept(*acceptHeader);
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
        return ResultFormatChoice{ ResultFormatChoice::NOT_ACCEPTABLE, std::string() };
    return ResultFormatChoice{ ResultFormatChoice::FORMAT_CHOSEN, RESULT_FORMAT_NAMES[bestFormat].m_shortName };
}
