// The decoding of form-encoded parameters: bytes that are not UTF-8 read as
// the Latin-1 characters of their values, each byte of a broken sequence on
// its own, and none is lost; the number of parameters is bounded; and the
// decoded text is charged to its budget while it is held, and only then.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/endpoint/SPARQLProtocol.h"
#include "util/MemoryManager.h"

namespace {

    const uint64_t BUDGET = uint64_t(1) << 30;

    // The value of the one parameter "x" that the encoded value decodes to.
    std::string decodeValue(const std::string& encodedValue) {
        MemoryManager memoryManager(BUDGET);
        FormParameters parameters(memoryManager, 500);
        EXPECT_EQ(FormParameters::Outcome::DECODED, parameters.decode({ "x=" + encodedValue }));
        return std::string(parameters.getFirstValue("x"));
    }

    TEST(FormParametersTest, BytesThatAreNotUTF8ReadAsTheirLatin1Characters) {
        struct UTF8Case {
            const char* name;
            std::string encoded;
            std::string decoded;
        };
        const std::vector<UTF8Case> cases{
            { "ASCII, '+' and escapes", "a+b%2Bc%3D", "a b+c=" },
            { "a sequence of two bytes", "%C3%A9", "\xC3\xA9" },
            { "a sequence of three bytes", "%E2%82%AC", "\xE2\x82\xAC" },
            { "a sequence of four bytes", "%F0%9F%98%80", "\xF0\x9F\x98\x80" },
            { "raw UTF-8, not escaped", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9" },
            { "an overlong slash", "a%C0%AF", "a\xC3\x80\xC2\xAF" },
            { "Latin-1 text", "M%FC%DFig", "M\xC3\xBC\xC3\x9Fig" },
            { "two lead bytes", "%E9%E8", "\xC3\xA9\xC3\xA8" },
            { "bytes that never lead", "a%FF%FEb", "a\xC3\xBF\xC3\xBE" "b" },
            { "raw Latin-1, not escaped", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9" },
            { "a sequence cut by the end", "%E2%82", "\xC3\xA2\xC2\x82" },
            { "a sequence cut by a blank", "%E2%82+", "\xC3\xA2\xC2\x82 " },
            { "a surrogate", "%ED%A0%80", "\xC3\xAD\xC2\xA0\xC2\x80" },
            { "beyond the last code point", "%F4%90%80%80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80" },
            { "a continuation byte alone, then a whole sequence", "%80%C3%A9", "\xC2\x80\xC3\xA9" },
        };
        for (const UTF8Case& utf8Case : cases) {
            SCOPED_TRACE(utf8Case.name);
            EXPECT_EQ(utf8Case.decoded, decodeValue(utf8Case.encoded));
        }
    }

    TEST(FormParametersTest, NamesAndValuesComeInOrderAndABadEscapeIsRefused) {
        MemoryManager memoryManager(BUDGET);
        FormParameters parameters(memoryManager, 500);
        ASSERT_EQ(FormParameters::Outcome::DECODED, parameters.decode({ "output=csv&&query=S%C9&output", "format=json&%E9=%E9" }));
        ASSERT_EQ(5u, parameters.getNumberOfParameters());
        EXPECT_EQ("output", parameters.getName(0));
        EXPECT_EQ("csv", parameters.getValue(0));
        EXPECT_EQ("S\xC3\x89", parameters.getFirstValue("query"));
        EXPECT_EQ("", parameters.getValue(2));
        EXPECT_EQ("\xC3\xA9", parameters.getName(4));
        EXPECT_EQ((std::vector<std::string_view>{ "csv", "", "json" }), parameters.getFormatParameterValues());
        // A bad escape is met even where a broken sequence looks past it.
        for (const std::string encoded : { "query=%4", "query=%E2%82%ZZ", "q%G1=x" }) {
            SCOPED_TRACE(encoded);
            FormParameters refused(memoryManager, 500);
            EXPECT_EQ(FormParameters::Outcome::BAD_ENCODING, refused.decode({ encoded }));
        }
    }

    TEST(FormParametersTest, MoreParametersThanTheMaximumAreRefusedBeforeTheyAreBuilt) {
        MemoryManager memoryManager(BUDGET);
        std::string encoded;
        for (size_t index = 0; index < 100000; ++index)
            encoded += "=&";
        FormParameters parameters(memoryManager, 500);
        EXPECT_EQ(FormParameters::Outcome::TOO_MANY_PARAMETERS, parameters.decode({ encoded }));
        EXPECT_EQ(500u, parameters.getNumberOfParameters());
        // The maximum itself is read, and empty pairs are no parameters.
        FormParameters atTheMaximum(memoryManager, 500);
        EXPECT_EQ(FormParameters::Outcome::DECODED, atTheMaximum.decode({ encoded.substr(0, 2 * 500) + std::string(1000, '&') }));
        EXPECT_EQ(500u, atTheMaximum.getNumberOfParameters());
    }

    TEST(FormParametersTest, TheDecodedTextIsChargedWhileItIsHeld) {
        const std::string value(100000, 'v');
        MemoryManager memoryManager(BUDGET);
        {
            FormParameters parameters(memoryManager, 500);
            ASSERT_EQ(FormParameters::Outcome::DECODED, parameters.decode({ "query=" + value }));
            EXPECT_EQ(value, parameters.getFirstValue("query"));
            EXPECT_LE(std::string("query").size() + value.size(), memoryManager.getUsedBytes());
            EXPECT_GT(std::string("query").size() + value.size() + 4 * 65536, memoryManager.getUsedBytes());
        }
        EXPECT_EQ(0u, memoryManager.getUsedBytes());
        // A budget that cannot hold the text refuses it, and holds nothing
        // afterwards.
        MemoryManager smallBudget(4096);
        {
            FormParameters parameters(smallBudget, 500);
            EXPECT_EQ(FormParameters::Outcome::MEMORY_EXHAUSTED, parameters.decode({ "query=" + value }));
        }
        EXPECT_EQ(0u, smallBudget.getUsedBytes());
    }

}
