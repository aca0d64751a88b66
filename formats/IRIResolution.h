#ifndef ZARVO_FORMATS_IRIRESOLUTION_H
#define ZARVO_FORMATS_IRIRESOLUTION_H

// Relative IRI references of data and the IRIs of the files they come from,
// after RFC 3986: references are split into scheme, authority, path, query
// and fragment by the grammar of its Appendix B and resolved by the
// algorithm of its section 5.2 (with remove_dot_segments of 5.2.4).
// IRIs are handled as byte strings: characters beyond ASCII pass through
// unchanged, and nothing is checked or normalised beyond what resolution
// does. The functions keep no state and may run on any thread.

#include <cstddef>
#include <string>
#include <string_view>

// The length of the reference's scheme (a letter, then letters, digits,
// '+', '-' or '.', then ':'), without its ':'; 0 when it has none. Inline:
// a reader asks it of every IRI it reads.
inline size_t getIRISchemeLength(std::string_view reference) noexcept {
    const auto isASCIILetter = [](char character) noexcept {
        return ('a' <= character && character <= 'z') || ('A' <= character && character <= 'Z');
    };
    if (reference.empty() || !isASCIILetter(reference[0]))
        return 0;
    for (size_t position = 1; position < reference.size(); ++position) {
        const char character = reference[position];
        if (character == ':')
            return position;
        if (!isASCIILetter(character) && !('0' <= character && character <= '9') && character != '+' && character != '-' && character != '.')
            return 0;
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
