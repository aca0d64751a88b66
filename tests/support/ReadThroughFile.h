#ifndef ZARVO_TESTS_SUPPORT_READTHROUGHFILE_H
#define ZARVO_TESTS_SUPPORT_READTHROUGHFILE_H

// Reads a file to its end the way import does (a compressed file through
// its command), so that a test sees what a later import would.

#include <string>

#include "util/File.h"
#include "util/FileDescriptorInputStream.h"

namespace {

inline std::string readThroughFile(const std::string& fileName) {
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    FileDescriptorInputStream input(file);
    std::string contents;
    char buffer[65536];
    size_t bytesRead;
    while ((bytesRead = input.read(buffer, sizeof(buffer))) != 0)
        contents.append(buffer, bytesRead);
    file.close();
    return contents;
}

} // namespace

#endif // ZARVO_TESTS_SUPPORT_READTHROUGHFILE_H
