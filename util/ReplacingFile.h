#ifndef ZARVO_UTIL_REPLACINGFILE_H
#define ZARVO_UTIL_REPLACINGFILE_H

// ReplacingFile: writes a file so that a failed write never destroys the
// file it replaces. The content goes into a new temporary file in the same
// folder, whose name ends with the target's name (so the extension that
// picks a compression command is kept); commit renames it over the target
// in one step. A ReplacingFile that is destroyed without a commit removes
// its temporary file, and the target stays as it was.
//
// Usage: construct with the target name; open the temporary name with
// CREATE_OR_TRUNCATE (File) or a truncating stream; write; close the
// writer; commit. One thread uses an object.

#include <string>

#include "util/Unmovable.h"

class ReplacingFile : private Unmovable {

public:

    // Creates the temporary file, empty and exclusively (no existing file
    // is ever taken over). Throws "Cannot open file '<target>'; error
    // <errno>" when it cannot be created.
    explicit ReplacingFile(const std::string& targetFileName);

    // Removes the temporary file unless it was committed.
    ~ReplacingFile();

    const std::string& getTargetFileName() const noexcept { return m_targetFileName; }

    const std::string& getTemporaryFileName() const noexcept { return m_temporaryFileName; }

    // Renames the temporary file over the target. The writer must be
    // closed. Throws "Cannot replace file '<target>'; error <errno>".
    void commit();

private:

    const std::string m_targetFileName;     // immutable after construction
    std::string m_temporaryFileName;        // immutable after construction
    bool m_committed;

};

#endif // ZARVO_UTIL_REPLACINGFILE_H
