#ifndef ZARVO_UTIL_PLATFORM_H
#define ZARVO_UTIL_PLATFORM_H

// Operating-system helpers that the rest of the system calls instead of the
// platform. All are safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

extern const std::string DIRECTORY_SEPARATOR;

size_t getVMPageSize();

// The alignment of file-mapping offsets; equal to the page size.
size_t getAllocationGranularity();

uint64_t getTotalPhysicalMemorySize();

// Returns true iff the name starts with '/' or '\', or is at least three
// characters long and starts with a letter and ':' (as in "C:x").
bool isAbsoluteFileName(const std::string& name);

// The one way a folder and a file name in it are joined: the name after the
// folder, with a '/' between them unless the folder is empty (the working
// folder) or already ends in '/' or '\', so that a folder may be named with
// or without its final separator ("stores" and "stores/" alike).
std::string joinFolderAndFileName(std::string_view folder, std::string_view fileName);

// The local date and time as "%d-%b-%Y %X%p".
std::string getCurrentDateTime();

// Returns a block of at least size bytes (0 counts as 1) at the given
// alignment, released with free. On exhaustion calls the new-handler and
// retries, or throws std::bad_alloc when there is none. Never returns null.
void* alignedNewThrowing(size_t size, size_t alignment);

// Like alignedNewThrowing, but one attempt only: null when it fails.
void* alignedNewNonthrowing(size_t size, size_t alignment) noexcept;

std::string getZarvoVersion();

// Fills files with the directory joined to the name of each regular file in
// it whose name does not start with '.' (joinFolderAndFileName). An
// unreadable directory gives no files.
void getDirectoryFiles(const std::string& directory, std::vector<std::string>& files);

// The six allocation operators of a class whose objects come from aligned
// memory; place inside the class body.
#define ZARVO_ALIGNED_ALLOCATION(ALIGNMENT) \
    static void* operator new(size_t size) { return ::alignedNewThrowing(size, ALIGNMENT); } \
    static void* operator new[](size_t size) { return ::alignedNewThrowing(size, ALIGNMENT); } \
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ::alignedNewNonthrowing(size, ALIGNMENT); } \
    static void* operator new[](size_t size, const std::nothrow_t&) noexcept { return ::alignedNewNonthrowing(size, ALIGNMENT); } \
    static void operator delete(void* block) noexcept { ::free(block); } \
    static void operator delete[](void* block) noexcept { ::free(block); }

#endif // ZARVO_UTIL_PLATFORM_H
