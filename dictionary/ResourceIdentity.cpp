/*
 * Decides whether two stored values count as one resource, and computes a hash that agrees with
 * that decision. Both functions map the datatype ID to its family, read the bytes as that family's
 * number or components, and fall back to the raw bytes for text and for values too short to read.
 * The two must change together: if isSameResource joined two values whose hashes differ, a hash
 * table could keep both. No state is kept between calls.
 */
#include "dictionary/ResourceIdentity.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "dictionary/DateTimeDatatype.h"
#include "dictionary/DurationDatatype.h"
#include "dictionary/FloatingPointDatatype.h"

namespace {

    // The datatype IDs that one table of the dictionary serves together.
    DatatypeID getFamily(DatatypeID datatypeID) noexcept {
        return DateTimeValueTraits::isFamilyDatatypeID(datatypeID) ? D_XSD_DATE_TIME : datatypeID;
    }

    std::string_view getBytes(const ResourceBytes& value) noexcept {
        return std::string_view(reinterpret_cast<const char*>(value.data), static_cast<size_t>(value.dataSize));
    }

    // A value of a fixed-size family that is shorter (which no datatype
    // makes) is compared and hashed by all its bytes.
    bool hasSize(const ResourceBytes& value, size_t size) noexcept {
        return value.dataSize >= size;
    }

    // Copies with memcpy because value.data may not be aligned for T. It does not check the
    // length, so callers test hasSize first.
    template<typename T>
    T read(const ResourceBytes& value) noexcept {
        T number;
        std::memcpy(&number, value.data, sizeof(T));
        return number;
    }

    // A boolean is true when its byte is not 0, as the boolean family reads it.
    bool getTruth(const ResourceBytes& value) noexcept {
        return value.dataSize != 0 && value.data[0] != 0;
    }

}

uint64_t hashResourceIdentity(const ResourceBytes& value) noexcept {
    // The date/time IDs collapse to one family here, and the mixing below uses that family too;
    // mixing in the raw ID would separate values that isSameResource joins.
    const DatatypeID family = getFamily(value.datatypeID);
    uint64_t hashCode;
    if (family == D_XSD_INTEGER && hasSize(value, sizeof(int64_t)))
        hashCode = static_cast<uint64_t>(read<int64_t>(value));
    else if (family == D_XSD_FLOAT && hasSize(value, sizeof(float)))
        hashCode = getFloatingPointKeyBits<uint32_t>(read<float>(value));
    else if (family == D_XSD_DOUBLE && hasSize(value, sizeof(double)))
        hashCode = getFloatingPointKeyBits<uint64_t>(read<double>(value));
    else if (family == D_XSD_BOOLEAN)
        hashCode = getTruth(value) ? 1 : 0;
    else if (family == D_XSD_DATE_TIME && hasSize(value, DateTimeValueTraits::VALUE_SIZE))
        hashCode = DateTimeValueTraits::getHashCode(value.data);
    else if (family == D_XSD_DURATION && hasSize(value, DurationValueTraits::VALUE_SIZE))
        hashCode = DurationValueTraits::getHashCode(value.data);
    else
        hashCode = std::hash<std::string_view>()(getBytes(value));
    // Mixed so that every bit reaches the low bits that pick a bucket: the
    // numbers alone would leave multiples of 2^k in one bucket of 2^k.
    hashCode ^= static_cast<uint64_t>(family) * UINT64_C(0x9E3779B97F4A7C15);
    // Each of these steps can be undone, being a shift-xor or a product with an odd number modulo
    // 2^64, so different inputs stay different. The family went in before them: integer 1 and
    // boolean true both start from 1 but end in different hashes.
    hashCode ^= hashCode >> 33;
    hashCode *= UINT64_C(0xFF51AFD7ED558CCD);
    hashCode ^= hashCode >> 33;
    hashCode *= UINT64_C(0xC4CEB9FE1A85EC53);
    hashCode ^= hashCode >> 33;
    return hashCode;
}

bool isSameResource(const ResourceBytes& first, const ResourceBytes& second) noexcept {
    const DatatypeID family = getFamily(first.datatypeID);
    if (family != getFamily(second.datatypeID))
        return false;
    switch (family) {
    case D_XSD_INTEGER:
        if (hasSize(first, sizeof(int64_t)) && hasSize(second, sizeof(int64_t)))
            return read<int64_t>(first) == read<int64_t>(second);
        break;
    case D_XSD_FLOAT:
        if (hasSize(first, sizeof(float)) && hasSize(second, sizeof(float)))
            return getFloatingPointKeyBits<uint32_t>(read<float>(first)) == getFloatingPointKeyBits<uint32_t>(read<float>(second));
        break;
    case D_XSD_DOUBLE:
        if (hasSize(first, sizeof(double)) && hasSize(second, sizeof(double)))
            return getFloatingPointKeyBits<uint64_t>(read<double>(first)) == getFloatingPointKeyBits<uint64_t>(read<double>(second));
        break;
    case D_XSD_BOOLEAN:
        // Bytes 1 and 2 are both true and so equal, in line with the hash input 1 that both get;
        // empty data counts as false.
        return getTruth(first) == getTruth(second);
    case D_XSD_DATE_TIME:
        if (hasSize(first, DateTimeValueTraits::VALUE_SIZE) && hasSize(second, DateTimeValueTraits::VALUE_SIZE))
            return DateTimeValueTraits::isEqual(first.data, second.data);
        break;
    case D_XSD_DURATION:
        if (hasSize(first, DurationValueTraits::VALUE_SIZE) && hasSize(second, DurationValueTraits::VALUE_SIZE))
            return DurationValueTraits::isEqual(first.data, second.data);
        break;
    default:
        break;
    }
    // Reached by text, and by a fixed-size family when either value is short. A short value cannot
    // match a full one, because views of different lengths are unequal.
    return getBytes(first) == getBytes(second);
}
