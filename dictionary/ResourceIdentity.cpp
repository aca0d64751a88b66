#include "dictionary/ResourceIdentity.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "dictionary/BooleanDatatype.h"
#include "dictionary/DateTimeDatatype.h"
#include "dictionary/DurationDatatype.h"
#include "dictionary/FloatingPointDatatype.h"

namespace {

    // The datatype IDs that one table of the dictionary serves together.
    DatatypeID getFamily(DatatypeID datatypeID) noexcept {
        return DateTimeValueTraits::isFamilyDatatypeID(datatypeID) ? D_XSD_DATE_TIME : datatypeID;
    }

    std::string_view getBytes(const ResourceValue& value) noexcept {
        return std::string_view(reinterpret_cast<const char*>(value.getDataRaw()), static_cast<size_t>(value.getDataSize()));
    }

    // The bytes of a value of a fixed-size family; a shorter value (which no
    // datatype makes) is compared by all its bytes.
    bool hasSize(const ResourceValue& value, size_t size) noexcept {
        return value.getDataSize() >= size;
    }

    uint64_t mix(uint64_t hashCode, uint64_t family) noexcept {
        return hashCode ^ (family * UINT64_C(0x9E3779B97F4A7C15));
    }

}

uint64_t hashResourceIdentity(const ResourceValue& value) noexcept {
    const DatatypeID family = getFamily(value.getDatatypeID());
    uint64_t hashCode;
    switch (family) {
    case D_XSD_INTEGER:
        hashCode = static_cast<uint64_t>(hasSize(value, sizeof(int64_t)) ? value.getValue<int64_t>() : 0);
        break;
    case D_XSD_FLOAT:
        hashCode = hasSize(value, sizeof(float)) ? getFloatingPointKeyBits<uint32_t>(value.getValue<float>()) : 0;
        break;
    case D_XSD_DOUBLE:
        hashCode = hasSize(value, sizeof(double)) ? getFloatingPointKeyBits<uint64_t>(value.getValue<double>()) : 0;
        break;
    case D_XSD_BOOLEAN:
        hashCode = BooleanDatatypeFactory::getBooleanValue(value) ? 1 : 0;
        break;
    case D_XSD_DATE_TIME:
        hashCode = hasSize(value, DateTimeValueTraits::VALUE_SIZE) ? DateTimeValueTraits::getHashCode(value.getDataRaw()) : std::hash<std::string_view>()(getBytes(value));
        break;
    case D_XSD_DURATION:
        hashCode = hasSize(value, DurationValueTraits::VALUE_SIZE) ? DurationValueTraits::getHashCode(value.getDataRaw()) : std::hash<std::string_view>()(getBytes(value));
        break;
    default:
        hashCode = std::hash<std::string_view>()(getBytes(value));
        break;
    }
    return mix(hashCode * UINT64_C(0xFF51AFD7ED558CCD), family);
}

bool isSameResource(const ResourceValue& first, const ResourceValue& second) noexcept {
    const DatatypeID family = getFamily(first.getDatatypeID());
    if (family != getFamily(second.getDatatypeID()))
        return false;
    switch (family) {
    case D_XSD_INTEGER:
        if (hasSize(first, sizeof(int64_t)) && hasSize(second, sizeof(int64_t)))
            return first.getValue<int64_t>() == second.getValue<int64_t>();
        break;
    case D_XSD_FLOAT:
        if (hasSize(first, sizeof(float)) && hasSize(second, sizeof(float)))
            return getFloatingPointKeyBits<uint32_t>(first.getValue<float>()) == getFloatingPointKeyBits<uint32_t>(second.getValue<float>());
        break;
    case D_XSD_DOUBLE:
        if (hasSize(first, sizeof(double)) && hasSize(second, sizeof(double)))
            return getFloatingPointKeyBits<uint64_t>(first.getValue<double>()) == getFloatingPointKeyBits<uint64_t>(second.getValue<double>());
        break;
    case D_XSD_BOOLEAN:
        return BooleanDatatypeFactory::getBooleanValue(first) == BooleanDatatypeFactory::getBooleanValue(second);
    case D_XSD_DATE_TIME:
        if (hasSize(first, DateTimeValueTraits::VALUE_SIZE) && hasSize(second, DateTimeValueTraits::VALUE_SIZE))
            return DateTimeValueTraits::isEqual(first.getDataRaw(), second.getDataRaw());
        break;
    case D_XSD_DURATION:
        if (hasSize(first, DurationValueTraits::VALUE_SIZE) && hasSize(second, DurationValueTraits::VALUE_SIZE))
            return DurationValueTraits::isEqual(first.getDataRaw(), second.getDataRaw());
        break;
    default:
        break;
    }
    return getBytes(first) == getBytes(second);
}
