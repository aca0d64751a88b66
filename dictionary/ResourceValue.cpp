/*
 * Copies, moves and re-accounts the byte buffer of a value, keeping the amount charged to an
 * account equal to the size of the buffer held. Growth goes through replaceBuffer, which charges
 * first so that a refusal leaves the old buffer in place.
 */
#include "dictionary/ResourceValue.h"

ResourceValue::ResourceValue(const ResourceValue& other) :
    m_datatypeID(other.m_datatypeID),
    m_bufferSize(0),
    m_dataSize(0),
    m_data(nullptr),
    m_valueMemory(nullptr)
{
    // The account is null here, so nothing is charged; the new buffer has exactly the data size,
    // not the source's buffer size.
    if (other.m_dataSize != 0) {
        replaceBuffer(other.m_dataSize);
        std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_dataSize));
    }
    m_dataSize = other.m_dataSize;
}

ResourceValue& ResourceValue::operator=(const ResourceValue& other) {
    if (this != &other)
        setData(other.m_datatypeID, other.m_data, other.m_dataSize);
    return *this;
}

ResourceValue& ResourceValue::operator=(ResourceValue&& other) noexcept {
    if (this != &other) {
        // Must come before the fields are overwritten: the old buffer goes back to the old
        // account.
        releaseBuffer();
        m_datatypeID = other.m_datatypeID;
        m_bufferSize = other.m_bufferSize;
        m_dataSize = other.m_dataSize;
        m_data = other.m_data;
        m_valueMemory = other.m_valueMemory;
        other.m_datatypeID = D_INVALID_DATATYPE_ID;
        other.m_bufferSize = 0;
        other.m_dataSize = 0;
        other.m_data = nullptr;
    }
    return *this;
}

void ResourceValue::setValueMemory(ValueMemory* valueMemory) {
    if (valueMemory == m_valueMemory)
        return;
    // Charged before the old account is released, because this is the step that can throw.
    if (valueMemory != nullptr && m_bufferSize != 0)
        valueMemory->chargeValue(m_bufferSize);
    if (m_valueMemory != nullptr && m_bufferSize != 0)
        m_valueMemory->release(m_bufferSize);
    m_valueMemory = valueMemory;
}

void ResourceValue::replaceBuffer(uint64_t n) {
    // The new buffer is charged before it is allocated; the old one is
    // given back once it is freed.
    if (m_valueMemory != nullptr)
        m_valueMemory->chargeValue(n);
    uint8_t* newData;
    try {
        newData = new uint8_t[static_cast<size_t>(n)];
    }
    catch (...) {
        if (m_valueMemory != nullptr)
            m_valueMemory->release(n);
        throw;
    }
    // Both buffers are charged until here: growing from 8 to 20 bytes briefly needs 28 in the
    // account.
    delete[] m_data;
    if (m_valueMemory != nullptr && m_bufferSize != 0)
        m_valueMemory->release(m_bufferSize);
    m_data = newData;
    m_bufferSize = n;
}
