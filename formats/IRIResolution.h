#ifndef ZARVO_FORMATS_IRIRESOLUTION_H
#define ZARVO_FORMATS_IRIRESOLUTION_H

// Relative IRI references of data and the IRIs of the files they come from,
// after RFC 3986: references are split into scheme, authority, path, query
// and fragment by the grammar of its Appendix B and resolved by the
// algorithm of its section 5.2 (with remove_dot_segments of 5.2.4).
// IRIs are handled as byte strings: characters beyond ASCII pass through
// unchanged, and nothing is checked or normalised beyond what resolution
// does. The functions keep no state and may run on any thread.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The characters of a scheme, by byte: 1 for a letter, which may start it,
// 2 for every character that may go on with it.
inline constexpr std::array<unsigned char, 256> IRI_SCHEME_CHARACTERS = [] {
    std::array<unsigned char, 256> classes{};
    for (unsigned c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool goesOn = letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        classes[c] = static_cast<unsigned char>((letter ? 1 : 0) | (goesOn ? 2 : 0));
    }
    return classes;
}();

// The length of the reference's scheme (a letter, then letters, digits,
// '+', '-' or '.', then ':'), without its ':'; 0 when it has none. Inline
// and by table: a reader asks it of every IRI it reads.
inline size_t getIRISchemeLength(std::string_view reference) noexcept {
    // Nearly every IRI of data is an http or https IRI.
    if (reference.size() > 5 && reference.substr(0, 4) == "http") {
        if (reference[4] == ':')
            return 4;
        if (reference[4] == 's' && reference[5] == ':')
            return 5;
    }
    if (reference.empty() || (IRI_SCHEME_CHARACTERS[static_cast<unsigned char>(reference[0])] & 1) == 0)
        return 0;
    for (size_t position = 1; position < reference.size(); ++position) {
        const unsigned char character = static_cast<unsigned char>(reference[position]);
        if ((IRI_SCHEME_CHARACTERS[character] & 2) == 0)
            return character == ':' ? position : 0;
    }
    return 0;
}

// Returns true iff the reference starts with a scheme, that is, is
// absolute.
inline bool hasIRIScheme(std::string_view reference) noexcept {
    return getIRISchemeLength(reference) != 0;
}

// Returns the reference resolved against the base. An empty base, or a
// reference with a scheme, gives the reference exactly as written: absolute
// IRIs are kept, dot segments and all. A base without a scheme is used as
// it stands (its components are merged like those of an absolute base).
std::string resolveIRI(std::string_view baseIRI, std::string_view reference);

// Returns the file IRI of the named file: "file://" and its absolute path
// (relative names taken from the current directory, "." and ".." segments
// removed), with every byte that may not stand in an IRI path, and '%',
// written as %XX.
std::string getFileIRI(const std::string& fileName);

#endif // ZARVO_FORMATS_IRIRESOLUTION_H
