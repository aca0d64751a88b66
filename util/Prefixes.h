#ifndef ZARVO_UTIL_PREFIXES_H
#define ZARVO_UTIL_PREFIXES_H

// A table of prefix names (each with its final ':', such as "rdf:") bound to
// IRIs, with which IRIs are abbreviated for people and abbreviations are
// expanded when read. Names follow the Turtle grammar: a name is PN_PREFIX
// followed by ':', and an abbreviated local name is written to match PN_LOCAL.
//
// A table is not synchronised: one thread at a time may use it, and threads
// that parse in parallel each take their own copy. The two process-wide
// tables are built before main and only read afterwards; they must not be
// read from other units' static initialisers. No operation throws on bad
// input: invalid names are refused by result, and IRIs that cannot be
// abbreviated are written between angle brackets.
//
// A table that lives long and grows with outside text (the shell's, which
// prefix commands, text after "!" and the files that the shell's commands
// read with it declare into; the one with which a query's answers are
// printed) is charged to a memory budget (chargeTo): from then on it holds
// its bindings' bytes (getBindingBytes) charged, and a binding that the
// budget cannot take is refused before the table grows, with "Memory
// exhausted." and the name that the owner gave the table ("the shell's
// prefixes"). A copy of a charged table is charged alike, and a copy into
// one is charged to it. Parsers that declare into a charged table leave its
// charge to it (formats/AbstractParser.h). A charged table that held more
// than HEAP_TRIM_THRESHOLD gives the heap's free pages back when it is
// cleared or goes (util/HeapBytes.h), before its charge.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class MemoryManager;

class Prefixes {

public:

    // Selects the constructor that declares the standard prefixes.
    struct StandardPrefixesTag {
    };

    // Result codes of decodeAbbreviatedIRI.
    static constexpr int DECODE_OK = 0;
    static constexpr int DECODE_NO_COLON = 1;
    static constexpr int DECODE_PREFIX_NOT_BOUND = 2;

    // The standard prefixes ("rdf:", "rdfs:", "owl:", "xsd:", "swrl:",
    // "swrlb:", "swrlx:", "ruleml:").
    static const Prefixes s_defaultPrefixes;

    // No bindings: IRIs print in full.
    static const Prefixes s_emptyPrefixes;

    // What tryDeclarePrefix did.
    enum class Declaration : uint8_t {
        DECLARED,
        INVALID_NAME,       // the table is unchanged
        NO_MEMORY           // the budget of a charged table cannot take the binding; the table is unchanged
    };

    Prefixes() noexcept;

    explicit Prefixes(StandardPrefixesTag);

    // The copy of a charged table is charged to the same budget under the
    // same name; throws "Memory exhausted." when it does not fit.
    Prefixes(const Prefixes& other);

    // A charged table keeps its charge and charges the copy first (and so
    // does an uncharged one that copies a charged table, with the other's
    // budget); throws "Memory exhausted." leaving the table unchanged when
    // the copy does not fit.
    Prefixes& operator=(const Prefixes& other);

    Prefixes(Prefixes&& other) noexcept;

    Prefixes& operator=(Prefixes&& other) noexcept;

    ~Prefixes();

    // Charges the bindings to the budget from now on, under the name (a
    // phrase such as "the shell's prefixes", which lives as long as the
    // program) by which a shortage names the table; throws "Memory
    // exhausted." when the bindings already there do not fit. A table that
    // is charged already changes its budget and name.
    void chargeTo(MemoryManager& memoryManager, const char* name);

    bool isCharged() const noexcept { return m_charge != nullptr; }

    // The bytes that a charged table holds charged (its getBindingsBytes);
    // 0 for one that is not charged.
    uint64_t getChargedBytes() const noexcept;

    // The name of a charged table; null for one that is not charged.
    const char* getChargeName() const noexcept;

    // Why a charged table cannot take this many bytes more, for a message
    // (MemoryManager::describeShortage). Requires: the table is charged.
    std::string describeShortage(uint64_t bytes) const;

    // As declarePrefix, with the outcome of a charged table whose budget
    // cannot take the binding as a result instead of a throw.
    [[nodiscard]] Declaration tryDeclarePrefix(const std::string& prefixName, const std::string& prefixIRI);

    // Binds the eight standard prefixes, replacing existing bindings of those names.
    void declareStandardPrefixes();

    // Returns false and leaves the table unchanged when the name is not valid;
    // otherwise binds the name, replacing any old IRI, and returns true. A
    // charged table whose budget cannot take the binding throws "Memory
    // exhausted." naming the table, and stays unchanged.
    [[nodiscard]] bool declarePrefix(const std::string& prefixName, const std::string& prefixIRI);

    // Returns true iff the name is PN_PREFIX (possibly empty) followed by ':',
    // read as UTF-8; a malformed UTF-8 sequence makes the name invalid.
    static bool isValidPrefixName(const std::string& prefixName);

    bool prefixExists(const std::string& prefixName) const {
        return m_prefixIRIsByPrefixNames.find(prefixName) != m_prefixIRIsByPrefixNames.end();
    }

    // Returns true iff the name is bound, and then copies its IRI into
    // prefixIRI; otherwise prefixIRI is unchanged.
    bool getPrefixIRI(const std::string& prefixName, std::string& prefixIRI) const;

    // The bindings in byte order of their names.
    const std::map<std::string, std::string>& getPrefixIRIsByPrefixNames() const noexcept {
        return m_prefixIRIsByPrefixNames;
    }

    // Empties the table; a charged one gives its charge back.
    void clear() noexcept;

    // What a binding of the name to the IRI takes on the heap, for owners
    // that charge a table that grows with its input (util/HeapBytes.h): its
    // node of the table and the blocks of the two texts.
    static uint64_t getBindingBytes(const std::string& prefixName, const std::string& prefixIRI) noexcept;

    // The sum of getBindingBytes over the bindings; walks the table.
    uint64_t getBindingsBytes() const noexcept;

    // Binds here every valid binding of the other table, replacing; bindings
    // only here stay.
    void loadFrom(const Prefixes& other);

    // Sets text to the abbreviation of the IRI by the first binding, in name
    // order, whose IRI is a proper prefix of it and whose rest can be written
    // as a local name, and returns true. When no binding fits, sets text to
    // the IRI between angle brackets, with the bytes not allowed there
    // written as \u00XX, and returns false.
    bool encodeIRI(const std::string& iri, std::string& text) const;

    std::string encodeIRI(const std::string& iri) const {
        std::string text;
        encodeIRI(iri, text);
        return text;
    }

    // Expands prefix:local in place: the IRI bound to the text up to and
    // including its first ':', then the rest with each backslash removed and
    // the character after it kept. Returns DECODE_OK, or DECODE_NO_COLON or
    // DECODE_PREFIX_NOT_BOUND with the text unchanged.
    int decodeAbbreviatedIRI(std::string& text) const;

    // The same, writing the result into iri; for the two failure codes iri
    // becomes a copy of the text.
    int decodeAbbreviatedIRI(const std::string& text, std::string& iri) const;

    // "<...>" gives the bytes between the brackets unchanged; any other text
    // is expanded as an abbreviation, and comes back unchanged when it
    // cannot be.
    void decodeIRI(const std::string& text, std::string& iri) const;

    std::string decodeIRI(const std::string& text) const {
        std::string iri;
        decodeIRI(text, iri);
        return iri;
    }

    // Binds the first unbound name of a1:, a2:, ... to the namespace of the
    // IRI (up to its last '#', else its last '/'), unless the IRI has no
    // namespace, some name is already bound to it, or the table holds
    // maximumNumberOfPrefixes or more bindings.
    void createAutomaticPrefix(const std::string& iri, size_t maximumNumberOfPrefixes);

private:

    struct Charge;

    // Charges the bindings of the other table on top of this table's
    // charge, or throws the shortage; returns the bytes charged.
    uint64_t chargeCopyOf(const Prefixes& other);

    // Gives the charge back once the bindings have gone; a large table's
    // pages go back first.
    void releaseCharge() noexcept;

    // Name (with its ':') to IRI, in byte order of the names.
    std::map<std::string, std::string> m_prefixIRIsByPrefixNames;
    std::unique_ptr<Charge> m_charge;       // null for a table that is not charged

};

#endif // ZARVO_UTIL_PREFIXES_H
