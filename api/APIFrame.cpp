#include "api/APIFrame.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "util/ExceptionConversion.h"
#include "util/HeapBytes.h"
#include "util/MemoryShortage.h"
#include "util/ThreadLocalPointer.h"

namespace {

    // A thread's last error stays until the thread's next call, and a
    // thread may keep it for as long as it lives: the text is charged to
    // the budget of buffers that no store owns while it is held, so that
    // the last errors of many threads count against what the process may
    // use. A text that the budget cannot take is kept cut (CUT_BYTES and a
    // line that counts the rest), and when not even that fits, as "Memory
    // exhausted.", which is too short to matter.
    struct LastError {
        std::string m_text;
        MemoryCharge m_charge;      // the block of m_text
    };

    // Every thread's last error; the key deletes a thread's error, and
    // gives its charge back, when the thread ends.
    ThreadLocalPointer<LastError, true> ZarvoDataStoreErrorMessage;

    const char MEMORY_EXHAUSTED[] = "Memory exhausted.";

    // The most bytes of a last error that the budget could not take that
    // are kept of it.
    constexpr size_t CUT_BYTES = 64u << 10;

    // The calling thread's error, created on first use; null only when
    // even that allocation failed.
    LastError* getLastErrorSlot() noexcept {
        LastError* lastError = ZarvoDataStoreErrorMessage.get();
        if (lastError == nullptr) {
            try {
                std::unique_ptr<LastError> newLastError = std::make_unique<LastError>();
                ZarvoDataStoreErrorMessage.set(newLastError.get());
                lastError = newLastError.release();
            }
            catch (...) {
                // No slot: the thread's last error reads as empty.
                return nullptr;
            }
        }
        return lastError;
    }

    // Empties the error and gives its charge back; a large text gives the
    // heap's pages back too, as it was made on this thread.
    void emptyLastError(LastError& lastError) noexcept {
        const bool large = lastError.m_charge.getChargedBytes() > HEAP_TRIM_THRESHOLD;
        std::string().swap(lastError.m_text);
        lastError.m_charge.releaseAll();
        if (large)
            releaseFreeHeapPages();
    }

    // The text's first whole lines, at most CUT_BYTES of it, and a line
    // that says how much was left out.
    std::string cutText(std::string_view text) {
        size_t keptBytes = std::min(text.size(), CUT_BYTES);
        const size_t lineEnd = text.substr(0, keptBytes).rfind('\n');
        if (lineEnd != std::string_view::npos)
            keptBytes = lineEnd + 1;
        std::string cut(text.substr(0, keptBytes));
        if (!cut.empty() && cut.back() != '\n')
            cut += '\n';
        cut += buildMessage("The last error is cut here: its other ", text.size() - keptBytes, " bytes do not fit in memory.\n");
        return cut;
    }

    // When memory is exhausted even for the cut text.
    void holdShortage(LastError& lastError) noexcept {
        emptyLastError(lastError);
        try {
            lastError.m_text.assign(MEMORY_EXHAUSTED);
        }
        catch (...) {
            lastError.m_text.clear();
        }
    }

    // Holds the text, or its cut form, as the budget allows.
    void holdLastError(LastError& lastError, std::string&& text) noexcept {
        emptyLastError(lastError);
        try {
            if (lastError.m_charge.tryChargeTo(getHeldBytes(text))) {
                lastError.m_text = std::move(text);
                return;
            }
            std::string cut = cutText(text);
            std::string().swap(text);
            if (lastError.m_charge.tryChargeTo(getHeldBytes(cut))) {
                lastError.m_text = std::move(cut);
                return;
            }
        }
        catch (...) {
            // Memory is exhausted; a short text is better than a stale one.
        }
        holdShortage(lastError);
    }

    void setLastError(std::string&& text) noexcept {
        LastError* const lastError = getLastErrorSlot();
        if (lastError != nullptr)
            holdLastError(*lastError, std::move(text));
    }

    void setLastError(const char* text, size_t length) noexcept {
        LastError* const lastError = getLastErrorSlot();
        if (lastError == nullptr)
            return;
        try {
            holdLastError(*lastError, std::string(text, length));
        }
        catch (...) {
            // The copy needed memory that was not there.
            holdShortage(*lastError);
        }
    }

}

void clearLastError() noexcept {
    LastError* const lastError = ZarvoDataStoreErrorMessage.get();
    if (lastError != nullptr && !lastError->m_text.empty())
        emptyLastError(*lastError);
}

void setLastError(const std::string& text) noexcept {
    setLastError(text.data(), text.size());
}

const std::string& getLastError() noexcept {
    static const std::string s_empty;
    const LastError* const lastError = getLastErrorSlot();
    return lastError == nullptr ? s_empty : lastError->m_text;
}

void setLastErrorFromCurrentException(const char* fixedText) noexcept {
    try {
        // Every kind of failure goes to the last error; what was thrown
        // decides the text.
        const FailureReport report = getCurrentFailureReport();
        switch (report.m_thrown) {
        case ExceptionKind::RDF_STORE_EXCEPTION:
        case ExceptionKind::MEMORY_EXHAUSTED:
            // The printed form is made once and held as it is.
            setLastError(report.getText());
            break;
        case ExceptionKind::UNKNOWN_EXCEPTION:
            setLastError(fixedText, std::strlen(fixedText));
            break;
        case ExceptionKind::STANDARD_EXCEPTION:
            setLastError(report.m_description);
            break;
        }
    }
    catch (...) {
        // Describing the failure needed memory that was not there.
        setLastError(MEMORY_EXHAUSTED, sizeof(MEMORY_EXHAUSTED) - 1);
    }
}

void copyText(const std::string& text, char* buffer) noexcept {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

DataStoreSlot& getInitializedDataStoreSlot(APIDataStore& dataStore) {
    if (!dataStore.m_initialized.load(std::memory_order_acquire))
        THROW_RDF_STORE_EXCEPTION("The store has not been initialised: call ZarvoDataStore_Initialize first.");
    return dataStore.m_dataStoreSlot;
}

namespace {

    void chargeCallerText(MemoryCharge& charge, size_t length, uint64_t bytes, const char* what) {
        if (!charge.tryChargeTo(charge.getChargedBytes() + bytes))
            THROW_MEMORY_SHORTAGE("The ", what, " of ", length, " bytes does not fit in memory while it is read, as ", charge.describeShortage(bytes), ".");
    }

}

void chargeCallerText(MemoryCharge& charge, size_t length, const char* what) {
    chargeCallerText(charge, length, length, what);
}

std::string copyCallerText(MemoryCharge& charge, const char* text, const char* what) {
    const size_t length = std::strlen(text);
    chargeCallerText(charge, length, length + getHeldBytesOfCopy(length), what);
    return std::string(text, length);
}
