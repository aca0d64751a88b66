#include "util/APILogEntry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dictionary/Dictionary.h"
#include "storage/DataStore.h"
#include "util/RDFStoreException.h"
#include "util/TurtleSyntax.h"
#include "util/UTF8.h"

namespace {

    const char HEXADECIMAL_DIGITS[] = "0123456789ABCDEF";

    void appendCodeUnitEscape(std::string& text, unsigned char byte) {
        text.append("\\u00");
        text.push_back(HEXADECIMAL_DIGITS[byte >> 4]);
        text.push_back(HEXADECIMAL_DIGITS[byte & 0x0F]);
    }

    // The text as a quoted string that the shell's tokenizer reads back
    // unchanged, and in which no variable reference can start.
    std::string quoteString(const std::string& text) {
        std::string result("\"");
        for (const char character : text) {
            const unsigned char byte = static_cast<unsigned char>(character);
            switch (character) {
            case '"':
                result.append("\\\"");
                break;
            case '\\':
                result.append("\\\\");
                break;
            case '\n':
                result.append("\\n");
                break;
            case '\r':
                result.append("\\r");
                break;
            case '\t':
                result.append("\\t");
                break;
            case '$':
                appendCodeUnitEscape(result, byte);
                break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    appendCodeUnitEscape(result, byte);
                else
                    result.push_back(character);
            }
        }
        result.push_back('"');
        return result;
    }

    // An integer's lexical form may stand bare only when it is one.
    bool isBareInteger(const std::string& lexicalForm) noexcept {
        size_t position = (!lexicalForm.empty() && (lexicalForm[0] == '+' || lexicalForm[0] == '-')) ? 1 : 0;
        if (position == lexicalForm.size())
            return false;
        for (; position < lexicalForm.size(); ++position)
            if (lexicalForm[position] < '0' || lexicalForm[position] > '9')
                return false;
        return true;
    }

    // True iff the label reads back as one blank-node label token.
    bool isValidBlankNodeLabel(const std::string& label) noexcept {
        if (label.empty() || label.back() == '.')
            return false;
        for (size_t position = 0; position < label.size();) {
            uint32_t codePoint;
            const size_t length = decodeUTF8Character(label, position, codePoint);
            if (length == 0)
                return false;
            const bool valid = position == 0 ? TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_U_NUM, codePoint) : (codePoint == '.' || TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS, codePoint));
            if (!valid)
                return false;
            position += length;
        }
        return true;
    }

    // True when a line "prefix <name> <IRI>" for a name that the prefixes
    // refused is refused by the shell as well: its name holds no character
    // that the shell reads as a separator or a line end (whitespace, a
    // control character), as the start of a comment ('#') or of a variable
    // reference ('$'), any of which could make the line declare a prefix
    // or run another command. The shell's prefix command refuses the name
    // itself, or any text after the IRI.
    bool replaysAsRefused(const std::string& prefixName) noexcept {
        for (const char character : prefixName) {
            const unsigned char byte = static_cast<unsigned char>(character);
            if (byte <= 0x20 || byte == 0x7F || character == '#' || character == '$')
                return false;
        }
        return true;
    }

    [[noreturn]] void reportCannotOpen() {
        THROW_RDF_STORE_EXCEPTION("Cannot open API log file '", APILog::FILE_NAME, "'.");
    }

}

// ---- APILog

APILog::APILog(std::string directory) :
    m_filePath(std::move(directory) + FILE_NAME),
    m_fileDescriptor(-1),
    m_writeFailed(false),
    m_nextSpaceNumber(1),
    m_currentSpaceNumber(0),
    m_decomposeRules(false)
{
}

APILog::~APILog() {
    if (m_fileDescriptor != -1)
        ::close(m_fileDescriptor);
}

APILog& APILog::getProcessLog() noexcept {
    static APILog s_processLog("");
    return s_processLog;
}

void APILog::ensureOpen() {
    if (m_fileDescriptor != -1)
        return;
    // Opened without truncation first, so that a file planted under the
    // name (a symbolic link, a second name of another file, a pipe) is
    // refused before anything is written to it.
    const int fileDescriptor = ::open(m_filePath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fileDescriptor == -1)
        reportCannotOpen();
    struct stat status;
    if (::fstat(fileDescriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 || ::ftruncate(fileDescriptor, 0) != 0) {
        ::close(fileDescriptor);
        reportCannotOpen();
    }
    const int flags = ::fcntl(fileDescriptor, F_GETFL);
    if (flags == -1 || ::fcntl(fileDescriptor, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fileDescriptor);
        reportCannotOpen();
    }
    m_fileDescriptor = fileDescriptor;
    m_prefixes.declareStandardPrefixes();
}

void APILog::write(const std::string& text) noexcept {
    const char* data = text.data();
    size_t remaining = text.size();
    while (remaining != 0) {
        const ssize_t written = ::write(m_fileDescriptor, data, remaining);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_writeFailed = true;
            return;
        }
        data += written;
        remaining -= static_cast<size_t>(written);
    }
}

// ---- APILogEntry

APILogEntry::APILogEntry() : APILogEntry(APILog::getProcessLog()) {
}

APILogEntry::APILogEntry(APILog& apiLog) : m_apiLog(apiLog), m_record() {
    m_apiLog.m_mutex.lock();
    try {
        m_apiLog.ensureOpen();
        if (m_apiLog.m_writeFailed) {
            m_apiLog.m_writeFailed = false;
            THROW_RDF_STORE_EXCEPTION("Cannot write API log file '", APILog::FILE_NAME, "'.");
        }
    }
    catch (...) {
        // The destructor of a failed constructor does not run.
        m_apiLog.m_mutex.unlock();
        throw;
    }
}

APILogEntry::~APILogEntry() {
    try {
        m_apiLog.write(m_record.str());
    }
    catch (...) {
        // Taking the record's text needed memory; the record is lost and
        // the next entry says so.
        m_apiLog.m_writeFailed = true;
    }
    m_apiLog.m_mutex.unlock();
}

// ---- APIDataStoreLogEntry

APIDataStoreLogEntry::APIDataStoreLogEntry(const DataStore& dataStore) : APILogEntry() {
    makeActive(dataStore);
}

APIDataStoreLogEntry::APIDataStoreLogEntry(APILog& apiLog, const DataStore& dataStore) : APILogEntry(apiLog) {
    makeActive(dataStore);
}

void APIDataStoreLogEntry::makeActive(const DataStore& dataStore) {
    auto [position, inserted] = m_apiLog.m_storesToSpaceNumbers.try_emplace(dataStore.getSerialNumber(), m_apiLog.m_nextSpaceNumber);
    if (inserted)
        ++m_apiLog.m_nextSpaceNumber;
    const uint64_t spaceNumber = position->second;
    if (spaceNumber != m_apiLog.m_currentSpaceNumber) {
        m_record << "set active \"store" << spaceNumber << "\"\n\n";
        m_apiLog.m_currentSpaceNumber = spaceNumber;
    }
}

bool APIDataStoreLogEntry::declarePrefix(const std::string& prefixName, const std::string& prefixIRI) {
    const bool declared = m_apiLog.m_prefixes.declarePrefix(prefixName, prefixIRI);
    if (declared || replaysAsRefused(prefixName)) {
        m_record << "prefix " << prefixName << ' ';
        printIRI(prefixIRI, false);
        m_record << '\n';
    }
    return declared;
}

void APIDataStoreLogEntry::setDecomposeRules(bool decomposeRules) {
    if (decomposeRules == m_apiLog.m_decomposeRules)
        return;
    m_record << "set decompose-rules " << (decomposeRules ? "true" : "false") << "\n\n";
    m_apiLog.m_decomposeRules = decomposeRules;
}

void APIDataStoreLogEntry::printString(const std::string& text) {
    m_record << quoteString(text);
}

void APIDataStoreLogEntry::printIRI(const std::string& iri, bool abbreviate) {
    if (iri.find('$') == std::string::npos) {
        m_record << (abbreviate ? m_apiLog.m_prefixes : Prefixes::s_emptyPrefixes).encodeIRI(iri);
        return;
    }
    // A '$' may not stand raw anywhere in the script; in angle brackets it
    // can be escaped.
    std::string text = Prefixes::s_emptyPrefixes.encodeIRI(iri);
    for (size_t position = text.find('$'); position != std::string::npos; position = text.find('$', position)) {
        text.replace(position, 1, "\\u0024");
        position += 6;
    }
    m_record << text;
}

void APIDataStoreLogEntry::printBlankNode(const std::string& label) {
    if (isValidBlankNodeLabel(label)) {
        m_record << "_:" << label;
        return;
    }
    // A label that cannot be written as one is named by its bytes, so the
    // same label is always the same blank node in the script.
    std::string text("_:hex-");
    for (const char character : label) {
        const unsigned char byte = static_cast<unsigned char>(character);
        text.push_back(HEXADECIMAL_DIGITS[byte >> 4]);
        text.push_back(HEXADECIMAL_DIGITS[byte & 0x0F]);
    }
    m_record << text;
}

void APIDataStoreLogEntry::printResource(const std::string& lexicalForm, DatatypeID datatypeID) {
    switch (datatypeID) {
    case D_INVALID_DATATYPE_ID:
        // Resource ID 0, which names no resource.
        m_record << "UNDEF";
        break;
    case D_IRI_REFERENCE:
        printIRI(lexicalForm);
        break;
    case D_BLANK_NODE:
        printBlankNode(lexicalForm);
        break;
    case D_XSD_INTEGER:
        if (isBareInteger(lexicalForm)) {
            m_record << lexicalForm;
            break;
        }
        [[fallthrough]];
    default:
        printString(lexicalForm);
        m_record << "^^";
        printIRI(Dictionary::getDatatypeIRIsByID()[datatypeID]);
        break;
    }
}

void APIDataStoreLogEntry::printResource(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI) {
    switch (resourceType) {
    case UNDEFINED_RESOURCE:
        m_record << "UNDEF";
        break;
    case IRI_REFERENCE:
        printIRI(lexicalForm);
        break;
    case BLANK_NODE:
        printBlankNode(lexicalForm);
        break;
    case LITERAL:
        printString(lexicalForm);
        m_record << "^^";
        printIRI(datatypeIRI);
        break;
    default:
        break;
    }
}

void APIDataStoreLogEntry::printResource(const DataStore& dataStore, ResourceID resourceID) {
    std::string lexicalForm;
    DatatypeID datatypeID;
    if (dataStore.getDictionary().getResource(resourceID, lexicalForm, datatypeID))
        printResource(lexicalForm, datatypeID);
    else
        m_record << "<unknown resource ID " << resourceID << '>';
}
