#ifndef ZARVO_UTIL_APILOGENTRY_H
#define ZARVO_UTIL_APILOGENTRY_H

// The API log: a record of calls made through a programming interface,
// written as a script in the shell's command language to the file
// "ZarvoAPILog.txt", so that running the script with the shell's exec
// replays the calls. A program that embeds the store switches it on by
// writing its first entry: nothing is opened before that.
//
// Each record is written inside a scoped entry: APILogEntry for records that
// concern no store, APIDataStoreLogEntry for records about one store. An
// entry holds the log's mutex from construction to destruction and hands
// its record to the file when it is destroyed, so the records of different
// threads never interleave. The entry's owner writes the record itself
// through getOutput and the printing operations, which escape every
// character that could change what the script does when it is replayed.
//
// APILog is the log's state: the file, the prefixes the script has
// declared, the number by which the script names each store (taken from the
// store's serial number, never its address, which a later store may reuse)
// and the settings the script has made. APILog::getProcessLog() is the log
// of the process, in its working directory; a log of its own directory
// serves tests.
//
// Threading: any thread may create entries; a thread must not create an
// entry while it holds one (the mutex is not recursive). Errors:
// RDFStoreException from the entry constructors only; the destructors never
// throw.

#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>

#include "dictionary/DatatypeID.h"
#include "util/Mutex.h"
#include "util/Prefixes.h"
#include "util/ResourceID.h"
#include "util/ResourceType.h"
#include "util/Unmovable.h"

class DataStore;

class APILog : private Unmovable {

public:

    static constexpr const char* FILE_NAME = "ZarvoAPILog.txt";

    // A log whose file is FILE_NAME in the directory ("" for the working
    // directory, else a path ending with '/'). Opens nothing yet.
    explicit APILog(std::string directory);

    // Closes the file, if it was opened.
    ~APILog();

    // The log of the process, in the working directory.
    static APILog& getProcessLog() noexcept;

private:

    friend class APILogEntry;
    friend class APIDataStoreLogEntry;

    // Opens the file on first use; see the constructor of APILogEntry.
    // Requires: m_mutex held.
    void ensureOpen();

    // Appends the text to the file; remembers a failure. Requires: m_mutex held.
    void write(const std::string& text) noexcept;

    const std::string m_filePath;                                   // immutable after construction
    Mutex m_mutex;                                                  // held by every live entry
    int m_fileDescriptor;                                           // -1 until opened; guarded by m_mutex
    bool m_writeFailed;                                             // a record was lost; guarded by m_mutex
    Prefixes m_prefixes;                                            // declared in the script; guarded by m_mutex
    std::unordered_map<uint64_t, uint64_t> m_storesToSpaceNumbers;  // store serial number to script number; guarded by m_mutex
    uint64_t m_nextSpaceNumber;                                     // guarded by m_mutex
    uint64_t m_currentSpaceNumber;                                  // 0: no store active yet; guarded by m_mutex
    bool m_decomposeRules;                                          // "decompose-rules" as the script last set it; guarded by m_mutex

};

class APILogEntry : private Unmovable {

public:

    // Locks the process log (or the given one) and opens its file when it
    // is not open yet, truncating an earlier log. The file is never opened
    // through a symbolic link, nor when it is not a regular file or has
    // other names (hard links). Throws "Cannot open API log file
    // 'ZarvoAPILog.txt'." when it cannot be opened, and "Cannot write API
    // log file 'ZarvoAPILog.txt'." when an earlier record could not be
    // written; the lock is released then.
    APILogEntry();

    explicit APILogEntry(APILog& apiLog);

    // Hands the record to the file and unlocks the log.
    ~APILogEntry();

    // The record being written.
    std::ostream& getOutput() noexcept { return m_record; }

protected:

    APILog& m_apiLog;
    std::ostringstream m_record;

};

class APIDataStoreLogEntry : public APILogEntry {

public:

    // As APILogEntry, then makes the store the script's active store: a
    // store gets its number ("store1", "store2", ...) at its first entry,
    // and the line `set active "store<n>"` and a blank line are written
    // whenever the active store changes.
    explicit APIDataStoreLogEntry(const DataStore& dataStore);

    APIDataStoreLogEntry(APILog& apiLog, const DataStore& dataStore);

    // The prefixes with which the script abbreviates IRIs; the standard
    // prefixes are declared when the file is opened.
    const Prefixes& getPrefixes() const noexcept { return m_apiLog.m_prefixes; }

    // Declares the prefix and writes the line `prefix <name> <IRI>`; returns
    // false when the name is not a valid prefix name. The line of a refused
    // name is written too, which the shell refuses when it is replayed,
    // unless the name holds whitespace, a control character, '#' or '$':
    // replayed, such a line could declare the prefix that was refused, or
    // run another command, so it is left out.
    bool declarePrefix(const std::string& prefixName, const std::string& prefixIRI);

    // Writes `set decompose-rules true|false` and a blank line when the
    // value differs from the one the script last set.
    void setDecomposeRules(bool decomposeRules);

    // Writes the text as a quoted string that the shell reads back as the
    // same text: a double quote, a backslash, a line break, a tab and every
    // other control character are written as escapes, and so is '$'. The
    // shell decodes the escapes of a quoted string (a backslash written
    // unchanged would start one), ends a command at a line end and expands
    // "$(name)" anywhere in a line.
    void printString(const std::string& text);

    // Writes one resource in the shell's syntax, from its lexical form and
    // datatype ID: an IRI abbreviated by the prefixes, a blank node, an
    // integer bare, any other literal quoted with its datatype, datatype ID
    // 0 (no resource) as UNDEF, which a replayed query reads as no value
    // (the quoted form would have the empty datatype IRI, which the query
    // parser refuses). A blank-node label that is not one token of the shell is
    // written as "_:hex-" and the hexadecimal digits of its bytes.
    void printResource(const std::string& lexicalForm, DatatypeID datatypeID);

    // The same from a resource type, lexical form and datatype IRI: type 0
    // writes UNDEF; a literal is always quoted with its datatype; any other
    // type writes nothing.
    void printResource(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI);

    // The same for a resource of the store's dictionary; an ID the
    // dictionary has not issued writes "<unknown resource ID <id>>".
    void printResource(const DataStore& dataStore, ResourceID resourceID);

private:

    void makeActive(const DataStore& dataStore);

    // An IRI as the script writes it: abbreviated by the prefixes when
    // abbreviate is true and a prefix fits, else in angle brackets.
    void printIRI(const std::string& iri, bool abbreviate = true);

    // A blank node as the script writes it.
    void printBlankNode(const std::string& label);

};

#endif // ZARVO_UTIL_APILOGENTRY_H
