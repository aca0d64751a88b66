/*
 * Collects the error reports that an import writes to a stream, and stops keeping them once the
 * memory budget or the heap refuses more. Characters arrive through overflow or xsputn, which both
 * hand them to append; append either stores them or only counts their line ends. The switch to
 * counting is one-way, and getText then adds a closing line with the count and the reason noted at
 * the switch.
 */
#include "tasks/ImportErrorReports.h"

#include <algorithm>

#include "util/HeapBytes.h"

ImportErrorReports::ImportErrorReports(MemoryManager& memoryManager) noexcept :
    m_charge(memoryManager),
    m_text(),
    m_leavingOut(false),
    m_numberOfLeftOutLines(0),
    m_shortage()
{
}

std::string ImportErrorReports::getText() const {
    if (m_numberOfLeftOutLines == 0)
        return m_text;
    return m_text + "The reports of the import's errors end here: " + std::to_string(m_numberOfLeftOutLines)
        + " more lines of them do not fit in memory, as " + m_shortage + ".\n";
}

ImportErrorReports::int_type ImportErrorReports::overflow(int_type character) {
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        const char byte = traits_type::to_char_type(character);
        append(&byte, 1);
    }
    // Not eof even when the character was dropped: the ostream would otherwise set its badbit and
    // stop passing on characters whose line ends are still to be counted.
    return traits_type::not_eof(character);
}

std::streamsize ImportErrorReports::xsputn(const char* characters, std::streamsize count) {
    append(characters, static_cast<size_t>(count));
    return count;
}

void ImportErrorReports::append(const char* characters, size_t count) noexcept {
    if (!m_leavingOut && m_text.size() + count > m_text.capacity()) {
        // With 300 bytes held in a capacity of 512 and 300 more coming, the choices are 600, 1024
        // and 256, so 1024 is reserved.
        const size_t capacity = std::max({ m_text.size() + count, 2 * m_text.capacity(), static_cast<size_t>(256) });
        // While the text moves, both of its blocks are held.
        const uint64_t bytes = REPORT_COPIES * getHeldBytesOfCopy(capacity) + getHeldBytes(m_text);
        if (m_charge.tryChargeTo(bytes)) {
            try {
                m_text.reserve(capacity);
            }
            catch (...) {
                // The heap refused what the budget took: the reports stop here too.
                m_leavingOut = true;
            }
            static_cast<void>(m_charge.tryChargeTo(REPORT_COPIES * getHeldBytes(m_text)));
        }
        else
            m_leavingOut = true;
        if (m_leavingOut) {
            try {
                m_shortage = m_charge.describeShortage(bytes - m_charge.getChargedBytes());
            }
            catch (...) {
                // The line that ends the reports says less.
                m_shortage = "the memory budget has no room for them";
            }
            // The report being written is left out whole; its line end,
            // still to come, counts it.
            const size_t lineEnd = m_text.rfind('\n');
            m_text.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
        }
    }
    if (!m_leavingOut) {
        // The room was reserved above, so this does not allocate and cannot throw out of the
        // noexcept method.
        m_text.append(characters, count);
        return;
    }
    m_numberOfLeftOutLines += static_cast<uint64_t>(std::count(characters, characters + count, '\n'));
}
