#ifndef ZARVO_DICTIONARY_RESOURCEVALUE_H
#define ZARVO_DICTIONARY_RESOURCEVALUE_H

// ResourceValue: one resource in binary form, a datatype ID and the bytes of
// the value. The byte form belongs to the family of the datatype ID:
//   1 IRI, 2 blank-node label, 3 string: the text, then one NUL byte;
//   4 plain literal: the text, '@', the language tag, then one NUL byte;
//   5 integer: int64_t; 6 float: IEEE single; 7 double: IEEE double;
//   8 boolean: one byte, 0 or 1; 9 to 16: XSDDateTime; 17: XSDDuration.
// Text values always end in one NUL byte, which the data size counts; the
// text itself may hold NUL bytes, so its length is the data size - 1.
// Datatype ID 0 is the undefined value.
//
// The buffer only grows: a writer that needs n bytes replaces a smaller
// buffer by one of exactly n bytes (the old contents are not kept) and
// keeps a larger one, so a value reused in a loop stops allocating.
// Multi-byte values are read and written with memcpy: the buffer carries no
// alignment promise beyond that of operator new[].
//
// A value may charge its buffer to an account (util/ValueMemory.h): every
// buffer it allocates is charged there before it is allocated, and given
// back when it is replaced or freed, so that a value too large for the
// store's budget fails with "Memory exhausted." before it takes memory the
// budget knows nothing of. The values of expressions do (their values can
// outgrow any bound the query's size sets); a value without an account
// charges nothing. The account goes with the buffer: a value moved from
// another takes its buffer and its account; a copy is charged to no account
// unless it is made with one (a copy assignment keeps the target's).
//
// Threading: none; a value belongs to one thread at a time.
// Ownership: the value owns its buffer; copies are deep; the account is
// borrowed and outlives every buffer charged to it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "dictionary/DatatypeID.h"
#include "util/ValueMemory.h"

class ResourceValue {

public:

    // The undefined value: datatype ID 0, both sizes 0, no buffer.
    ResourceValue() noexcept : m_datatypeID(D_INVALID_DATATYPE_ID), m_bufferSize(0), m_dataSize(0), m_data(nullptr), m_valueMemory(nullptr) {
    }

    // The undefined value, whose buffers are charged to the account (none
    // when null).
    explicit ResourceValue(ValueMemory* valueMemory) noexcept : m_datatypeID(D_INVALID_DATATYPE_ID), m_bufferSize(0), m_dataSize(0), m_data(nullptr), m_valueMemory(valueMemory) {
    }

    // Charged to no account.
    ResourceValue(const ResourceValue& other);

    ResourceValue(ResourceValue&& other) noexcept :
        m_datatypeID(other.m_datatypeID), m_bufferSize(other.m_bufferSize), m_dataSize(other.m_dataSize), m_data(other.m_data), m_valueMemory(other.m_valueMemory)
    {
        other.m_datatypeID = D_INVALID_DATATYPE_ID;
        other.m_bufferSize = 0;
        other.m_dataSize = 0;
        other.m_data = nullptr;
    }

    ResourceValue& operator=(const ResourceValue& other);

    ResourceValue& operator=(ResourceValue&& other) noexcept;

    ~ResourceValue() { releaseBuffer(); }

    // The account of the buffer; null when none is charged.
    ValueMemory* getValueMemory() const noexcept { return m_valueMemory; }

    // Charges the buffer to another account (none when null) from now on,
    // the one held now included. Throws as ValueMemory::chargeValue does,
    // changing nothing.
    void setValueMemory(ValueMemory* valueMemory);

    // Frees the buffer and makes the value undefined; the account stays.
    void releaseBuffer() noexcept {
        delete[] m_data;
        m_data = nullptr;
        if (m_valueMemory != nullptr && m_bufferSize != 0)
            m_valueMemory->release(m_bufferSize);
        m_bufferSize = 0;
        m_datatypeID = D_INVALID_DATATYPE_ID;
        m_dataSize = 0;
    }

    DatatypeID getDatatypeID() const noexcept { return m_datatypeID; }

    bool isUndefined() const noexcept { return m_datatypeID == D_INVALID_DATATYPE_ID; }

    uint64_t getBufferSize() const noexcept { return m_bufferSize; }

    uint64_t getDataSize() const noexcept { return m_dataSize; }

    // Null while no buffer was ever needed.
    uint8_t* getDataRaw() noexcept { return m_data; }

    const uint8_t* getDataRaw() const noexcept { return m_data; }

    // Makes the value undefined; the buffer is kept.
    void setUndefined() noexcept {
        m_datatypeID = D_INVALID_DATATYPE_ID;
        m_dataSize = 0;
    }

    // Changes only the datatype ID (a family that reads its entry into the
    // buffer first and labels it after).
    void setDatatypeID(DatatypeID datatypeID) noexcept { m_datatypeID = datatypeID; }

    // Makes the buffer hold at least n bytes; a smaller buffer is replaced by
    // one of exactly n bytes, whose contents are not kept. A value with an
    // account throws "Memory exhausted." when the account cannot take them,
    // keeping the old buffer.
    void ensureBufferSize(uint64_t n) {
        if (m_bufferSize < n)
            replaceBuffer(n);
    }

    // Sets the datatype ID and the data size, with a buffer of at least
    // dataSize bytes whose contents the caller then writes.
    uint8_t* setDataSize(DatatypeID datatypeID, uint64_t dataSize) {
        ensureBufferSize(dataSize);
        m_datatypeID = datatypeID;
        m_dataSize = dataSize;
        return m_data;
    }

    // The value becomes the given bytes.
    void setData(DatatypeID datatypeID, const void* data, uint64_t dataSize) {
        uint8_t* target = setDataSize(datatypeID, dataSize);
        if (dataSize != 0)
            std::memcpy(target, data, static_cast<size_t>(dataSize));
    }

    // The value becomes the text followed by one NUL byte.
    void setString(DatatypeID datatypeID, std::string_view text) {
        uint8_t* target = setDataSize(datatypeID, static_cast<uint64_t>(text.size()) + 1);
        if (!text.empty())
            std::memcpy(target, text.data(), text.size());
        target[text.size()] = 0;
    }

    // The value becomes first, then second, then one NUL byte; saves a
    // temporary string when a value is built from two parts.
    void setString(DatatypeID datatypeID, std::string_view first, std::string_view second) {
        uint8_t* target = setDataSize(datatypeID, static_cast<uint64_t>(first.size() + second.size()) + 1);
        if (!first.empty())
            std::memcpy(target, first.data(), first.size());
        if (!second.empty())
            std::memcpy(target + first.size(), second.data(), second.size());
        target[first.size() + second.size()] = 0;
    }

    // The value becomes the bytes of a trivially copyable object.
    template<typename T>
    void setValue(DatatypeID datatypeID, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "Only trivially copyable values are stored raw.");
        setData(datatypeID, &value, sizeof(T));
    }

    // Reads a trivially copyable object from the start of the data.
    // Requires: getDataSize() >= sizeof(T).
    template<typename T>
    T getValue() const noexcept {
        static_assert(std::is_trivially_copyable_v<T>, "Only trivially copyable values are read raw.");
        T value;
        std::memcpy(&value, m_data, sizeof(T));
        return value;
    }

    // For text values: the text without its closing NUL.
    // Requires: a text value (data size >= 1).
    const char* getString() const noexcept { return reinterpret_cast<const char*>(m_data); }

    size_t getStringLength() const noexcept { return m_dataSize == 0 ? 0 : static_cast<size_t>(m_dataSize - 1); }

    std::string_view getStringView() const noexcept { return std::string_view(getString(), getStringLength()); }

private:

    void replaceBuffer(uint64_t n);

    // All written only by the thread that owns the value.
    DatatypeID m_datatypeID;
    uint64_t m_bufferSize;
    uint64_t m_dataSize;
    uint8_t* m_data;            // owned, allocated with new[]
    ValueMemory* m_valueMemory; // borrowed; null: the buffer is charged to no account

};

// Writes the value's Turtle form as Dictionary::toTurtleLiteral gives it
// with the default prefixes; "UNDEF" for the undefined value. Diagnostics
// only. Defined in Dictionary.cpp.
std::ostream& operator<<(std::ostream& output, const ResourceValue& value);

#endif // ZARVO_DICTIONARY_RESOURCEVALUE_H
