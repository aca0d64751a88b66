/*
 * Fixes how a ResourceValue keeps a datatype ID and bytes in a buffer of its own, and who pays for
 * that buffer. The tests up to the undefined copy use values without an account and compare sizes
 * and pointers after each set, copy and move. The later ones add a ValueMemory, which charges a
 * MemoryManager, and read the counters after each step. There the manager is declared first, then
 * the account, then the value or charge, so that destruction in reverse order gives the bytes back
 * to an account that still exists.
 */
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dictionary/ResourceValue.h"
#include "tests/support/ShortageText.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"
#include "util/ValueMemory.h"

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

    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "a". Its 3 bytes and the closing NUL make 4.
    const std::string withNul("a\0b", 3);
    value.setString(D_XSD_STRING, withNul);
    EXPECT_EQ(4u, value.getDataSize());
    EXPECT_EQ(withNul, std::string(value.getStringView()));

    // Both parts become one text, '@' included: 5 + 3 characters and the NUL make 9 bytes.
    value.setString(D_RDF_PLAIN_LITERAL, "hello", "@en");
    EXPECT_EQ("hello@en", value.getStringView());
    EXPECT_EQ(9u, value.getDataSize());

    // An empty text still takes the byte of its NUL, which tells it from an undefined value, whose
    // data size is 0.
    value.setString(D_XSD_STRING, "");
    EXPECT_EQ(1u, value.getDataSize());
    EXPECT_EQ("", value.getStringView());
}

TEST(ResourceValueTest, BufferOnlyGrowsAndIsReplacedByExactSize) {
    ResourceValue value;
    value.setString(D_IRI_REFERENCE, std::string(39, 'x'));
    EXPECT_EQ(40u, value.getBufferSize());
    const uint8_t* buffer = value.getDataRaw();
    // setData stores the size as given and adds no NUL, so 24 bytes stay 24. The temporary string
    // lives until the call returns.
    value.setData(D_XSD_DATE_TIME, std::string(24, 'y').data(), 24);
    // A smaller value keeps the 40-byte buffer.
    EXPECT_EQ(40u, value.getBufferSize());
    EXPECT_EQ(24u, value.getDataSize());
    EXPECT_EQ(buffer, value.getDataRaw());
    EXPECT_EQ(D_XSD_DATE_TIME, value.getDatatypeID());
    // A larger one gets a buffer of exactly its size.
    value.setData(D_XSD_STRING, std::string(100, 'z').data(), 100);
    EXPECT_EQ(100u, value.getBufferSize());
    // Asking for less than is held changes nothing: 50 is below 100.
    value.ensureBufferSize(50);
    EXPECT_EQ(100u, value.getBufferSize());
}

TEST(ResourceValueTest, ScalarValuesRoundTripAndUndefinedKeepsBuffer) {
    ResourceValue value;
    // The first set makes a buffer of 8 bytes, which the one-byte boolean below then reuses.
    value.setValue<int64_t>(D_XSD_INTEGER, -42);
    EXPECT_EQ(8u, value.getDataSize());
    EXPECT_EQ(-42, value.getValue<int64_t>());
    value.setValue<uint8_t>(D_XSD_BOOLEAN, 1);
    EXPECT_EQ(1u, value.getDataSize());
    EXPECT_EQ(1, value.getValue<uint8_t>());
    EXPECT_EQ(8u, value.getBufferSize());
    // This drops the datatype and the data size but not the memory; releaseBuffer(), tested
    // further down, drops that too.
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
    // An assignment that freed or cleared its target before it read the source would lose the text
    // here.
    assigned = same;
    EXPECT_EQ("text", assigned.getStringView());

    // The pointer is noted before the move, since the source holds null afterwards. Reading the
    // moved-from value is intended: it must be undefined and without a buffer.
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

// ---- Buffers charged to an account (util/ValueMemory.h).

namespace {

constexpr uint64_t ACCOUNT_BUDGET = 1000;

}

TEST(ResourceValueTest, AChargedValuePaysForItsBufferUntilItGoes) {
    MemoryManager memoryManager(ACCOUNT_BUDGET);
    ValueMemory valueMemory(memoryManager);
    {
        // The value has a scope of its own, so that its destructor has run when the counters are
        // read for the last time.
        ResourceValue value(&valueMemory);
        value.setString(D_XSD_STRING, std::string(99, 'a'));
        EXPECT_EQ(100u, valueMemory.getChargedBytes());
        EXPECT_EQ(100u, memoryManager.getUsedBytes());
        // A smaller value keeps the buffer and its charge; a larger one
        // replaces both.
        value.setString(D_XSD_STRING, "b");
        EXPECT_EQ(100u, valueMemory.getChargedBytes());
        // The new 300 bytes are charged while the old 100 still are, which gives the peak of 400;
        // once the old buffer goes, 300 remain.
        value.setString(D_XSD_STRING, std::string(299, 'c'));
        EXPECT_EQ(300u, valueMemory.getChargedBytes());
        // While the buffer is replaced, the process holds both.
        EXPECT_EQ(400u, valueMemory.getPeakBytes());
        // The value stays usable and bound to its account: the next set allocates afresh and
        // charges exactly its 8 bytes.
        value.releaseBuffer();
        EXPECT_TRUE(value.isUndefined());
        EXPECT_EQ(0u, valueMemory.getChargedBytes());
        value.setValue<int64_t>(D_XSD_INTEGER, 7);
        EXPECT_EQ(8u, valueMemory.getChargedBytes());
    }
    EXPECT_EQ(0u, valueMemory.getChargedBytes());
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}

TEST(ResourceValueTest, ABufferTheAccountCannotPayForIsNotAllocated) {
    MemoryManager memoryManager(ACCOUNT_BUDGET);
    ValueMemory valueMemory(memoryManager);
    ResourceValue value(&valueMemory);
    value.setString(D_XSD_STRING, "kept");
    try {
        // "kept" holds 4 + 1 bytes, so 1000 - 5 = 995 are left, while the new text needs 1000 + 1.
        // The charge has to be refused before the old buffer is touched, or the checks after the
        // catch would fail.
        value.setString(D_XSD_STRING, std::string(ACCOUNT_BUDGET, 'x'));
        ADD_FAILURE() << "the buffer was allocated";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Memory exhausted. / A value of 1001 bytes that an expression makes does not fit, as the memory budget of 1000 bytes has 995 bytes left.", describeShortage(exception));
        EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
    }
    // The old buffer and value stay, and so does their charge.
    EXPECT_EQ("kept", value.getStringView());
    EXPECT_EQ(5u, valueMemory.getChargedBytes());
    EXPECT_EQ(5u, memoryManager.getUsedBytes());
}

TEST(ResourceValueTest, TheAccountGoesWithTheBuffer) {
    MemoryManager memoryManager(ACCOUNT_BUDGET);
    ValueMemory first(memoryManager);
    ValueMemory second(memoryManager);
    ResourceValue value(&first);
    value.setString(D_XSD_STRING, std::string(9, 'a'));
    // A copy is charged to no account, a copy assignment to the target's.
    {
        const ResourceValue copy(value);
        EXPECT_EQ(nullptr, copy.getValueMemory());
        ResourceValue target(&second);
        // The target keeps its own account, so 9 + 1 bytes are charged to the second one until the
        // scope ends.
        target = value;
        EXPECT_EQ(10u, second.getChargedBytes());
    }
    EXPECT_EQ(0u, second.getChargedBytes());
    // A move takes the buffer with its charge.
    ResourceValue moved(std::move(value));
    EXPECT_EQ(&first, moved.getValueMemory());
    EXPECT_EQ(10u, first.getChargedBytes());
    ResourceValue moveAssigned(&second);
    moveAssigned.setString(D_XSD_STRING, "xyz");
    // The target gives up its own 4 bytes, charged to the second account, and takes over both the
    // buffer and the first account.
    moveAssigned = std::move(moved);
    EXPECT_EQ(&first, moveAssigned.getValueMemory());
    EXPECT_EQ(10u, first.getChargedBytes());
    EXPECT_EQ(0u, second.getChargedBytes());
    // Another account takes over the buffer held.
    moveAssigned.setValueMemory(&second);
    EXPECT_EQ(0u, first.getChargedBytes());
    EXPECT_EQ(10u, second.getChargedBytes());
    // Without an account nothing is charged. The zeros below come from this call, as moveAssigned
    // is still alive.
    moveAssigned.setValueMemory(nullptr);
    EXPECT_EQ(0u, second.getChargedBytes());
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}

TEST(ResourceValueTest, ATransientChargeLastsForItsScope) {
    MemoryManager memoryManager(ACCOUNT_BUDGET);
    ValueMemory valueMemory(memoryManager);
    {
        const TransientValueCharge charge(&valueMemory, 600);
        EXPECT_EQ(600u, valueMemory.getChargedBytes());
        // 600 + 600 would pass the budget of 1000, so the constructor throws, and the refused
        // charge leaves nothing behind.
        EXPECT_THROW(TransientValueCharge(&valueMemory, 600), RDFStoreException);
        EXPECT_EQ(600u, valueMemory.getChargedBytes());
    }
    EXPECT_EQ(0u, valueMemory.getChargedBytes());
    // A null account is accepted and charges nothing.
    const TransientValueCharge none(nullptr, 600);
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}
