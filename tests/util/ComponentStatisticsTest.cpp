/*
 * Pins the exact text of the number printers and of the statistics tree, which shows numbers in
 * the same forms. Three helpers each print into a fresh string stream, so tests compare whole
 * strings, spaces and line ends included. NUMBER_CASES drives both the table test and the locale
 * test, so a row added there is checked in both. The item tests look at stored values and lookups;
 * the printing tests then build trees and compare whole blocks. The locale test swaps the
 * process-wide locale and restores it through a guard.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "util/ComponentStatistics.h"
#include "util/NumberPrinting.h"
#include "util/RDFStoreException.h"

static const uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// The width is a minimum in characters, commas included; 0 asks for no padding.
static std::string formatted(uint64_t value, uint64_t width) {
    std::ostringstream stream;
    printNumberFormatted(stream, value, width);
    return stream.str();
}

// The abbreviated form has one decimal, cut and not rounded: 1999 gives 1.9k. Below 1000 the
// number stands as it is.
static std::string abbreviated(uint64_t value) {
    std::ostringstream stream;
    printNumberAbbreviated(stream, value);
    return stream.str();
}

// The prefix is the path of the ancestors with its colons, such as ::Root. The empty default
// prints the node as a root, titled by its own name alone.
static std::string printed(const ComponentStatistics& statistics, const std::string& prefix = "") {
    std::ostringstream stream;
    statistics.print(stream, prefix);
    return stream.str();
}

// ---- Number printers ---------------------------------------------------------------------------

struct NumberCase {
    uint64_t value;
    // Decimal digits alone, without the commas of the formatted form.
    size_t digits;
    const char* formatted;
    const char* abbreviated;
};

// Many rows sit on edges where a digit, a comma or a unit letter changes, such as 999 and 1000.
// 999999 must give 999.9k, where rounding would yield 1000.0k. 2^63 - 1 and 2^63 stand side by
// side because a signed 64-bit step would turn the second negative. U64_MAX has the longest
// formatted text: 20 digits and 6 commas, 26 characters.
static const NumberCase NUMBER_CASES[] = {
    { 0, 1, "0", "0" },
    { 7, 1, "7", "7" },
    { 10, 2, "10", "10" },
    { 99, 2, "99", "99" },
    { 100, 3, "100", "100" },
    { 999, 3, "999", "999" },
    { 1000, 4, "1,000", "1.0k" },
    { 1001, 4, "1,001", "1.0k" },
    { 1099, 4, "1,099", "1.0k" },
    { 1100, 4, "1,100", "1.1k" },
    { 1999, 4, "1,999", "1.9k" },
    { 10000, 5, "10,000", "10.0k" },
    { 100000, 6, "100,000", "100.0k" },
    { 999999, 6, "999,999", "999.9k" },
    { 1000000, 7, "1,000,000", "1.0M" },
    { 1000001, 7, "1,000,001", "1.0M" },
    { 1234567, 7, "1,234,567", "1.2M" },
    { 1005000, 7, "1,005,000", "1.0M" },
    { 999999999, 9, "999,999,999", "999.9M" },
    { 1000000000, 10, "1,000,000,000", "1.0G" },
    { 1000000000000ULL, 13, "1,000,000,000,000", "1.0T" },
    { 1000000000000000ULL, 16, "1,000,000,000,000,000", "1.0P" },
    { 999999999999999999ULL, 18, "999,999,999,999,999,999", "999.9P" },
    { 1000000000000000000ULL, 19, "1,000,000,000,000,000,000", "1.0E" },
    { 9223372036854775807ULL, 19, "9,223,372,036,854,775,807", "9.2E" },
    { 9223372036854775808ULL, 19, "9,223,372,036,854,775,808", "9.2E" },
    { 10000000000000000000ULL, 20, "10,000,000,000,000,000,000", "10.0E" },
    { U64_MAX, 20, "18,446,744,073,709,551,615", "18.4E" },
};

TEST(NumberPrintingTest, PrintsAndCountsEveryValueOfTheTable) {
    for (const NumberCase& testCase : NUMBER_CASES) {
        SCOPED_TRACE(testCase.value);
        EXPECT_EQ(testCase.digits, getNumberOfDigits(testCase.value));
        EXPECT_EQ(testCase.formatted, formatted(testCase.value, 0));
        // The predicted width must equal the length really printed, or columns laid out from it
        // would shift: 1234567 has 7 digits and 2 commas, so 9.
        EXPECT_EQ(std::string(testCase.formatted).size(), getNumberOfDigitsFormated(testCase.value));
        EXPECT_EQ(testCase.abbreviated, abbreviated(testCase.value));
    }
}

TEST(NumberPrintingTest, DigitCountsAtEveryPowerOfTen) {
    uint64_t power = 1;
    // Twenty digits is the limit of the type: 10^19 fits into 64 bits, 10^20 does not.
    for (size_t digits = 1; digits <= 20; ++digits) {
        SCOPED_TRACE(digits);
        EXPECT_EQ(digits, getNumberOfDigits(power));
        // A power of ten less one has one digit fewer, as 999 against 1000. The first pass is left
        // out because 1 - 1 is 0, which still counts as one digit.
        if (digits > 1) {
            EXPECT_EQ(digits - 1, getNumberOfDigits(power - 1));
        }
        // One comma for each full group of three behind the first digit: 7 digits give 7 + 6 / 3 =
        // 9, while 6 digits give 6 + 5 / 3 = 7.
        EXPECT_EQ(digits + (digits - 1) / 3, getNumberOfDigitsFormated(power));
        // Multiplying once more after the twentieth digit would wrap around.
        if (digits < 20)
            power *= 10;
    }
}

TEST(NumberPrintingTest, RightAlignsToTheWidthAndNeverCuts) {
    struct WidthCase {
        uint64_t value;
        uint64_t width;
        const char* expected;
    };
    // 1234567 takes 9 characters, so a width of 12 adds three spaces, 9 adds none, and 2 is
    // exceeded rather than cutting digits.
    const WidthCase cases[] = {
        { 0, 0, "0" },
        { 0, 1, "0" },
        { 0, 4, "   0" },
        { 1234567, 12, "   1,234,567" },
        { 1234567, 9, "1,234,567" },
        { 1234567, 2, "1,234,567" },
        { 42, 9, "       42" },
        { U64_MAX, 26, "18,446,744,073,709,551,615" },
        { U64_MAX, 30, "    18,446,744,073,709,551,615" },
        { U64_MAX, 3, "18,446,744,073,709,551,615" },
    };
    for (const WidthCase& testCase : cases) {
        SCOPED_TRACE(testCase.value);
        // The same value recurs with several widths, so it takes both traces to name the failing
        // row.
        SCOPED_TRACE(testCase.width);
        EXPECT_EQ(testCase.expected, formatted(testCase.value, testCase.width));
    }
    // Wider than any internal padding buffer.
    EXPECT_EQ(std::string(100, ' ') + "1,000", formatted(1000, 105));
}

TEST(NumberPrintingTest, IgnoresTheStreamsWidthAndReturnsTheStream) {
    std::ostringstream stream;
    // An ordinary insertion would be padded to 20 characters with stars. The expected text has
    // none, so the stream's width and fill must not reach the output.
    stream.width(20);
    stream.fill('*');
    std::ostream& returned = printNumberFormatted(stream, 1000, 0);
    EXPECT_EQ(&stream, &returned);
    EXPECT_EQ(&stream, &printNumberAbbreviated(stream, 2500));
    EXPECT_EQ("1,0002.5k", stream.str());
}

// ---- Items -------------------------------------------------------------------------------------

TEST(ComponentStatisticsTest, FloatingPointItemsKeepTruncatedIntegerPartAndThousandths) {
    struct FloatCase {
        double value;
        uint64_t integer;
        // The fraction in thousandths, 0 to 999; 0.07 is kept as 70.
        uint16_t thousands;
    };
    // Both parts are cut, not rounded: 99.9999 gives 99 and 999, and 0.0005 is half a thousandth
    // and gives 0. 2^63 lies past the range of a signed conversion, and 18446744073709549568 is
    // 2^64 - 2048, the largest double below 2^64. From 2^64 upwards the value sticks at U64_MAX
    // without thousandths. Negative numbers and NaN give 0 in both parts, so -0.5 must not leave
    // 500 behind.
    const FloatCase cases[] = {
        { 42.5, 42, 500 },
        { 99.9999, 99, 999 },
        { 0.0005, 0, 0 },
        { 3.0, 3, 0 },
        { 0.0, 0, 0 },
        { 0.007, 0, 7 },
        { 0.07, 0, 70 },
        { 0.7, 0, 700 },
        { 12.25, 12, 250 },
        { 0.9999999999, 0, 999 },
        { 9223372036854775808.0, 9223372036854775808ULL, 0 },
        { 18446744073709549568.0, 18446744073709549568ULL, 0 },
        // Out of the u64 range: saturated, never undefined.
        { 18446744073709551616.0, U64_MAX, 0 },
        { std::numeric_limits<double>::infinity(), U64_MAX, 0 },
        { -0.5, 0, 0 },
        { -42.5, 0, 0 },
        { -std::numeric_limits<double>::infinity(), 0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0 },
    };
    for (const FloatCase& testCase : cases) {
        SCOPED_TRACE(testCase.value);
        const ComponentStatistics::Item item("x", testCase.value);
        EXPECT_EQ(testCase.integer, item.getValue());
        EXPECT_EQ(testCase.thousands, item.getThousandsValue());
        // The same value also goes in through the container, which must store what the Item
        // constructor stores.
        ComponentStatistics statistics("Node");
        statistics.addFloatingPointItem("x", testCase.value);
        EXPECT_EQ(testCase.integer, statistics.getItemIntegerValue("x"));
        EXPECT_EQ(testCase.thousands, statistics.getItemThousandsValue("x"));
    }
}

TEST(ComponentStatisticsTest, IntegerItemsKeepTheirValueWithoutThousandths) {
    ComponentStatistics statistics("Node");
    statistics.addIntegerItem("Zero", 0);
    // No double holds U64_MAX exactly, so an integer item stored through one would come back
    // changed.
    statistics.addIntegerItem("Largest", U64_MAX);
    EXPECT_EQ(0u, statistics.getItemIntegerValue("Zero"));
    EXPECT_EQ(U64_MAX, statistics.getItemIntegerValue("Largest"));
    EXPECT_EQ(0u, statistics.getItemThousandsValue("Largest"));
    // A bare 17 is an int, which converts to uint64_t and to double with the same rank; the cast
    // settles that an integer item is meant.
    const ComponentStatistics::Item item("Size", static_cast<uint64_t>(17));
    EXPECT_EQ("Size", item.getName());
    EXPECT_EQ(17u, item.getValue());
    EXPECT_EQ(0u, item.getThousandsValue());
}

TEST(ComponentStatisticsTest, LookupAnswersTheFirstItemOfANameAndMatchesExactly) {
    ComponentStatistics statistics("Node");
    statistics.addIntegerItem("Size", 1);
    // Adding a name again keeps both items. A lookup by name stops at the earlier one, so 2.5 is
    // reached below through its position.
    statistics.addFloatingPointItem("Size", 2.5);
    statistics.addIntegerItem("size", 3);
    EXPECT_EQ(1u, statistics.getItemIntegerValue("Size"));
    EXPECT_EQ(0u, statistics.getItemThousandsValue("Size"));
    EXPECT_EQ(3u, statistics.getItemIntegerValue("size"));
    // The size is asserted first because the next lines index into the items.
    ASSERT_EQ(3u, statistics.getItems().size());
    EXPECT_EQ(2u, statistics.getItems()[1].getValue());
    EXPECT_EQ(500u, statistics.getItems()[1].getThousandsValue());
}

TEST(ComponentStatisticsTest, LookupOfAMissingItemThrowsWithTheNameUnchanged) {
    ComponentStatistics root("Root");
    root.addIntegerItem("Size", 1);
    auto child = std::make_unique<ComponentStatistics>("Child");
    // This item must stay unknown to the root: a lookup does not descend into subcomponents.
    child->addIntegerItem("Only in child", 5);
    root.m_subcomponents.push_back(std::move(child));
    // Besides the child's item these are a near miss with a trailing space, the empty name, and a
    // name with a quote and a percent sign, which must reach the message as they stand.
    for (const std::string& name : { std::string("Only in child"), std::string("Size "), std::string(""), std::string("it's 100%") }) {
        SCOPED_TRACE(name);
        try {
            root.getItemIntegerValue(name);
            // FAIL returns from the test instead of throwing, so the handler below does not
            // swallow it.
            FAIL() << "no exception";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Item with name '" + name + "' not found.", exception.getMessage());
        }
        try {
            root.getItemThousandsValue(name);
            FAIL() << "no exception";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Item with name '" + name + "' not found.", exception.getMessage());
        }
    }
}

// ---- Printing ----------------------------------------------------------------------------------

TEST(ComponentStatisticsPrintTest, PrintsTheExampleBlock) {
    // The longest name has N = 15 characters and the widest number w = 9, so the rule has 9 + 15 +
    // 25 = 49 hyphens. The integer parts end in the same column: 42 is right-aligned to 9 and .500
    // follows beyond it.
    ComponentStatistics statistics("Example");
    statistics.addIntegerItem("Size", 1234567);
    statistics.addFloatingPointItem("Load factor (%)", 42.5);
    EXPECT_EQ(
        "\n"
        "\n"
        "  ::Example\n"
        "-------------------------------------------------\n"
        "    Size            :  1,234,567     (1.2M)\n"
        "    Load factor (%) :         42.500\n",
        printed(statistics));
}

TEST(ComponentStatisticsPrintTest, PrintsANestedTreeWithPathTitlesAndPerBlockColumns) {
    auto root = std::make_unique<ComponentStatistics>("DataStore");
    root->addIntegerItem("Aggregate size", 1048576);
    root->addFloatingPointItem("Bytes per triple", 12.125);
    auto dictionary = std::make_unique<ComponentStatistics>("Dictionary");
    dictionary->addIntegerItem("Number of resources", 5);
    dictionary->addFloatingPointItem("Ratio", 3.0);
    auto pool = std::make_unique<ComponentStatistics>("DataPool");
    pool->addIntegerItem("Size", 999);
    // The pool is attached before the dictionary is moved into the root; after that move the local
    // pointer is null and no longer leads to the node.
    dictionary->m_subcomponents.push_back(std::move(pool));
    root->m_subcomponents.push_back(std::move(dictionary));
    auto empty = std::make_unique<ComponentStatistics>("EqualityManager");
    root->m_subcomponents.push_back(std::move(empty));
    auto table = std::make_unique<ComponentStatistics>("TripleTable");
    table->addIntegerItem("Load factor (%)", 0);
    table->addFloatingPointItem("Fill", 0.07);
    table->addFloatingPointItem("Usage (%)", 99.7);
    table->addIntegerItem("Largest", U64_MAX);
    root->m_subcomponents.push_back(std::move(table));

    // Blocks come depth first: a node's own, then each child with its descendants, in the order
    // they were added. Widths are worked out per block, so the 26 characters of the largest number
    // leave the root's column at 9.
    EXPECT_EQ(
        // Root: N = 16, w = 9 ("1,048,576"), rule = 9 + 16 + 25.
        "\n\n"
        "  ::DataStore\n"
        "--------------------------------------------------\n"
        "    Aggregate size   :  1,048,576     (1.0M)\n"
        "    Bytes per triple :         12.125\n"
        // Child: N = 19, w = 1, rule = 1 + 19 + 25; 3.0 prints as an integer.
        "\n\n"
        "  ::DataStore::Dictionary\n"
        "---------------------------------------------\n"
        "    Number of resources :  5     (5)\n"
        "    Ratio               :  3     (3)\n"
        // Grandchild: the path grows; rule = max(23 + 8 + 6, 3 + 4 + 25).
        "\n\n"
        "  ::DataStore::Dictionary::DataPool\n"
        "-------------------------------------\n"
        "    Size :  999     (999)\n"
        // No items: rule = max(11 + 15 + 6, 26).
        "\n\n"
        "  ::DataStore::EqualityManager\n"
        "--------------------------------\n"
        // Largest value sets w = 26 for every row of this block only.
        "\n\n"
        "  ::DataStore::TripleTable\n"
        "------------------------------------------------------------------\n"
        "    Load factor (%) :                           0     (0)\n"
        "    Fill            :                           0.070\n"
        "    Usage (%)       :                          99.700\n"
        "    Largest         :  18,446,744,073,709,551,615     (18.4E)\n",
        printed(*root));
}

TEST(ComponentStatisticsPrintTest, RuleOfANodeWithoutItemsFollowsTheTitleOrTheMinimum) {
    // Without rows the title alone drives the rule: prefix length + name length + 6, but at least
    // 26. Names of 20 and 21 characters fall on both sides of that minimum, giving 26 and 27, and
    // Child under ::SomeVeryLongRootName gives 22 + 5 + 6 = 33.
    struct RuleCase {
        const char* name;
        const char* prefix;
        size_t hyphens;
    };
    const RuleCase cases[] = {
        { "A", "", 26 },
        { "", "", 26 },
        { "TwentyCharacterName1", "", 26 },
        { "TwentyCharacterName12", "", 27 },
        { "Child", "::Root", 17 + 0 + 9 },
        { "Child", "::SomeVeryLongRootName", 33 },
    };
    for (const RuleCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SCOPED_TRACE(testCase.prefix);
        const ComponentStatistics statistics(testCase.name);
        EXPECT_EQ(std::string("\n\n  ") + testCase.prefix + "::" + testCase.name + "\n" + std::string(testCase.hyphens, '-') + "\n",
            printed(statistics, testCase.prefix));
    }
}

TEST(ComponentStatisticsPrintTest, PrintsThousandthsWithThreeDigitsAndDuplicateNamesTwice) {
    // The thousandths need their leading zeros, or 0.007 would read as 0.7. The fraction of 1.0005
    // is cut to 0 thousandths, so that row takes the integer form with brackets. 1000.0625 is cut
    // to 062, and its 1,000 sets w = 5 and a rule of 5 + 1 + 25 = 31.
    ComponentStatistics statistics("N");
    statistics.addFloatingPointItem("a", 0.007);
    statistics.addFloatingPointItem("a", 0.07);
    statistics.addFloatingPointItem("a", 0.7);
    statistics.addFloatingPointItem("a", 1.0005);
    statistics.addFloatingPointItem("a", 1000.0625);
    EXPECT_EQ(
        "\n\n  ::N\n"
        "-------------------------------\n"
        "    a :      0.007\n"
        "    a :      0.070\n"
        "    a :      0.700\n"
        "    a :      1     (1)\n"
        "    a :  1,000.062\n",
        printed(statistics));
}

TEST(ComponentStatisticsPrintTest, FlushesAtEveryLineEnd) {
    // A stream buffer that records how many characters had arrived at each sync.
    class CountingBuffer : public std::stringbuf {
    public:
        // One number per sync, each followed by a comma, so the text shows both how often and
        // where the flushes fell.
        std::string syncedAt;
    protected:
        int sync() override {
            // str() holds everything written so far, so the numbers are running totals, not
            // lengths of single lines.
            syncedAt += std::to_string(str().size()) + ",";
            return std::stringbuf::sync();
        }
    };
    CountingBuffer buffer;
    // The stream borrows the buffer without owning it; the buffer is declared first and so
    // outlives it.
    std::ostream stream(&buffer);
    ComponentStatistics statistics("N");
    statistics.addIntegerItem("a", 1);
    statistics.print(stream, "");
    // Line ends after 1, 2, 8 ("  ::N\n"), 36 (27 hyphens) and 55 characters.
    EXPECT_EQ("1,2,8,36,55,", buffer.syncedAt);
    // The last sync was at 55 too, so no text is left unflushed behind the final row.
    EXPECT_EQ(55u, buffer.str().size());
}

// ---- Locale independence -----------------------------------------------------------------------

namespace {

    // A locale that groups digits by three with '.' and uses a decimal comma.
    class GroupingPunctuation : public std::numpunct<char> {
    protected:
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The grouping string holds byte values: \3 means groups of three, repeated, whereas the
        // character 3 would mean groups of 51.
        std::string do_grouping() const override { return "\3"; }
    };

    class GlobalLocaleGuard {
    public:
        // std::locale::global installs the new locale and returns the old one, so a single call
        // both switches and saves.
        explicit GlobalLocaleGuard(const std::locale& locale) : m_previous(std::locale::global(locale)) {
        }
        // This also runs when a failed ASSERT returns early, so later tests in the process do not
        // inherit the grouping locale.
        ~GlobalLocaleGuard() {
            std::locale::global(m_previous);
        }
    private:
        std::locale m_previous;
    };

}

TEST(LocaleIndependenceTest, GroupingLocaleInGlobalAndStreamChangesNothing) {
    // One writer fills all four streams below, so their texts can be compared directly.
    auto writeAll = [](std::ostream& stream) {
        ComponentStatistics root("Root");
        root.addIntegerItem("Size", 1234567);
        root.addFloatingPointItem("Load factor (%)", 42.5);
        auto child = std::make_unique<ComponentStatistics>("Child");
        child->addIntegerItem("Largest", U64_MAX);
        root.m_subcomponents.push_back(std::move(child));
        root.print(stream, "");
        for (const NumberCase& testCase : NUMBER_CASES) {
            // A width of 30 exceeds the longest form of 26 characters, so every number is written
            // with padding as well.
            printNumberFormatted(stream, testCase.value, 30);
            printNumberAbbreviated(stream, testCase.value);
            stream.put('\n');
        }
    };
    std::ostringstream before;
    writeAll(before);
    const std::string expected = before.str();
    // Outputs compared only with each other could all be wrong alike; this line ties the reference
    // to known text.
    ASSERT_NE(std::string::npos, expected.find("    Load factor (%) :         42.500\n"));

    // The locale takes over the facet and deletes it with its last copy, so the new needs no
    // delete.
    const std::locale grouping(std::locale::classic(), new GroupingPunctuation);
    {
        GlobalLocaleGuard guard(grouping);
        // The locale is in force: a plain stream now groups digits.
        std::ostringstream probe;
        probe << 1234567 << ' ' << 1.5;
        // Asserted, not just expected: if the locale had no effect, the comparisons below would
        // pass and prove nothing.
        ASSERT_EQ("1.234.567 1,5", probe.str());

        // A stream takes the global locale when it is constructed, so this one has to be created
        // while the guard is alive.
        std::ostringstream global;
        writeAll(global);
        EXPECT_EQ(expected, global.str());

        std::ostringstream imbued;
        imbued.imbue(grouping);
        writeAll(imbued);
        EXPECT_EQ(expected, imbued.str());

        try {
            ComponentStatistics("N").getItemIntegerValue("x");
            FAIL() << "no exception";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Item with name 'x' not found.", exception.getMessage());
        }
    }
    // With the old locale back the text must still match, so nothing remembered under the grouping
    // locale may show in later output.
    std::ostringstream after;
    writeAll(after);
    EXPECT_EQ(expected, after.str());
}
