/*
 * Picks how an open file is read, mapped in windows or streamed through buffers, and sizes the
 * blocks from the memory or address space left at that moment.
 */
#include "formats/sources/InputSource.h"

#include <sys/stat.h>

#include <algorithm>

#include "formats/sources/InputStreamSource.h"
#include "formats/sources/MemoryMappedFileSource.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"

uint64_t chooseStreamBlockSize(uint64_t bytesLeft) noexcept {
    const uint64_t share = bytesLeft / STREAM_BLOCK_SHARE_DIVISOR;
    // Rounds down to whole units: 1000000000 bytes left give a share of 7812500, hence 119 units,
    // 7798784 bytes.
    const uint64_t blockSize = share - share % STREAM_BLOCK_GRANULARITY;
    // Less than 128 MiB left still yields 1 MiB, so the result can exceed the share.
    return std::clamp(blockSize, MINIMUM_STREAM_BLOCK_SIZE, DEFAULT_INPUT_BLOCK_SIZE);
}

uint64_t getBytesLeftForStreamBlocks() noexcept {
    const int64_t budgetLeft = MemoryManager::getProcessAvailableBytesNow();
    // A negative budget cast directly would wrap to a huge unsigned value; as 0 it leads to the
    // minimum block.
    const uint64_t bytesLeft = budgetLeft < 0 ? 0 : static_cast<uint64_t>(budgetLeft);
    return std::min(bytesLeft, getAddressSpaceLeft());
}

uint64_t chooseWindowSize() noexcept {
    // A window costs address space, not memory: the kernel takes its pages
    // back as it needs.
    const uint64_t addressSpaceLeft = getAddressSpaceLeft();
    if (addressSpaceLeft == UNLIMITED_MEMORY)
        return DEFAULT_INPUT_BLOCK_SIZE;
    return chooseStreamBlockSize(addressSpaceLeft);
}

std::unique_ptr<InputSource> createInputSource(File& file) {
    struct stat status;
    if (::fstat(file.getFileDescriptor(), &status) != 0)
        File::reportError();
    if (S_ISREG(status.st_mode))
        return std::make_unique<MemoryMappedFileSource>(file, chooseWindowSize());
    // Construction already reads block 0, so on a pipe this waits for 1 MiB or the stream's end.
    return std::make_unique<InputStreamSource<FileDescriptorInputStream>>(chooseStreamBlockSize(getBytesLeftForStreamBlocks()), file);
}
