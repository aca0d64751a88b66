#ifndef ZARVO_UTIL_REPLACINGFILE_H
#define ZARVO_UTIL_REPLACINGFILE_H

// ReplacingFile: writes a file so that a failed write never destroys the
// file it replaces. The content goes into a new temporary file in the same
// folder, named ".tmp-<process ID>-<number>-<name>" (so the extension that
// picks a compression command is kept); commit renames it over the target
// in one step. A ReplacingFile that is destroyed without a commit removes
// its temporary file, and the target stays as it was.
//
// The target is the file that the name finally refers to: a symbolic link
// is followed (also one that dangles), and the temporary file lives in the
// folder of the link's target, so the link stays and the rename stays
// atomic. A target that exists keeps its permission bits.
//
// Only a regular file, or a name that does not exist yet, is replaced. A
// FIFO or a character device (a pipe to a reader, /dev/null) is written
// into directly: its name is the "temporary" name, commit renames nothing,
// and a failed write is the writer's to report, as it is for answers
// written to a file; the FIFO or device stays what it was. Any other
// target (a folder, a socket, a block device) is refused.
//
// A process that is killed during a write leaves its temporary file behind.
// Such a file is stale once no process has its ID: the next ReplacingFile
// of the same target, and removeStaleTemporaryFiles (called by the load of
// a store file), remove it. A process ID that has been taken again by
// another process keeps the file until that process has ended too.
//
// Usage: construct with the target name; open the temporary name with
// CREATE_OR_TRUNCATE (File) or a truncating stream; write; close the
// writer; commit. One thread uses an object.

#include <string>
#include <sys/types.h>

#include "util/Unmovable.h"

class ReplacingFile : private Unmovable {

public:

    // Removes the stale temporary files of the target, then creates the
    // temporary file, empty and exclusively (no existing file is ever taken
    // over). Throws "Cannot open file '<target>'; error <errno>: <text>" when it
    // cannot be created, and "The file '<target>' is not a regular file, a
    // FIFO or a character device, so it cannot be written." for a target
    // that is none of them.
    explicit ReplacingFile(const std::string& targetFileName);

    // Removes the temporary file unless it was committed; never the target.
    ~ReplacingFile();

    // The name as given.
    const std::string& getTargetFileName() const noexcept { return m_targetFileName; }

    // The name to write to: the target itself when it is written directly.
    const std::string& getTemporaryFileName() const noexcept { return m_temporaryFileName; }

    // Returns true iff the target is a FIFO or a character device, which is
    // written into directly.
    bool isWrittenDirectly() const noexcept { return m_writtenDirectly; }

    // Gives the temporary file the mode of the file it replaces and renames
    // it over that file; nothing for a target written directly. The writer
    // must be closed. Throws "Cannot replace file '<target>'; error
    // <errno>: <text>".
    void commit();

    // Removes the temporary files of earlier writes of the target that no
    // living process owns. Failures are ignored: what cannot be removed now
    // is tried again next time.
    static void removeStaleTemporaryFiles(const std::string& targetFileName) noexcept;

    // The file that the name refers to once symbolic links are followed.
    static std::string resolveSymbolicLinks(const std::string& fileName);

private:

    const std::string m_targetFileName;     // immutable after construction
    const std::string m_resolvedFileName;   // immutable after construction; what is replaced
    std::string m_temporaryFileName;        // immutable after construction
    bool m_targetExisted;                   // immutable after construction
    bool m_writtenDirectly;                 // immutable after construction
    mode_t m_targetMode;                    // permission bits of the target; when it existed
    bool m_committed;

};

#endif // ZARVO_UTIL_REPLACINGFILE_H
