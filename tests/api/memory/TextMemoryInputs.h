#ifndef ZARVO_TESTS_API_MEMORY_TEXTMEMORYINPUTS_H
#define ZARVO_TESTS_API_MEMORY_TEXTMEMORYINPUTS_H

// The texts with which the tests of the C interface and of the Java bridge
// squeeze what their parses charge, and the part of a message they compare.

#include <string>

// The first line and the first line of the first cause, without the places
// of the throws.
inline std::string getShortageLines(const std::string& text) {
    std::string shortage;
    size_t lineStart = 0;
    for (int lines = 0; lines < 2 && lineStart < text.size(); ++lines) {
        const size_t lineEnd = text.find('\n', lineStart);
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        shortage += line.substr(0, line.find(" (file: ")) + "\n";
        if (lineEnd == std::string::npos)
            break;
        lineStart = lineEnd + 1;
    }
    return shortage;
}

inline std::string manyPrefixes(int count, const std::string& end) {
    std::string text;
    for (int index = 0; index < count; ++index)
        text += "PREFIX p" + std::to_string(index) + ": <http://x/" + std::to_string(index) + "/>\n";
    return text + end;
}

// The list grows with the text; its values are one value.
inline std::string longINList(int count) {
    std::string text = "SELECT ?s WHERE { ?s ?p ?o FILTER(?o IN (1";
    for (int index = 1; index < count; ++index)
        text += ", 1";
    return text + ")) }";
}

// Rules that copy p<begin> to p<begin + 1> and on up to p<end>: one stratum
// each.
inline std::string chainRules(int begin, int end) {
    std::string rules;
    for (int index = begin; index < end; ++index)
        rules += "[?x, <http://x/p" + std::to_string(index + 1) + ">, ?y] :- [?x, <http://x/p" + std::to_string(index) + ">, ?y] .\n";
    return rules;
}

#endif // ZARVO_TESTS_API_MEMORY_TEXTMEMORYINPUTS_H
