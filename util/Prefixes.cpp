#include "util/Prefixes.h"

#include <cstdint>
#include <utility>

#include "util/HeapBytes.h"
#include "util/TurtleSyntax.h"
#include "util/UTF8.h"
#include "util/Vocabulary.h"

// Built from constant data only (the vocabulary arrays), so the order in
// which units run their initialisers does not matter to them.
const Prefixes Prefixes::s_defaultPrefixes(Prefixes::StandardPrefixesTag{});

const Prefixes Prefixes::s_emptyPrefixes;

static bool isHexadecimalDigit(char character) {
    return ('0' <= character && character <= '9') || ('A' <= character && character <= 'F') || ('a' <= character && character <= 'f');
}

// Appends the local part iri[localStart..] to text written so that it
// matches PN_LOCAL; returns false when some character cannot be written.
static bool appendLocalName(const std::string& iri, size_t localStart, std::string& text) {
    size_t position = localStart;
    while (position < iri.size()) {
        const char byte = iri[position];
        uint32_t codePoint = 0;
        const size_t length = decodeUTF8Character(iri, position, codePoint);
        const TurtleSyntax::BitTable& nameCharacters = (position == localStart ? TurtleSyntax::PN_CHARS_U_NUM_COLON : TurtleSyntax::PN_CHARS_COLON);
        if (length != 0 && TurtleSyntax::isInPNClass(nameCharacters, codePoint)) {
            text.append(iri, position, length);
            position += length;
        }
        else if (byte == '%' && iri.size() - position >= 3 && isHexadecimalDigit(iri[position + 1]) && isHexadecimalDigit(iri[position + 2])) {
            text.append(iri, position, 3);
            position += 3;
        }
        else if (length == 1 && TurtleSyntax::isInPN_LOCAL_ESC(codePoint)) {
            text.push_back('\\');
            text.push_back(byte);
            ++position;
        }
        else
            return false;
    }
    return true;
}

Prefixes::Prefixes(StandardPrefixesTag) {
    declareStandardPrefixes();
}

void Prefixes::declareStandardPrefixes() {
    // Inserted directly: the names are known to be valid.
    m_prefixIRIsByPrefixNames["rdf:"] = RDF_NS;
    m_prefixIRIsByPrefixNames["rdfs:"] = RDFS_NS;
    m_prefixIRIsByPrefixNames["owl:"] = OWL_NS;
    m_prefixIRIsByPrefixNames["xsd:"] = XSD_NS;
    m_prefixIRIsByPrefixNames["swrl:"] = SWRL_NS;
    m_prefixIRIsByPrefixNames["swrlb:"] = SWRLB_NS;
    m_prefixIRIsByPrefixNames["swrlx:"] = SWRLX_NS;
    m_prefixIRIsByPrefixNames["ruleml:"] = RULEML_NS;
}

bool Prefixes::declarePrefix(const std::string& prefixName, const std::string& prefixIRI) {
    if (!isValidPrefixName(prefixName))
        return false;
    m_prefixIRIsByPrefixNames[prefixName] = prefixIRI;
    return true;
}

uint64_t Prefixes::getBindingBytes(const std::string& prefixName, const std::string& prefixIRI) noexcept {
    // A node of the tree: its colour and three links, then the pair.
    constexpr uint64_t NODE_BYTES = 4 * sizeof(void*) + sizeof(std::pair<const std::string, std::string>);
    return getHeapBlockBytes(NODE_BYTES) + getHeldBytesOfCopy(prefixName.size()) + getHeldBytesOfCopy(prefixIRI.size());
}

uint64_t Prefixes::getBindingsBytes() const noexcept {
    uint64_t bytes = 0;
    for (const auto& binding : m_prefixIRIsByPrefixNames)
        bytes += getBindingBytes(binding.first, binding.second);
    return bytes;
}

bool Prefixes::isValidPrefixName(const std::string& prefixName) {
    if (prefixName.empty() || prefixName.back() != ':')
        return false;
    const size_t end = prefixName.size() - 1;
    size_t position = 0;
    while (position < end) {
        uint32_t codePoint = 0;
        const size_t length = decodeUTF8Character(prefixName, position, codePoint);
        // A character must lie wholly before the final ':'.
        if (length == 0 || length > end - position)
            return false;
        if (position == 0) {
            if (!TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_BASE, codePoint))
                return false;
        }
        else if (codePoint == '.') {
            if (position + 1 == end)
                return false;
        }
        else if (!TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS, codePoint))
            return false;
        position += length;
    }
    return true;
}

bool Prefixes::getPrefixIRI(const std::string& prefixName, std::string& prefixIRI) const {
    const auto iterator = m_prefixIRIsByPrefixNames.find(prefixName);
    if (iterator == m_prefixIRIsByPrefixNames.end())
        return false;
    prefixIRI = iterator->second;
    return true;
}

void Prefixes::loadFrom(const Prefixes& other) {
    for (const auto& [prefixName, prefixIRI] : other.m_prefixIRIsByPrefixNames)
        if (isValidPrefixName(prefixName))
            m_prefixIRIsByPrefixNames[prefixName] = prefixIRI;
}

bool Prefixes::encodeIRI(const std::string& iri, std::string& text) const {
    // Built aside, so that text may be the IRI itself.
    std::string result;
    for (const auto& [prefixName, prefixIRI] : m_prefixIRIsByPrefixNames) {
        if (prefixIRI.size() < iri.size() && iri.compare(0, prefixIRI.size(), prefixIRI) == 0) {
            result = prefixName;
            if (appendLocalName(iri, prefixIRI.size(), result)) {
                text.swap(result);
                return true;
            }
        }
    }
    static const char HEXADECIMAL_DIGITS[] = "0123456789ABCDEF";
    result = "<";
    for (const char character : iri) {
        const unsigned char byte = static_cast<unsigned char>(character);
        if (byte >= 0x80 || TurtleSyntax::IRIREF[byte] != 0)
            result.push_back(character);
        else {
            result.append("\\u00");
            result.push_back(HEXADECIMAL_DIGITS[byte >> 4]);
            result.push_back(HEXADECIMAL_DIGITS[byte & 0x0F]);
        }
    }
    result.push_back('>');
    text.swap(result);
    return false;
}

int Prefixes::decodeAbbreviatedIRI(std::string& text) const {
    std::string iri;
    const int result = decodeAbbreviatedIRI(text, iri);
    if (result == DECODE_OK)
        text.swap(iri);
    return result;
}

int Prefixes::decodeAbbreviatedIRI(const std::string& text, std::string& iri) const {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        iri = text;
        return DECODE_NO_COLON;
    }
    const auto iterator = m_prefixIRIsByPrefixNames.find(text.substr(0, colon + 1));
    if (iterator == m_prefixIRIsByPrefixNames.end()) {
        iri = text;
        return DECODE_PREFIX_NOT_BOUND;
    }
    std::string result(iterator->second);
    for (size_t position = colon + 1; position < text.size(); ++position) {
        if (text[position] == '\\') {
            // The escaped character is kept; a final lone backslash is dropped.
            if (++position == text.size())
                break;
        }
        result.push_back(text[position]);
    }
    iri.swap(result);
    return DECODE_OK;
}

void Prefixes::decodeIRI(const std::string& text, std::string& iri) const {
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        iri.assign(text, 1, text.size() - 2);
    else
        decodeAbbreviatedIRI(text, iri);
}

void Prefixes::createAutomaticPrefix(const std::string& iri, size_t maximumNumberOfPrefixes) {
    if (m_prefixIRIsByPrefixNames.size() >= maximumNumberOfPrefixes)
        return;
    size_t separator = iri.rfind('#');
    if (separator == std::string::npos)
        separator = iri.rfind('/');
    if (separator == std::string::npos)
        return;
    const std::string prefixIRI(iri, 0, separator + 1);
    for (const auto& binding : m_prefixIRIsByPrefixNames)
        if (binding.second == prefixIRI)
            return;
    for (size_t index = 1;; ++index) {
        std::string prefixName = "a" + std::to_string(index) + ":";
        if (m_prefixIRIsByPrefixNames.find(prefixName) == m_prefixIRIsByPrefixNames.end()) {
            m_prefixIRIsByPrefixNames.emplace(std::move(prefixName), prefixIRI);
            return;
        }
    }
}
