#ifndef ZARVO_UTIL_CHARGEDTEXT_H
#define ZARVO_UTIL_CHARGEDTEXT_H

// ChargedText: a text that is read piece by piece before anything parses it
// (a command of the shell's input or of a script, with its continuation
// lines; the command once its variable references are replaced; a query
// file; a text that a caller of the C interface hands over), held in one
// string whose buffer is charged to a MemoryManager (util/MemoryCharge.h)
// before it is allocated. Such a text is as long as its input makes it:
// charged, it counts against what the process may use, so that a text that
// does not fit fails with "Memory exhausted." naming the line it reached
// instead of the kernel ending the process, and what parses it afterwards
// is charged on top of it.
//
//     ChargedText text;
//     while ((count = stream.read(block, sizeof(block))) != 0)
//         text.append(std::string_view(block, count), "The query file 'q.sparql'");
//
// The buffer grows by doubling; while it grows, the old buffer and the new
// one are charged together, since both are held while the text is copied.
// clear() keeps a small buffer for the next text and gives back a large
// one, so that a loop that reads one command after another does not charge
// the budget for every command. A buffer larger than HEAP_TRIM_THRESHOLD
// gives the heap's free pages back when it goes (util/HeapBytes.h), before
// its charge, however it goes (release, clear, or the text's end on a
// failure): the allocator may have placed it in the heap's free space, where
// its pages would stay held after it.
//
// Threading: an object is used by one thread at a time; any number of
// objects may charge the same manager at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/MemoryCharge.h"
#include "util/Unmovable.h"

class ChargedText : private Unmovable {

public:

    // A buffer up to this size stays when the text is cleared.
    static constexpr size_t KEPT_CAPACITY = size_t(64) << 10;

    explicit ChargedText(MemoryManager& memoryManager = getUnownedBufferMemory()) noexcept : m_charge(memoryManager), m_lineEnds(0), m_allocatorRefused(false) {
    }

    // A text that a failure ends goes as release() lets it go.
    ~ChargedText() { release(); }

    // Appends the bytes; returns false, changing nothing, when the budget
    // cannot take the larger buffer or the allocator refuses it.
    [[nodiscard]] bool tryAppend(std::string_view bytes) noexcept {
        if (bytes.size() > m_text.capacity() - m_text.size() && !tryGrow(bytes.size()))
            return false;
        m_text.append(bytes);
        m_lineEnds += countLineEnds(bytes);
        return true;
    }

    [[nodiscard]] bool tryAppend(char character) noexcept {
        if (m_text.size() == m_text.capacity() && !tryGrow(1))
            return false;
        m_text.push_back(character);
        if (character == '\n')
            ++m_lineEnds;
        return true;
    }

    // Makes room for this many more bytes at once (a file of known size);
    // false, changing nothing, as for tryAppend.
    [[nodiscard]] bool tryReserve(size_t additionalBytes) noexcept {
        return additionalBytes <= m_text.capacity() - m_text.size() || tryGrow(additionalBytes);
    }

    // As tryAppend; when the bytes do not fit, throws "Memory exhausted."
    // (of kind RESOURCES) with the cause "<what> read up to line <n> does
    // not fit: the text read holds <bytes> bytes, and <shortage>.", where
    // what names the text ("The query file 'q.sparql'"); of an empty text,
    // "<what> does not fit: it takes <bytes> bytes, and <shortage>.".
    void append(std::string_view bytes, std::string_view what);

    // The failure that append throws, for a caller that reads in its own
    // way; additionalBytes is the growth that was refused.
    [[noreturn]] void throwShortage(std::string_view what, size_t additionalBytes) const;

    // Why the last growth by this many bytes was refused, as in "the
    // memory budget of 100000000 bytes has 2048 bytes left", or "the system
    // refused the memory for it" when the budget took it but the allocator
    // did not, with what holds the address space under a limit
    // (describeMemoryRefusal, util/MemoryLimits.h).
    std::string describeShortage(size_t additionalBytes) const;

    // Replaces the byte at the position (which is not a line end) by a
    // line end, as the shell does with the backslash that continues a line.
    void setLineEnd(size_t position) noexcept {
        if (m_text[position] != '\n') {
            m_text[position] = '\n';
            ++m_lineEnds;
        }
    }

    // Removes the last byte, which is not a line end.
    void popBack() noexcept { m_text.pop_back(); }

    // Removes the bytes after the first size ones, which hold no line end.
    void truncate(size_t size) noexcept { m_text.resize(size); }

    // Removes the first bytes (a byte-order mark).
    void eraseFront(size_t count) noexcept;

    // Empties the text; a buffer beyond KEPT_CAPACITY is given back.
    void clear() noexcept;

    // Empties the text and gives back its buffer and the charge.
    void release() noexcept;

    // As release, but keptBytes of the charge go to the keeper, which
    // charges the same manager, instead of back to the budget (an owner that
    // goes on holding what it read from the text). Requires: keptBytes <=
    // getChargedBytes().
    void release(MemoryCharge& keeper, uint64_t keptBytes) noexcept {
        m_charge.moveTo(keeper, keptBytes);
        release();
    }

    const std::string& getText() const noexcept { return m_text; }

    std::string_view getView() const noexcept { return m_text; }

    size_t size() const noexcept { return m_text.size(); }

    bool empty() const noexcept { return m_text.empty(); }

    // The line that the text has reached: 1 and one for each line end.
    uint64_t getLineNumber() const noexcept { return m_lineEnds + 1; }

    uint64_t getChargedBytes() const noexcept { return m_charge.getChargedBytes(); }

private:

    // Grows the buffer to hold at least additionalBytes more: the larger of
    // what is needed and twice the buffer, charged first.
    bool tryGrow(size_t additionalBytes) noexcept;

    static uint64_t countLineEnds(std::string_view bytes) noexcept;

    MemoryCharge m_charge;      // the buffer of m_text; before it, so that it outlives it
    std::string m_text;
    uint64_t m_lineEnds;        // the line ends that m_text holds
    bool m_allocatorRefused;    // the last growth that failed was refused by the allocator, not the budget

};

#endif // ZARVO_UTIL_CHARGEDTEXT_H
