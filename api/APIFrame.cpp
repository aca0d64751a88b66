#include "api/APIFrame.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "util/ExceptionConversion.h"
#include "util/HeapBytes.h"
#include "util/MemoryShortage.h"
#include "util/ThreadLocalPointer.h"

namespace {

    // Every thread's last error; the key deletes a thread's text when the
    // thread ends.
    ThreadLocalPointer<std::string, true> ZarvoDataStoreErrorMessage;

    const char MEMORY_EXHAUSTED[] = "Memory exhausted.";

    // The calling thread's text, created on first use; null only when even
    // that allocation failed.
    std::string* getLastErrorSlot() noexcept {
        std::string* text = ZarvoDataStoreErrorMessage.get();
        if (text == nullptr) {
            try {
                std::unique_ptr<std::string> newText = std::make_unique<std::string>();
                ZarvoDataStoreErrorMessage.set(newText.get());
                text = newText.release();
            }
            catch (...) {
                // No slot: the thread's last error reads as empty.
                return nullptr;
            }
        }
        return text;
    }

    void setLastError(const char* text, size_t length) noexcept {
        std::string* const slot = getLastErrorSlot();
        if (slot == nullptr)
            return;
        try {
            std::string(text, length).swap(*slot);
        }
        catch (...) {
            // Memory is exhausted; a short text is better than a stale one.
            try {
                slot->assign(MEMORY_EXHAUSTED);
            }
            catch (...) {
                slot->clear();
            }
        }
    }

}

void clearLastError() noexcept {
    std::string* const slot = ZarvoDataStoreErrorMessage.get();
    if (slot != nullptr && !slot->empty())
        std::string().swap(*slot);
}

void setLastError(const std::string& text) noexcept {
    setLastError(text.data(), text.size());
}

const std::string& getLastError() noexcept {
    static const std::string s_empty;
    const std::string* const slot = getLastErrorSlot();
    return slot == nullptr ? s_empty : *slot;
}

void setLastErrorFromCurrentException(const char* fixedText) noexcept {
    try {
        // Every kind of failure goes to the last error; what was thrown
        // decides the text.
        const FailureReport report = getCurrentFailureReport();
        switch (report.m_thrown) {
        case ExceptionKind::RDF_STORE_EXCEPTION:
        case ExceptionKind::MEMORY_EXHAUSTED:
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
