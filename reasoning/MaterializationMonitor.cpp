/*
 * Holds a set of counters with their descriptions and prints them as a framed table. A copy gets
 * its own array of values but shares the description table, which must therefore outlive it.
 * Printing goes over the counters twice: the first pass measures the columns, the second writes
 * the lines, and both tell headers and hidden counters by the first character of the description.
 */
#include "reasoning/MaterializationMonitor.h"

#include <algorithm>
#include <cstring>

#include "util/NumberPrinting.h"

StatisticsCounters::StatisticsCounters(uint64_t numberOfCounters, const char* const* counterDescriptions) :
    m_numberOfCounters(numberOfCounters),
    m_counterDescriptions(counterDescriptions),
    m_counters(new uint64_t[numberOfCounters]())
{
}

StatisticsCounters::StatisticsCounters(const StatisticsCounters& other) :
    m_numberOfCounters(other.m_numberOfCounters),
    m_counterDescriptions(other.m_counterDescriptions),
    m_counters(new uint64_t[other.m_numberOfCounters])
{
    std::copy(other.m_counters.get(), other.m_counters.get() + m_numberOfCounters, m_counters.get());
}

StatisticsCounters& StatisticsCounters::operator=(const StatisticsCounters& other) {
    if (this != &other) {
        // The new array is allocated before a member changes, so an allocation that throws leaves
        // the object as it was.
        std::unique_ptr<uint64_t[]> counters(new uint64_t[other.m_numberOfCounters]);
        std::copy(other.m_counters.get(), other.m_counters.get() + other.m_numberOfCounters, counters.get());
        m_numberOfCounters = other.m_numberOfCounters;
        m_counterDescriptions = other.m_counterDescriptions;
        m_counters = std::move(counters);
    }
    return *this;
}

namespace {

    void printCharacters(std::ostream& output, char character, size_t count) {
        for (size_t index = 0; index < count; ++index)
            output.put(character);
    }

}

std::ostream& operator<<(std::ostream& output, const StatisticsCounters& statisticsCounters) {
    const uint64_t numberOfCounters = statisticsCounters.getNumberOfCounters();
    const char* const* descriptions = statisticsCounters.getCounterDescriptions();
    size_t headerWidth = 0;
    size_t nameWidth = 0;
    uint64_t numberOfRows = 0;
    uint64_t largestValue = 0;
    for (uint64_t index = 0; index < numberOfCounters; ++index) {
        const char* description = descriptions[index];
        const size_t length = std::strlen(description);
        if (description[0] == '-')
            headerWidth = std::max(headerWidth, length);
        else if (description[0] != '$') {
            nameWidth = std::max(nameWidth, length);
            ++numberOfRows;
        }
        // This runs for headers and hidden counters too, so a large hidden value still widens the
        // value column.
        largestValue = std::max(largestValue, statisticsCounters[index]);
    }
    const size_t rowNumberWidth = getNumberOfDigitsFormated(numberOfRows);
    const size_t valueWidth = getNumberOfDigitsFormated(largestValue);
    // The separators of a row take 4 + 4 + 3 = 11 of the 17 columns, which leaves 6 for the
    // abbreviated value. The description comes last and is not padded.
    const size_t lineWidth = std::max(headerWidth, nameWidth + rowNumberWidth + valueWidth + 17);
    printCharacters(output, '=', lineWidth);
    output << '\n';
    uint64_t rowNumber = 0;
    for (uint64_t index = 0; index < numberOfCounters; ++index) {
        const char* description = descriptions[index];
        if (description[0] == '-') {
            const size_t length = std::strlen(description);
            // The line is at least as wide as the longest header, so the subtraction cannot wrap
            // round. An odd remainder goes to the right: a header of 26 characters in a line of 81
            // gets 27 dashes before it and 28 after it.
            const size_t leading = (lineWidth - length) / 2;
            printCharacters(output, '-', leading);
            output << description;
            printCharacters(output, '-', lineWidth - leading - length);
            output << '\n';
        }
        else if (description[0] != '$') {
            printNumberFormatted(output, ++rowNumber, rowNumberWidth);
            output << " :  ";
            printNumberFormatted(output, statisticsCounters[index], valueWidth);
            output << " :  ";
            printNumberAbbreviated(output, statisticsCounters[index]);
            output << " : " << description << '\n';
        }
    }
    printCharacters(output, '=', lineWidth);
    output << '\n';
    return output;
}

StatisticsCounters EmptyMaterializationMonitor::getStatisticsCounters() const {
    return StatisticsCounters(0, nullptr);
}
