/*
 * Resolves references against a base and turns file names into file IRIs. Resolution splits both
 * texts into components, picks each target component from one or the other, and joins the result
 * again. The components are views into the caller's strings, so they are valid only while those
 * live; the target path alone is a string of its own, because merging and dot removal rewrite it.
 * The file part makes a name absolute and escapes it byte by byte.
 */
#include "formats/IRIResolution.h"

#include <filesystem>
#include <system_error>

namespace {

// Plain range tests do not depend on the locale, and a byte from 0x80 up, which may be a negative
// char, is simply no letter.
bool isASCIILetter(char character) noexcept {
    return ('a' <= character && character <= 'z') || ('A' <= character && character <= 'Z');
}

bool isASCIIDigit(char character) noexcept {
    return '0' <= character && character <= '9';
}

// The five components of a reference; a component that is absent differs
// from one that is present and empty.
struct IRIComponents {
    bool m_hasScheme = false;
    std::string_view m_scheme;
    bool m_hasAuthority = false;
    std::string_view m_authority;
    std::string_view m_path;
    bool m_hasQuery = false;
    std::string_view m_query;
    bool m_hasFragment = false;
    std::string_view m_fragment;
};

// Splits as the regular expression of RFC 3986, Appendix B, with a scheme
// only where the scheme grammar allows one.
IRIComponents splitIRI(std::string_view iri) noexcept {
    IRIComponents components;
    size_t position = 0;
    const size_t schemeLength = getIRISchemeLength(iri);
    if (schemeLength != 0) {
        components.m_hasScheme = true;
        components.m_scheme = iri.substr(0, schemeLength);
        position = schemeLength + 1;
    }
    // The position may equal the size here, as after "x:"; compare allows that and finds no match.
    if (iri.compare(position, 2, "//") == 0) {
        // The minimum turns npos, when no delimiter follows, into the end of the text; the
        // searches below do the same.
        const size_t end = std::min(iri.find_first_of("/?#", position + 2), iri.size());
        components.m_hasAuthority = true;
        components.m_authority = iri.substr(position + 2, end - position - 2);
        position = end;
    }
    const size_t pathEnd = std::min(iri.find_first_of("?#", position), iri.size());
    components.m_path = iri.substr(position, pathEnd - position);
    position = pathEnd;
    if (position < iri.size() && iri[position] == '?') {
        // Only '#' ends a query, so "a?b?c" has the query "b?c".
        const size_t end = std::min(iri.find('#', position), iri.size());
        components.m_hasQuery = true;
        components.m_query = iri.substr(position + 1, end - position - 1);
        position = end;
    }
    if (position < iri.size() && iri[position] == '#') {
        components.m_hasFragment = true;
        components.m_fragment = iri.substr(position + 1);
    }
    return components;
}

bool startsWith(const std::string& text, size_t position, const char* prefix) noexcept {
    return text.compare(position, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Compares the whole rest of the text, so "/." matches at the end of a path but not at the start
// of "/.hidden".
bool equalsFrom(const std::string& text, size_t position, const char* value) noexcept {
    return text.compare(position, std::string::npos, value) == 0;
}

// Drops the last segment of the output and the '/' before it, if any.
void dropLastSegment(std::string& output) {
    // "/a/b" becomes "/a", and "/a" becomes empty. An empty output stays empty, so ".." segments
    // above the root have no effect.
    const size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

// remove_dot_segments of RFC 3986, section 5.2.4; the input buffer is the
// path from position on, and a step that replaces a prefix by "/" leaves
// the position on a '/' it writes over the prefix's last character.
std::string removeDotSegments(std::string_view path) {
    // A copy, because the steps for a final "/." or "/.." write into it.
    std::string input(path);
    size_t position = 0;
    std::string output;
    output.reserve(input.size());
    // For "/a/b/../c" the output grows to "/a/b", "/../" cuts it to "/a" and leaves the position
    // on "/c", and the result is "/a/c".
    while (position < input.size()) {
        if (startsWith(input, position, "../"))
            position += 3;
        else if (startsWith(input, position, "./"))
            position += 2;
        else if (startsWith(input, position, "/./"))
            position += 2;
        else if (equalsFrom(input, position, "/.")) {
            position += 1;
            input[position] = '/';
        }
        else if (startsWith(input, position, "/../")) {
            position += 3;
            dropLastSegment(output);
        }
        else if (equalsFrom(input, position, "/..")) {
            // A final ".." still leaves a '/': for "/a/.." the output "/a" is dropped, the last
            // '.' becomes '/', and the next round appends it, giving "/".
            position += 2;
            input[position] = '/';
            dropLastSegment(output);
        }
        else if (equalsFrom(input, position, ".") || equalsFrom(input, position, ".."))
            position = input.size();
        else {
            // The first segment, with its leading '/' if it has one.
            const size_t end = std::min(input.find('/', position + 1), input.size());
            // The search for the end starts one past the position: it would otherwise find the
            // segment's own leading '/', and the loop would make no progress.
            output.append(input, position, end - position);
            position = end;
        }
    }
    return output;
}

// The merge of RFC 3986, section 5.2.3.
std::string mergePaths(const IRIComponents& base, std::string_view referencePath) {
    if (base.m_hasAuthority && base.m_path.empty())
        return "/" + std::string(referencePath);
    const size_t slash = base.m_path.rfind('/');
    // Keeps the base path up to and including its last '/': "/x/y" and "z" give "/x/z". A base
    // path without '/' contributes nothing.
    std::string merged(slash == std::string_view::npos ? std::string_view() : base.m_path.substr(0, slash + 1));
    merged.append(referencePath);
    return merged;
}

// The recomposition of RFC 3986, section 5.3.
std::string composeIRI(const IRIComponents& components, const std::string& path) {
    std::string iri;
    // The 5 covers the delimiters: ':', the two characters of "//", '?' and '#'.
    iri.reserve(components.m_scheme.size() + components.m_authority.size() + path.size() + components.m_query.size() + components.m_fragment.size() + 5);
    if (components.m_hasScheme) {
        iri.append(components.m_scheme);
        iri.push_back(':');
    }
    if (components.m_hasAuthority) {
        iri.append("//");
        iri.append(components.m_authority);
    }
    iri.append(path);
    if (components.m_hasQuery) {
        iri.push_back('?');
        iri.append(components.m_query);
    }
    if (components.m_hasFragment) {
        iri.push_back('#');
        iri.append(components.m_fragment);
    }
    return iri;
}

// Returns true iff the byte may stand unescaped in the path of a file IRI:
// unreserved and sub-delimiter characters, ':', '@', '/' and every byte of
// a multi-byte UTF-8 character.
bool isFileIRIPathByte(unsigned char byte) noexcept {
    if (byte >= 0x80 || isASCIILetter(static_cast<char>(byte)) || isASCIIDigit(static_cast<char>(byte)))
        return true;
    switch (byte) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
        return true;
    // Among these are '?' and '#', which would end the path, and '%', which would read as the
    // start of an escape.
    default:
        return false;
    }
}

}

std::string resolveIRI(std::string_view baseIRI, std::string_view reference) {
    // A reference with a scheme returns here, so below the scheme comes from the base in every
    // case.
    if (baseIRI.empty() || hasIRIScheme(reference))
        return std::string(reference);
    const IRIComponents base = splitIRI(baseIRI);
    const IRIComponents relative = splitIRI(reference);
    IRIComponents target;
    std::string path;
    target.m_hasScheme = base.m_hasScheme;
    target.m_scheme = base.m_scheme;
    if (relative.m_hasAuthority) {
        target.m_hasAuthority = true;
        target.m_authority = relative.m_authority;
        path = removeDotSegments(relative.m_path);
        target.m_hasQuery = relative.m_hasQuery;
        target.m_query = relative.m_query;
    }
    else {
        if (relative.m_path.empty()) {
            path = base.m_path;
            if (relative.m_hasQuery) {
                target.m_hasQuery = true;
                target.m_query = relative.m_query;
            }
            else {
                target.m_hasQuery = base.m_hasQuery;
                target.m_query = base.m_query;
            }
        }
        else {
            // Reading the first character is valid because the path is not empty here. With the
            // base above, "../g" merges to "/b/../g" and is reduced to "/g".
            path = removeDotSegments(relative.m_path[0] == '/' ? std::string(relative.m_path) : mergePaths(base, relative.m_path));
            target.m_hasQuery = relative.m_hasQuery;
            target.m_query = relative.m_query;
        }
        target.m_hasAuthority = base.m_hasAuthority;
        target.m_authority = base.m_authority;
    }
    // The base's fragment is never inherited, even by an empty reference.
    target.m_hasFragment = relative.m_hasFragment;
    target.m_fragment = relative.m_fragment;
    return composeIRI(target, path);
}

std::string getFileIRI(const std::string& fileName) {
    std::error_code error;
    // This overload reports failure through the error code instead of throwing. The normalisation
    // below works on the text alone, so the file need not exist and symbolic links are not
    // followed.
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(fileName), error);
    // Without a current directory the name stands as it is given.
    const std::string pathText = error ? fileName : path.lexically_normal().string();
    static const char HEXADECIMAL_DIGITS[] = "0123456789ABCDEF";
    std::string iri("file://");
    iri.reserve(iri.size() + pathText.size());
    for (const char character : pathText) {
        // Unsigned, so that the shift below gives an index from 0 to 15; a negative char would
        // index outside the digits.
        const unsigned char byte = static_cast<unsigned char>(character);
        if (isFileIRIPathByte(byte))
            iri.push_back(character);
        else {
            iri.push_back('%');
            // High half first: a space, 0x20, becomes "%20", and a '%' in the name, 0x25, becomes
            // "%25".
            iri.push_back(HEXADECIMAL_DIGITS[byte >> 4]);
            iri.push_back(HEXADECIMAL_DIGITS[byte & 0x0F]);
        }
    }
    return iri;
}
