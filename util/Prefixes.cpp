/*
 * Keeps an ordered map from prefix names to IRIs and uses it in both directions: encodeIRI
 * shortens an IRI with the first binding that fits, and the decoding methods expand the short form
 * again. New names are checked in tryDeclarePrefix, while copies and the built-in prefixes of an
 * uncharged table go straight into the map. A table may also hold a Charge, which ties the bytes
 * of its bindings to a memory budget. Growth is then charged before the map grows, and emptying a
 * table frees the bindings before their charge is given back.
 */
#include "util/Prefixes.h"

#include <cstdint>
#include <utility>

#include "util/HeapBytes.h"
#include "util/MemoryCharge.h"
#include "util/MemoryShortage.h"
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
        // The first character has a narrower set than the rest: '-' may stand inside a local name
        // but not start it, so "-a-b" is written "\-a-b".
        const TurtleSyntax::BitTable& nameCharacters = (position == localStart ? TurtleSyntax::PN_CHARS_U_NUM_COLON : TurtleSyntax::PN_CHARS_COLON);
        if (length != 0 && TurtleSyntax::isInPNClass(nameCharacters, codePoint)) {
            text.append(iri, position, length);
            position += length;
        }
        else if (byte == '%' && iri.size() - position >= 3 && isHexadecimalDigit(iri[position + 1]) && isHexadecimalDigit(iri[position + 2])) {
            // A '%' with two hexadecimal digits is legal as it stands and is copied whole, so
            // "%41" stays "%41". Any other '%' goes on to the escape test below.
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

// The budget side of a table. It is held by pointer, so a table without a budget carries only a
// null pointer.
struct Prefixes::Charge {
    explicit Charge(MemoryManager& memoryManager, const char* name) noexcept : m_charge(memoryManager), m_name(name) {
    }

    MemoryCharge m_charge;      // the bindings' bytes
    // Copied tables take over the pointer, not the text, so the text must outlive them as well.
    const char* m_name;
};

Prefixes::Prefixes() noexcept = default;

Prefixes::Prefixes(StandardPrefixesTag) {
    declareStandardPrefixes();
}

// The bytes are charged before the map is copied, so a shortage throws before the new bindings
// take memory. The new charge starts empty and ends up covering this copy only.
Prefixes::Prefixes(const Prefixes& other) {
    if (other.m_charge != nullptr) {
        m_charge = std::make_unique<Charge>(other.m_charge->m_charge.getMemoryManager(), other.m_charge->m_name);
        (void)chargeCopyOf(other);
    }
    m_prefixIRIsByPrefixNames = other.m_prefixIRIsByPrefixNames;
}

Prefixes& Prefixes::operator=(const Prefixes& other) {
    if (this == &other)
        return *this;
    if (m_charge == nullptr && other.m_charge != nullptr)
        m_charge = std::make_unique<Charge>(other.m_charge->m_charge.getMemoryManager(), other.m_charge->m_name);
    if (m_charge == nullptr) {
        m_prefixIRIsByPrefixNames = other.m_prefixIRIsByPrefixNames;
        return *this;
    }
    // The old bindings and the copy are held at once while it is made.
    const uint64_t oldBytes = m_charge->m_charge.getChargedBytes();
    // With 100 bytes charged and a copy of 150, the charge rises to 250 here and drops to 150 once
    // the old bindings are gone. A shortage throws before the map is touched.
    const uint64_t copyBytes = chargeCopyOf(other);
    try {
        std::map<std::string, std::string> copy(other.m_prefixIRIsByPrefixNames);
        // The bindings change only after the copy is complete. The old ones are then in the local
        // map and are freed at the end of this block, before the charge is lowered.
        m_prefixIRIsByPrefixNames.swap(copy);
    }
    catch (...) {
        (void)m_charge->m_charge.tryChargeTo(oldBytes);
        throw;
    }
    if (oldBytes > HEAP_TRIM_THRESHOLD)
        releaseFreeHeapPages();
    (void)m_charge->m_charge.tryChargeTo(copyBytes);
    return *this;
}

// Defined here, where Charge is a complete type, because unique_ptr needs that to destroy one.
Prefixes::Prefixes(Prefixes&& other) noexcept = default;

Prefixes& Prefixes::operator=(Prefixes&& other) noexcept {
    // Without this test a self-move would clear the very bindings that it is about to take.
    if (this != &other) {
        m_prefixIRIsByPrefixNames.clear();
        // Must come before m_charge is replaced, as it gives bytes back to this table's own
        // budget. The other table's bindings and charge then move together, so nothing is charged
        // anew.
        releaseCharge();
        m_prefixIRIsByPrefixNames = std::move(other.m_prefixIRIsByPrefixNames);
        m_charge = std::move(other.m_charge);
    }
    return *this;
}

Prefixes::~Prefixes() {
    // Members are destroyed in reverse order of declaration, so without this the charge would go
    // before the bindings that it covers.
    m_prefixIRIsByPrefixNames.clear();
    releaseCharge();
}

// Requires m_charge to be set. It adds to the bytes already charged, so that an assignment can
// cover the old and the new bindings at once.
uint64_t Prefixes::chargeCopyOf(const Prefixes& other) {
    const uint64_t bytes = other.getBindingsBytes();
    MemoryCharge& charge = m_charge->m_charge;
    if (!charge.tryChargeTo(charge.getChargedBytes() + bytes))
        THROW_MEMORY_SHORTAGE("The copy of ", m_charge->m_name, " does not fit: it takes ", bytes, " bytes, and ", charge.describeShortage(bytes), ".");
    return bytes;
}

// The callers empty the map first. m_charge itself stays, so a cleared table is still tied to its
// budget and charges later bindings there.
void Prefixes::releaseCharge() noexcept {
    if (m_charge == nullptr)
        return;
    // The charged bytes tell how large the table was, now that the map is empty, so they must be
    // read before the charge is released.
    if (m_charge->m_charge.getChargedBytes() > HEAP_TRIM_THRESHOLD)
        releaseFreeHeapPages();
    m_charge->m_charge.releaseAll();
}

void Prefixes::chargeTo(MemoryManager& memoryManager, const char* name) {
    // Built aside and moved in at the end, so a shortage leaves the table with the budget and name
    // it had before.
    std::unique_ptr<Charge> charge = std::make_unique<Charge>(memoryManager, name);
    const uint64_t bytes = getBindingsBytes();
    if (!charge->m_charge.tryChargeTo(bytes))
        THROW_MEMORY_SHORTAGE(name, " hold ", bytes, " bytes, which do not fit: ", charge->m_charge.describeShortage(bytes), ".");
    m_charge = std::move(charge);
}

uint64_t Prefixes::getChargedBytes() const noexcept {
    return m_charge == nullptr ? 0 : m_charge->m_charge.getChargedBytes();
}

const char* Prefixes::getChargeName() const noexcept {
    return m_charge == nullptr ? nullptr : m_charge->m_name;
}

std::string Prefixes::describeShortage(uint64_t bytes) const {
    return m_charge->m_charge.describeShortage(bytes);
}

void Prefixes::clear() noexcept {
    m_prefixIRIsByPrefixNames.clear();
    releaseCharge();
}

// In a charged table a shortage throws part of the way through, and the prefixes bound before it
// stay.
void Prefixes::declareStandardPrefixes() {
    static const char* const s_standardPrefixes[][2] = {
        { "rdf:", RDF_NS }, { "rdfs:", RDFS_NS }, { "owl:", OWL_NS }, { "xsd:", XSD_NS },
        { "swrl:", SWRL_NS }, { "swrlb:", SWRLB_NS }, { "swrlx:", SWRLX_NS }, { "ruleml:", RULEML_NS }
    };
    // Inserted directly into a table that is not charged (the names are
    // known to be valid): the process-wide tables are built before main.
    for (const auto& [prefixName, prefixIRI] : s_standardPrefixes)
        if (m_charge == nullptr)
            m_prefixIRIsByPrefixNames[prefixName] = prefixIRI;
        else
            (void)declarePrefix(prefixName, prefixIRI);
}

Prefixes::Declaration Prefixes::tryDeclarePrefix(const std::string& prefixName, const std::string& prefixIRI) {
    if (!isValidPrefixName(prefixName))
        return Declaration::INVALID_NAME;
    if (m_charge == nullptr) {
        m_prefixIRIsByPrefixNames[prefixName] = prefixIRI;
        return Declaration::DECLARED;
    }
    // The growth is charged before the table grows; a binding replaced by
    // a shorter one gives back the difference.
    MemoryCharge& charge = m_charge->m_charge;
    const auto existing = m_prefixIRIsByPrefixNames.find(prefixName);
    // Only the difference is added when a name is bound again: with 500 bytes charged, replacing a
    // binding of 120 by one of 150 asks for 500 - 120 + 150 = 530. A new name has nothing to
    // subtract.
    const uint64_t oldBytes = existing == m_prefixIRIsByPrefixNames.end() ? 0 : getBindingBytes(existing->first, existing->second);
    const uint64_t newBytes = getBindingBytes(prefixName, prefixIRI);
    const uint64_t chargedBefore = charge.getChargedBytes();
    if (!charge.tryChargeTo(chargedBefore - oldBytes + newBytes))
        return Declaration::NO_MEMORY;
    // The budget may accept a binding for which the heap then has no block. The charge returns to
    // its earlier value before the exception leaves, so it still matches the map.
    try {
        if (existing == m_prefixIRIsByPrefixNames.end())
            m_prefixIRIsByPrefixNames.emplace(prefixName, prefixIRI);
        else
            existing->second = prefixIRI;
    }
    catch (...) {
        (void)charge.tryChargeTo(chargedBefore);
        throw;
    }
    return Declaration::DECLARED;
}

bool Prefixes::declarePrefix(const std::string& prefixName, const std::string& prefixIRI) {
    switch (tryDeclarePrefix(prefixName, prefixIRI)) {
    case Declaration::DECLARED:
        return true;
    case Declaration::INVALID_NAME:
        return false;
    case Declaration::NO_MEMORY:
        break;
    }
    // Reached only after NO_MEMORY, which an uncharged table does not return, so m_charge is not
    // null here.
    const uint64_t bytes = getBindingBytes(prefixName, prefixIRI);
    THROW_MEMORY_SHORTAGE("The prefix '", prefixName, "' does not fit: ", m_charge->m_name, " hold ", m_charge->m_charge.getChargedBytes(), " bytes, and ", m_charge->m_charge.describeShortage(bytes), ".");
}

// Counts the texts by size and not by capacity, so a binding gives the same figure when it is
// added, replaced and summed.
uint64_t Prefixes::getBindingBytes(const std::string& prefixName, const std::string& prefixIRI) noexcept {
    // A node of the tree: its colour and three links, then the pair.
    constexpr uint64_t NODE_BYTES = 4 * sizeof(void*) + sizeof(std::pair<const std::string, std::string>);
    // With 8-byte pointers and the 32-byte strings of 64-bit libstdc++, NODE_BYTES is 4 * 8 + 2 *
    // 32 = 96.
    return getHeapBlockBytes(NODE_BYTES) + getHeldBytesOfCopy(prefixName.size()) + getHeldBytesOfCopy(prefixIRI.size());
}

uint64_t Prefixes::getBindingsBytes() const noexcept {
    uint64_t bytes = 0;
    for (const auto& binding : m_prefixIRIsByPrefixNames)
        bytes += getBindingBytes(binding.first, binding.second);
    return bytes;
}

// Checks the characters before the final ':'. A lone ":" has none and is valid, as is "a.b:".
// "a.:" is refused because a dot may not come last, and "1a:" because a digit may not come first.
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

// When a charged table runs short, declarePrefix throws midway, and the bindings already taken
// over stay.
void Prefixes::loadFrom(const Prefixes& other) {
    for (const auto& [prefixName, prefixIRI] : other.m_prefixIRIsByPrefixNames)
        (void)declarePrefix(prefixName, prefixIRI);
}

bool Prefixes::encodeIRI(const std::string& iri, std::string& text) const {
    // Built aside, so that text may be the IRI itself.
    std::string result;
    for (const auto& [prefixName, prefixIRI] : m_prefixIRIsByPrefixNames) {
        // The strict size test leaves at least one byte for the local name, so a binding does not
        // abbreviate an IRI equal to its own.
        if (prefixIRI.size() < iri.size() && iri.compare(0, prefixIRI.size(), prefixIRI) == 0) {
            // Set afresh for each candidate, because a failed appendLocalName leaves part of a
            // name behind.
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
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are copied. Testing for
        // them first also keeps the index into IRIREF below 0x80.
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
    // Only the first ':' separates: "p:a:b" looks up "p:" and leaves "a:b" as the local part. The
    // map's keys include the colon, so the lookup does too.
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
    // Built aside and swapped in at the end, so text and iri may be the same string.
    std::string result(iterator->second);
    // With "p:" bound to "urn:x/", the text "p:a\-b" gives "urn:x/a-b". Stepping past the
    // backslash before the copy means that a doubled one yields a single backslash.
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

// The size test also keeps front and back from being called on an empty string; "<>" gives an
// empty IRI. The result code is not needed, since a failed expansion has already copied text into
// iri.
void Prefixes::decodeIRI(const std::string& text, std::string& iri) const {
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        iri.assign(text, 1, text.size() - 2);
    else
        decodeAbbreviatedIRI(text, iri);
}

void Prefixes::createAutomaticPrefix(const std::string& iri, size_t maximumNumberOfPrefixes) {
    if (m_prefixIRIsByPrefixNames.size() >= maximumNumberOfPrefixes)
        return;
    // A '#' wins even when a '/' follows it: "x#a/b" gives "x#", while "x/a/b" gives "x/a/".
    size_t separator = iri.rfind('#');
    if (separator == std::string::npos)
        separator = iri.rfind('/');
    if (separator == std::string::npos)
        return;
    const std::string prefixIRI(iri, 0, separator + 1);
    for (const auto& binding : m_prefixIRIsByPrefixNames)
        if (binding.second == prefixIRI)
            return;
    // Gaps are filled first: with a1: and a3: bound, the new name is a2:. The table is finite, so
    // a free name turns up. Such names are valid, so the result of declarePrefix is dropped, but a
    // shortage still throws.
    for (size_t index = 1;; ++index) {
        std::string prefixName = "a" + std::to_string(index) + ":";
        if (m_prefixIRIsByPrefixNames.find(prefixName) == m_prefixIRIsByPrefixNames.end()) {
            (void)declarePrefix(prefixName, prefixIRI);
            return;
        }
    }
}
