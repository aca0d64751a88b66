#ifndef ZARVO_UTIL_LACKINGFUNCTIONS_H
#define ZARVO_UTIL_LACKINGFUNCTIONS_H

// The functions of SPARQL 1.1 that no builtin implements (the README lists
// them). The SPARQL parser refuses each where it is called, with its line
// and column ("Line 1, column 20: REPLACE is not supported."), as it refuses
// LIMIT, however it is named: by its name as a word, by an IRI whose text
// is the name (the registry of builtins takes a function IRI's text as the
// name, so <REGEX> and :regex under PREFIX : <> name it too), or by the IRI
// of the XPath function it is defined by (fn:matches, fn:replace). The
// registry of builtins names them in the same words when a rule that calls
// one is compiled. Rule texts are read as written, so that a store that
// holds such a rule still loads, and 'import -' of its file still removes
// it. Stateless.

#include <cstddef>
#include <string_view>

// The name of the function, in upper case, when the word names one of
// them, whatever its case (SPARQL's keywords are read so), or is the IRI of
// the XPath function of one; null otherwise.
inline const char* findLackingFunction(std::string_view word) noexcept {
    static const struct {
        const char* m_iri;
        const char* m_name;
    } s_xpathFunctions[] = {
        { "http://www.w3.org/2005/xpath-functions#matches", "REGEX" },
        { "http://www.w3.org/2005/xpath-functions#replace", "REPLACE" }
    };
    for (const auto& xpathFunction : s_xpathFunctions)
        if (word == xpathFunction.m_iri)
            return xpathFunction.m_name;
    static const char* const s_lackingFunctions[] = {
        "REGEX", "REPLACE", "URI", "BNODE", "RAND", "NOW", "UUID", "STRUUID", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"
    };
    for (const char* const name : s_lackingFunctions) {
        const std::string_view nameView(name);
        if (nameView.size() != word.size())
            continue;
        size_t index = 0;
        for (; index < word.size(); ++index) {
            char c = word[index];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != nameView[index])
                break;
        }
        if (index == word.size())
            return name;
    }
    return nullptr;
}

#endif // ZARVO_UTIL_LACKINGFUNCTIONS_H
