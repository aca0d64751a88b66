// A charged text holds what its budget takes and no more: a growth that the
// budget refuses changes nothing and names the line that the text reached,
// the old and the new buffer are charged while it grows, and a cleared text
// keeps a small buffer charged and gives a large one back; a large text
// that goes gives the heap's pages back, also when a failure ends it.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "util/ChargedText.h"
#include "util/ExceptionConversion.h"
#include "util/HeapBytes.h"
#include "util/MemoryShortage.h"

namespace {

TEST(ChargedTextTest, AGrowthThatTheBudgetRefusesChangesNothingAndNamesTheLineReached) {
    MemoryManager budget(4096);
    ChargedText text(budget);
    const std::string line(99, 'x');
    size_t appended = 0;
    while (text.tryAppend(line + "\n"))
        ++appended;
    EXPECT_LT(0u, appended);
    EXPECT_EQ(appended * 100, text.size());
    EXPECT_EQ(appended + 1, text.getLineNumber());
    // The charge covers the buffer, and never more than the budget.
    EXPECT_EQ(4096u - static_cast<uint64_t>(budget.getAvailableBytes()), text.getChargedBytes());
    EXPECT_LE(text.size(), text.getChargedBytes());
    EXPECT_FALSE(text.tryAppend('y'));
    EXPECT_EQ(appended * 100, text.size());
    try {
        text.append(line, "The query file 'q'");
        FAIL() << "The append was taken.";
    }
    catch (const RDFStoreException& exception) {
        ASSERT_TRUE(isMemoryShortage(exception));
        EXPECT_EQ("RDFStoreException: Memory exhausted.\n    RDFStoreException: The query file 'q' read up to line " + std::to_string(appended + 1) + " does not fit: the text read holds "
                  + std::to_string(appended * 100) + " bytes, and the memory budget of 4096 bytes has " + std::to_string(budget.getAvailableBytes()) + " bytes left.\n", getMessagesWithoutPlaces(exception));
    }
    // An empty text that is to hold a copy names its size.
    ChargedText copy(budget);
    try {
        copy.append(std::string(5000, 'z'), "The copy");
        FAIL() << "The append was taken.";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("RDFStoreException: Memory exhausted.\n    RDFStoreException: The copy does not fit: it takes 5000 bytes, and the memory budget of 4096 bytes has " + std::to_string(budget.getAvailableBytes()) + " bytes left.\n", getMessagesWithoutPlaces(exception));
    }
    text.release();
    EXPECT_EQ(4096, budget.getAvailableBytes());
}

TEST(ChargedTextTest, ClearKeepsASmallBufferAndGivesALargeOneBack) {
    MemoryManager budget(uint64_t(1) << 30);
    ChargedText text(budget);
    ASSERT_TRUE(text.tryAppend(std::string(1000, 'a')));
    const uint64_t small = text.getChargedBytes();
    EXPECT_LT(0u, small);
    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(small, text.getChargedBytes());
    EXPECT_EQ(1u, text.getLineNumber());
    ASSERT_TRUE(text.tryAppend(std::string(ChargedText::KEPT_CAPACITY + 1, 'b')));
    text.clear();
    EXPECT_EQ(0u, text.getChargedBytes());
    EXPECT_EQ(uint64_t(1) << 30, static_cast<uint64_t>(budget.getAvailableBytes()));
    // A line end made of a backslash, and a mark taken off the front, count.
    ASSERT_TRUE(text.tryAppend("\xEF\xBB\xBF" "a\nb \\"));
    text.setLineEnd(text.size() - 1);
    text.eraseFront(3);
    EXPECT_EQ("a\nb \n", text.getText());
    EXPECT_EQ(3u, text.getLineNumber());
}

// The memory that the process holds now, in bytes.
uint64_t getResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t sizePages = 0;
    uint64_t residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ChargedTextTest, ALargeTextThatGoesWithoutReleaseGivesTheHeapsPagesBack) {
    constexpr size_t TEXT_BYTES = size_t(24) << 20;
    // The heap keeps what is freed, as it does with a large block freed
    // inside it (after a large table went): blocks of this size come from
    // the heap, and nothing is given back by free() itself.
    struct HeapSettings {
        HeapSettings() {
            (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
            (void)::mallopt(M_TRIM_THRESHOLD, 1 << 30);
        }
        ~HeapSettings() {
            (void)::mallopt(M_TRIM_THRESHOLD, 128 << 10);
            (void)::mallopt(M_MMAP_THRESHOLD, 128 << 10);
        }
    } heapSettings;
    releaseFreeHeapPages();
    const uint64_t before = getResidentBytes();
    {
        // Dropped as a failure drops it, between its reading and its parse.
        ChargedText text;
        ASSERT_TRUE(text.tryReserve(TEXT_BYTES));
        const std::string piece(size_t(1) << 20, 'q');
        while (text.size() < TEXT_BYTES)
            ASSERT_TRUE(text.tryAppend(piece));
        // An allocator of its own (a sanitizer's) keeps to its own rules.
        if (getResidentBytes() < before + TEXT_BYTES / 2)
            GTEST_SKIP() << "The allocator did not hold the text in its heap.";
    }
    EXPECT_GT(before + TEXT_BYTES / 4, getResidentBytes());
}

}
