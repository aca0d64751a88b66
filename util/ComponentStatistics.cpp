/*
 * Collects named numbers in a tree and prints it as aligned text blocks. The add methods append an
 * item without looking for an equal name, so a repeated name stays in the list and lookups find
 * the earlier one. Printing goes over a node's items twice, first to measure the columns and then
 * to write them, and afterwards descends into the subcomponents with the node's own path as their
 * prefix. The function at the end derives the usual entries of a hash table from its bucket
 * numbers.
 */
#include "util/ComponentStatistics.h"

#include <cmath>
#include <limits>
#include <utility>

#include "util/RDFStoreException.h"

// 2^64 as a double: the first value that no u64 holds.
static constexpr double TWO_TO_THE_64 = 18446744073709551616.0;

ComponentStatistics::Item::Item(std::string name, uint64_t value) :
    m_name(std::move(name)),
    m_value(value),
    m_thousandsValue(0)
{
}

ComponentStatistics::Item::Item(std::string name, double value) :
    m_name(std::move(name)),
    m_value(0),
    m_thousandsValue(0)
{
    // Out-of-range values saturate: converting them to u64 is undefined, and
    // a negative value would otherwise print as a huge positive one.
    if (std::isnan(value) || value < 0.0)
        return;
    // The largest u64 has no exact double and would round up to 2^64, so the test is against 2^64
    // itself, with >=. Infinity ends here too.
    if (value >= TWO_TO_THE_64) {
        m_value = std::numeric_limits<uint64_t>::max();
        return;
    }
    // 12.3456 is kept as 12 and 345. The cap at 999 holds the decimals to the three digits that
    // print writes.
    const double integerPart = std::trunc(value);
    m_value = static_cast<uint64_t>(integerPart);
    const double thousands = std::trunc((value - integerPart) * 1000.0);
    m_thousandsValue = static_cast<uint16_t>(thousands < 999.0 ? thousands : 999.0);
}

ComponentStatistics::ComponentStatistics(std::string name) :
    m_subcomponents(),
    m_name(std::move(name)),
    m_items()
{
}

void ComponentStatistics::addIntegerItem(std::string name, uint64_t value) {
    m_items.emplace_back(std::move(name), value);
}

void ComponentStatistics::addFloatingPointItem(std::string name, double value) {
    m_items.emplace_back(std::move(name), value);
}

// The reference points into m_items, where a later add may move the items, so the callers copy the
// number out at once.
const ComponentStatistics::Item& ComponentStatistics::getItem(const std::string& name) const {
    for (const Item& item : m_items)
        if (item.getName() == name)
            return item;
    THROW_RDF_STORE_EXCEPTION("Item with name '", name, "' not found.");
}

uint64_t ComponentStatistics::getItemIntegerValue(const std::string& name) const {
    return getItem(name).getValue();
}

uint16_t ComponentStatistics::getItemThousandsValue(const std::string& name) const {
    return getItem(name).getThousandsValue();
}

// Unformatted writes keep the stream's width and locale out of the block.
static void writeString(std::ostream& output, const std::string& text) {
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
}

static void writeRepeated(std::ostream& output, char character, size_t count) {
    for (size_t index = 0; index < count; ++index)
        output.put(character);
}

static void endLine(std::ostream& output) {
    output.put('\n');
    output.flush();
}

void ComponentStatistics::print(std::ostream& output, const std::string& prefix) const {
    size_t nameWidth = 0;
    uint64_t largestValue = 0;
    for (const Item& item : m_items) {
        if (item.getName().size() > nameWidth)
            nameWidth = item.getName().size();
        if (item.getValue() > largestValue)
            largestValue = item.getValue();
    }
    const size_t valueWidth = getNumberOfDigitsFormated(largestValue);
    // The title takes 4 characters besides the prefix and the name (two spaces and "::"), so the
    // rule reaches 2 beyond it: 11 dashes under "  ::Store".
    const size_t titleRule = prefix.size() + m_name.size() + 6;
    // An item line has 15 fixed characters: 4 of indent, 4 for " :  ", 6 for "     (" and the
    // closing parenthesis. The other 10 leave room for the abbreviated number.
    const size_t itemRule = valueWidth + nameWidth + 25;
    const std::string path = prefix + "::" + m_name;

    // The first line end closes any line in progress, the second leaves an
    // empty line before the block.
    endLine(output);
    endLine(output);
    writeString(output, "  ");
    writeString(output, path);
    endLine(output);
    writeRepeated(output, '-', titleRule > itemRule ? titleRule : itemRule);
    endLine(output);
    for (const Item& item : m_items) {
        writeString(output, "    ");
        writeString(output, item.getName());
        // nameWidth is the longest name of this node, so the difference never drops below zero.
        writeRepeated(output, ' ', nameWidth - item.getName().size());
        writeString(output, " :  ");
        printNumberFormatted(output, item.getValue(), valueWidth);
        const uint16_t thousands = item.getThousandsValue();
        if (thousands != 0) {
            // Leading zeros are kept: 45 becomes ".045". A floating-point item whose decimals are
            // 0 takes the other branch and prints like an integer.
            const char decimals[4] = { '.', static_cast<char>('0' + thousands / 100), static_cast<char>('0' + thousands / 10 % 10), static_cast<char>('0' + thousands % 10) };
            output.write(decimals, 4);
        }
        else {
            writeString(output, "     (");
            printNumberAbbreviated(output, item.getValue());
            output.put(')');
        }
        endLine(output);
    }
    // The path grows by one name per level: a root "A" with a child "B" prints "::A" and then
    // "::A::B". Each block measures its own columns.
    for (const std::unique_ptr<ComponentStatistics>& subcomponent : m_subcomponents)
        subcomponent->print(output, path);
}

uint64_t addBucketArrayStatistics(ComponentStatistics& statistics, uint64_t bucketCount, uint64_t usedBuckets, size_t bucketSize, const std::string& qualifier) {
    const uint64_t size = bucketCount * bucketSize;
    const std::string suffix = qualifier.empty() ? std::string() : " (" + qualifier + ")";
    statistics.addIntegerItem("Size" + suffix, size);
    statistics.addIntegerItem("Total number of buckets" + suffix, bucketCount);
    statistics.addIntegerItem("Number of used buckets" + suffix, usedBuckets);
    // The multiplication is done in double, where a large bucket number cannot wrap. 3 used
    // buckets of 8 give 37.5, kept as 37 and 500; an empty array gives 0 instead of a division by
    // zero.
    statistics.addFloatingPointItem(qualifier.empty() ? std::string("Load factor (%)") : "Load factor (%, " + qualifier + ")",
        bucketCount == 0 ? 0.0 : static_cast<double>(usedBuckets) * 100.0 / static_cast<double>(bucketCount));
    return size;
}
