#include "formats/sources/InputSource.h"

#include <sys/stat.h>

#include "formats/sources/InputStreamSource.h"
#include "formats/sources/MemoryMappedFileSource.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"

std::unique_ptr<InputSource> createInputSource(File& file) {
    struct stat status;
    if (::fstat(file.getFileDescriptor(), &status) != 0)
        File::reportError();
    if (S_ISREG(status.st_mode))
        return std::make_unique<MemoryMappedFileSource>(file, DEFAULT_INPUT_BLOCK_SIZE);
    return std::make_unique<InputStreamSource<FileDescriptorInputStream>>(DEFAULT_INPUT_BLOCK_SIZE, file);
}
