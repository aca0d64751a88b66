/*
 * Wraps POSIX calls for memory sizes, aligned blocks, the clock and directory listing, and adds
 * small helpers for file names. The functions keep no state of their own between calls. Paths are
 * put together in joinFolderAndFileName, which the directory listing uses too. The two allocators
 * make the same request and differ in what follows when it fails.
 */
#include "util/Platform.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Constant-initialised with GCC, so static initialisers of other units may
// read it. Clang 14 cannot build libstdc++'s string at compile time, so
// there it is initialised at start-up, which suffices as long as no static
// initialiser reads it, and none does.
#if !defined(__clang__)
constinit
#endif
const std::string DIRECTORY_SEPARATOR("/");

size_t getVMPageSize() {
    return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

size_t getAllocationGranularity() {
    return getVMPageSize();
}

uint64_t getTotalPhysicalMemorySize() {
    return static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool isAbsoluteFileName(const std::string& name) {
    if (name.empty())
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return true;
    // A bare "C:" is too short and counts as relative. The cast keeps bytes from 0x80 up from
    // reaching isalpha as negative values, for which it is undefined.
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

std::string joinFolderAndFileName(std::string_view folder, std::string_view fileName) {
    std::string joined(folder);
    if (!joined.empty() && joined.back() != '/' && joined.back() != '\\')
        joined += DIRECTORY_SEPARATOR;
    joined.append(fileName);
    return joined;
}

std::string getCurrentDateTime() {
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char buffer[80];
    const size_t length = ::strftime(buffer, sizeof(buffer), "%d-%b-%Y %X%p", &local);
    // strftime returns 0 and leaves the buffer unspecified when the text does not fit; building
    // from the length then gives an empty string.
    return std::string(buffer, length);
}

void* alignedNewThrowing(size_t size, size_t alignment) {
    if (size == 0)
        size = 1;
    // A handler that returns is expected to have made memory available; one that returns without
    // doing so is called again and again.
    for (;;) {
        void* block = nullptr;
        if (::posix_memalign(&block, alignment, size) == 0)
            return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* alignedNewNonthrowing(size_t size, size_t alignment) noexcept {
    if (size == 0)
        size = 1;
    void* block = nullptr;
    return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

std::string getZarvoVersion() {
    return "93";
}

void getDirectoryFiles(const std::string& directory, std::vector<std::string>& files) {
    files.clear();
    DIR* handle = ::opendir(directory.c_str());
    if (handle == nullptr)
        return;
    while (struct dirent* entry = ::readdir(handle)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string path = joinFolderAndFileName(directory, entry->d_name);
        struct stat status;
        // stat follows symbolic links, so a link to a regular file is listed; an entry whose stat
        // fails is skipped.
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            files.push_back(std::move(path));
    }
    ::closedir(handle);
}
