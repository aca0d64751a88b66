#ifndef ZARVO_TASKS_IMPORTERRORREPORTS_H
#define ZARVO_TASKS_IMPORTERRORREPORTS_H

// The error reports of one import, kept for the one failure that carries
// them all: the C interface's last error and the Java bridge's exception
// ("Error during import: " and every report). A text with an error on
// every line makes reports longer than the text itself, and the failure
// copies them a few times on its way to the caller, so the reports are
// charged to the store's budget as they are kept, REPORT_COPIES times their
// bytes. A report that the budget cannot take is not kept, nor is any
// after it: the failure then ends with a line that says how many lines of
// reports were left out and why, instead of the process running out of
// memory with the reports.
//
// Usage:
//     ImportErrorReports reports(dataStore.getMemoryManager());
//     std::ostream errors(&reports);
//     ... the import task writes its reports to errors ...
//     if (!reports.isEmpty())
//         THROW_RDF_STORE_EXCEPTION("Error during import: ", reports.getText());
//
// Threading: written by one thread at a time (importer threads write their
// reports under their import's mutex).

#include <cstdint>
#include <streambuf>
#include <string>

#include "util/MemoryCharge.h"
#include "util/Unmovable.h"

class ImportErrorReports : public std::streambuf, private Unmovable {

public:

    // The copies of the reports that a failure makes, at most, while it is
    // made and handed to the caller.
    static constexpr uint64_t REPORT_COPIES = 6;

    explicit ImportErrorReports(MemoryManager& memoryManager) noexcept;

    bool isEmpty() const noexcept { return m_text.empty() && m_numberOfLeftOutLines == 0; }

    // The reports kept, and the line that names those left out, if any.
    std::string getText() const;

protected:

    int_type overflow(int_type character) override;

    std::streamsize xsputn(const char* characters, std::streamsize count) override;

private:

    // Takes the reports up to the budget; counts the lines of the rest.
    void append(const char* characters, size_t count) noexcept;

    MemoryCharge m_charge;
    std::string m_text;                 // whole report lines once reports are left out
    bool m_leavingOut;
    uint64_t m_numberOfLeftOutLines;
    std::string m_shortage;             // why the first report was left out

};

// A stream buffer that drops what is written: for the progress output of
// an import that no one reads (it names every file), which would otherwise
// be held until the import ends.
class DiscardedOutput : public std::streambuf {

protected:

    int_type overflow(int_type character) override { return traits_type::not_eof(character); }

    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }

};

#endif // ZARVO_TASKS_IMPORTERRORREPORTS_H
