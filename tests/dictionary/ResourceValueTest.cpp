#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dictionary/ResourceValue.h"

TEST(ResourceValueTest, DefaultValueIsUndefinedWithoutBuffer) {
    ResourceValue value;
    EXPECT_EQ(D_INVALID_DATATYPE_ID, value.getDatatypeID());
    EXPECT_TRUE(value.isUndefined());
    EXPECT_EQ(0u, value.getBufferSize());
    EXPECT_EQ(0u, value.getDataSize());
    EXPECT_EQ(nullptr, value.getDataRaw());
}

TEST(ResourceValueTest, TextCountsItsClosingNulAndMayHoldNulBytes) {
    ResourceValue value;
    value.setString(D_XSD_STRING, "abc");
    EXPECT_EQ(D_XSD_STRING, value.getDatatypeID());
    EXPECT_EQ(4u, value.getDataSize());
    EXPECT_EQ(0, value.getDataRaw()[3]);
    EXPECT_EQ("abc", value.getStringView());

    const std::string withNul("a\0b", 3);
    value.setString(D_XSD_STRING, withNul);
    EXPECT_EQ(4u, value.getDataSize());
    EXPECT_EQ(withNul, std::string(value.getStringView()));

    value.setString(D_RDF_PLAIN_LITERAL, "hello", "@en");
    EXPECT_EQ("hello@en", value.getStringView());
    EXPECT_EQ(9u, value.getDataSize());

    value.setString(D_XSD_STRING, "");
    EXPECT_EQ(1u, value.getDataSize());
    EXPECT_EQ("", value.getStringView());
}

TEST(ResourceValueTest, BufferOnlyGrowsAndIsReplacedByExactSize) {
    ResourceValue value;
    value.setString(D_IRI_REFERENCE, std::string(39, 'x'));
    EXPECT_EQ(40u, value.getBufferSize());
    const uint8_t* buffer = value.getDataRaw();
    value.setData(D_XSD_DATE_TIME, std::string(24, 'y').data(), 24);
    // A smaller value keeps the 40-byte buffer.
    EXPECT_EQ(40u, value.getBufferSize());
    EXPECT_EQ(24u, value.getDataSize());
    EXPECT_EQ(buffer, value.getDataRaw());
    EXPECT_EQ(D_XSD_DATE_TIME, value.getDatatypeID());
    // A larger one gets a buffer of exactly its size.
    value.setData(D_XSD_STRING, std::string(100, 'z').data(), 100);
    EXPECT_EQ(100u, value.getBufferSize());
    value.ensureBufferSize(50);
    EXPECT_EQ(100u, value.getBufferSize());
}

TEST(ResourceValueTest, ScalarValuesRoundTripAndUndefinedKeepsBuffer) {
    ResourceValue value;
    value.setValue<int64_t>(D_XSD_INTEGER, -42);
    EXPECT_EQ(8u, value.getDataSize());
    EXPECT_EQ(-42, value.getValue<int64_t>());
    value.setValue<uint8_t>(D_XSD_BOOLEAN, 1);
    EXPECT_EQ(1u, value.getDataSize());
    EXPECT_EQ(1, value.getValue<uint8_t>());
    EXPECT_EQ(8u, value.getBufferSize());
    value.setUndefined();
    EXPECT_TRUE(value.isUndefined());
    EXPECT_EQ(0u, value.getDataSize());
    EXPECT_EQ(8u, value.getBufferSize());
}

TEST(ResourceValueTest, CopiesAreDeepAndMovesTakeTheBuffer) {
    ResourceValue original;
    original.setString(D_XSD_STRING, "text");
    ResourceValue copy(original);
    EXPECT_NE(original.getDataRaw(), copy.getDataRaw());
    EXPECT_EQ("text", copy.getStringView());
    EXPECT_EQ(D_XSD_STRING, copy.getDatatypeID());
    copy.setString(D_XSD_STRING, "TEXT");
    EXPECT_EQ("text", original.getStringView());

    ResourceValue assigned;
    assigned = original;
    EXPECT_EQ("text", assigned.getStringView());
    // Through a second name, so that the compiler sees no mistake in it.
    const ResourceValue& same = assigned;
    assigned = same;
    EXPECT_EQ("text", assigned.getStringView());

    const uint8_t* buffer = original.getDataRaw();
    ResourceValue moved(std::move(original));
    EXPECT_EQ(buffer, moved.getDataRaw());
    EXPECT_TRUE(original.isUndefined());
    EXPECT_EQ(nullptr, original.getDataRaw());

    ResourceValue moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(buffer, moveAssigned.getDataRaw());
    EXPECT_EQ("text", moveAssigned.getStringView());
}

TEST(ResourceValueTest, CopyOfUndefinedValueHasNoBuffer) {
    ResourceValue original;
    ResourceValue copy(original);
    EXPECT_TRUE(copy.isUndefined());
    EXPECT_EQ(0u, copy.getDataSize());
}
