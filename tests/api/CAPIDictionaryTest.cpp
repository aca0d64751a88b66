// The dictionary functions of the C interface and their buffer protocol.

#include <cstring>

#include "CAPITestSupport.h"

namespace {

    // The tests expect the dictionary to accept these two spellings and to write them back. The
    // length of the integer IRI, 40 characters, also sets the exact buffer sizes in the
    // GetResource cases.
    const char XSD_INTEGER[] = "http://www.w3.org/2001/XMLSchema#integer";
    const char XSD_STRING[] = "http://www.w3.org/2001/XMLSchema#string";

    // What GetResource wrote.
    struct ResourceResult {
        // The starting values mark outputs that a call did not write. A resource type of 99
        // matches no successful case, so a failing call that still reads as 99 has left that
        // output alone.
        bool result = false;
        bool fits = false;
        uint8_t resourceType = 99;
        std::string lexicalForm;
        std::string datatypeIRI;
        size_t lexicalFormRequired = 0;
        size_t datatypeIRIRequired = 0;
    };

    // Calls GetResource once with buffers of the given sizes and gathers all its outputs, so that
    // a case can compare them after both success and failure.
    ResourceResult getResource(ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID, size_t lexicalFormSize, size_t datatypeIRISize) {
        ResourceResult result;
        // The buffer is one character longer than the size the call is told. An untouched buffer
        // therefore reads as size + 1 '#'s, up to the string's own terminator: a size of 15 reads
        // back as 16 of them.
        std::string lexicalForm(lexicalFormSize + 1, '#');
        std::string datatypeIRI(datatypeIRISize + 1, '#');
        result.result = ZarvoDataStoreDictionary_GetResource(&result.fits, dictionary, resourceID, &result.resourceType, lexicalFormSize, lexicalForm.data(), &result.lexicalFormRequired,
            datatypeIRISize, datatypeIRI.data(), &result.datatypeIRIRequired);
        // Texts are read only up to their zero; an untouched buffer reads as '#'s.
        result.lexicalForm = lexicalForm.c_str();
        result.datatypeIRI = datatypeIRI.c_str();
        return result;
    }

}

TEST(CAPIDictionary, GetResource) {
    FixtureStore fixture;
    const ZarvoResourceID a = fixture.iri("http://ex.org/a");
    ZarvoResourceID seven = 0;
    ASSERT_TRUE(ZarvoDataStoreDictionary_ResolveResourceValue(&seven, fixture.dictionary(), "7", 5));
    // A freshly resolved IRI takes the newest ID, so the increment below gives the first ID not
    // yet issued. This must stay the last resolution before the cases run, since another new
    // resource would be given that very ID and make it valid.
    ZarvoResourceID next = 0;
    ASSERT_TRUE(ZarvoDataStoreDictionary_ResolveResourceValue(&next, fixture.dictionary(), "http://ex.org/newest", 1));
    ++next;
    // Sizes passed to the call count the terminating zero, while strlen does not. The IRI has 15
    // characters, so 16 is the smallest size that fits and 15 is one too small.
    const size_t iriLength = std::strlen("http://ex.org/a");
    const size_t integerIRILength = std::strlen(XSD_INTEGER);
    struct Case {
        const char* name;
        ZarvoResourceID resourceID;
        size_t lexicalFormSize;
        size_t datatypeIRISize;
        bool expectedResult;
        bool expectedFits;
        uint8_t expectedType;
        std::string expectedLexicalForm;
        std::string expectedDatatypeIRI;
        size_t expectedLexicalFormRequired;
        size_t expectedDatatypeIRIRequired;
        std::string expectedMessage;
    };
    // This holds 15 '#'s, and the case that uses it appends one more for the extra character that
    // getResource allocates.
    const std::string untouchedLexicalForm(iriLength, '#');
    // A text that does not fit is no error: the call returns true with fits false and reports both
    // required sizes. It writes neither buffer, even if one text would fit. For the literal, "7"
    // fits in 2 bytes but its buffer still reads "###", and the sizes come back as 2 and 41. An ID
    // that was never issued is an error, and then the type and both buffers stay as they were.
    for (const Case& testCase : std::vector<Case>{
        { "ID 0", 0, 1, 1, true, true, 0, "", "", 0, 0, "" },
        { "an IRI", a, iriLength + 1, 1, true, true, 1, "http://ex.org/a", "", 0, 0, "" },
        { "an IRI, buffer of its length", a, iriLength, 1, true, false, 1, untouchedLexicalForm + "#", "##", iriLength + 1, 1, "" },
        { "a literal", seven, 2, integerIRILength + 1, true, true, 3, "7", XSD_INTEGER, 0, 0, "" },
        { "a literal whose datatype IRI does not fit", seven, 2, integerIRILength, true, false, 3, "###", std::string(integerIRILength + 1, '#'), 2, integerIRILength + 1, "" },
        { "the next resource ID", next, 100, 100, false, false, 99, std::string(101, '#'), std::string(101, '#'), 0, 0, "Invalid resource id." },
        { "far beyond", next + 1000000, 100, 100, false, false, 99, std::string(101, '#'), std::string(101, '#'), 0, 0, "Invalid resource id." } })
    {
        SCOPED_TRACE(testCase.name);
        const ResourceResult result = getResource(fixture.dictionary(), testCase.resourceID, testCase.lexicalFormSize, testCase.datatypeIRISize);
        EXPECT_EQ(testCase.expectedResult, result.result);
        // The message is compared for successful cases too, where it must be empty. It is read
        // before any other call of the interface can replace it.
        EXPECT_EQ(testCase.expectedMessage, getLastErrorMessage());
        EXPECT_EQ(testCase.expectedFits, result.fits);
        EXPECT_EQ(testCase.expectedType, result.resourceType);
        EXPECT_EQ(testCase.expectedLexicalForm, result.lexicalForm);
        EXPECT_EQ(testCase.expectedDatatypeIRI, result.datatypeIRI);
        EXPECT_EQ(testCase.expectedLexicalFormRequired, result.lexicalFormRequired);
        EXPECT_EQ(testCase.expectedDatatypeIRIRequired, result.datatypeIRIRequired);
    }
}

// The cases share their output variables and need to run in list order. The lambdas capture by
// reference, so first + 1000 is computed when its case runs, after the first case has set it.
TEST(CAPIDictionary, LexicalFormsDatatypesAndResolution) {
    FixtureStore fixture;
    ZarvoDataStoreDictionary* const dictionary = fixture.dictionary();
    ZarvoResourceID first = 0;
    ZarvoResourceID second = 0;
    ZarvoResourceID viaText = 0;
    ZarvoResourceID blank = 0;
    ZarvoDatatypeID datatypeID = 0;
    bool fits = false;
    // Only the lexical-form case fills this buffer; "hello" takes 6 of its 64 bytes. A later
    // failing call is handed the same buffer, so the final comparison also shows that the failure
    // did not overwrite it.
    char buffer[64];
    size_t required = 0;
    runCallCases({
        { "resolve a new string", [&]() { return ZarvoDataStoreDictionary_ResolveResourceValue(&first, dictionary, "hello", 3); }, true, "" },
        { "resolve it again", [&]() { return ZarvoDataStoreDictionary_ResolveResourceValue(&second, dictionary, "hello", 3); }, true, "" },
        { "resolve it by its datatype IRI", [&]() { return ZarvoDataStoreDictionary_ResolveResource(&viaText, dictionary, 3, "hello", XSD_STRING); }, true, "" },
        { "resolve a blank node", [&]() { return ZarvoDataStoreDictionary_ResolveResource(&blank, dictionary, 2, "b1", ""); }, true, "" },
        { "its datatype ID", [&]() { return ZarvoDataStoreDictionary_GetDatatypeID(&datatypeID, dictionary, first); }, true, "" },
        { "its lexical form", [&]() { return ZarvoDataStoreDictionary_GetLexicalForm(&fits, dictionary, first, sizeof(buffer), buffer, &required); }, true, "" },
        { "datatype ID of an unissued ID", [&]() { return ZarvoDataStoreDictionary_GetDatatypeID(&datatypeID, dictionary, first + 1000); }, false, "Invalid resource id." },
        { "lexical form of an unissued ID", [&]() { return ZarvoDataStoreDictionary_GetLexicalForm(&fits, dictionary, first + 1000, sizeof(buffer), buffer, &required); }, false, "Invalid resource id." },
        { "an unknown datatype ID", [&]() { return ZarvoDataStoreDictionary_ResolveResourceValue(&first, dictionary, "x", 99); }, false, "Datatype ID '99' is unknown." },
        { "an invalid integer", [&]() { return ZarvoDataStoreDictionary_ResolveResource(&first, dictionary, 3, "x", XSD_INTEGER); }, false, "Lexical form 'x' is invalid for the xsd:integer datatype." },
        { "a null lexical form", [&]() { return ZarvoDataStoreDictionary_ResolveResourceValue(&first, dictionary, nullptr, 3); }, false, "The lexical form is null." },
        { "a null dictionary", [&]() { return ZarvoDataStoreDictionary_ResolveResourceValue(&first, nullptr, "x", 3); }, false, "The dictionary handle is null." },
        { "a null buffer of non-zero size", [&]() { return ZarvoDataStoreDictionary_GetLexicalForm(&fits, dictionary, 1, 10, nullptr, &required); }, false, "The buffer is null." },
        { "no required-size output", [&]() { return ZarvoDataStoreDictionary_GetLexicalForm(&fits, dictionary, 1, 0, nullptr, nullptr); }, false, "The required-size output is null." },
    });
    // Datatype ID 3 and the xsd:string IRI name the same datatype, so all three resolutions must
    // give one ID. The failing resolutions also take first as their output, so equality here shows
    // that they left it unchanged.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, viaText);
    EXPECT_NE(0u, blank);
    EXPECT_EQ(3, datatypeID);
    // Three failing calls received this flag after the successful one set it, so it must still be
    // true.
    EXPECT_TRUE(fits);
    EXPECT_STREQ("hello", buffer);
}

// The lookup takes no dictionary handle, only a datatype ID. IDs 0 and 255 are expected to succeed
// with an empty IRI rather than to fail.
TEST(CAPIDictionary, DatatypeIRIs) {
    struct Case {
        ZarvoDatatypeID datatypeID;
        std::string expectedIRI;
    };
    for (const Case& testCase : std::vector<Case>{
        { 0, "" },
        { 3, XSD_STRING },
        { 5, XSD_INTEGER },
        { 8, "http://www.w3.org/2001/XMLSchema#boolean" },
        { 255, "" } })
    {
        SCOPED_TRACE(static_cast<int>(testCase.datatypeID));
        // The flag starts false and is true after the first call, so each of the two calls has to
        // change it for the checks to pass.
        bool fits = false;
        // This is the smallest size that fits: 41 for the 40 characters of the integer IRI, and 1
        // for an empty IRI.
        std::string buffer(testCase.expectedIRI.size() + 1, '#');
        size_t required = 0;
        ASSERT_TRUE(ZarvoDataStoreDictionary_GetDatatypeIRI(&fits, testCase.datatypeID, buffer.size(), buffer.data(), &required));
        EXPECT_TRUE(fits);
        EXPECT_EQ(testCase.expectedIRI, std::string(buffer.c_str()));
        // One byte less leaves no room for the terminator. The call still returns true, but fits
        // turns false and required gives the full size, so a caller can allocate that much and
        // call again. For an empty IRI this passes a size of 0 and expects 1.
        EXPECT_TRUE(ZarvoDataStoreDictionary_GetDatatypeIRI(&fits, testCase.datatypeID, testCase.expectedIRI.size(), buffer.data(), &required));
        EXPECT_FALSE(fits);
        EXPECT_EQ(testCase.expectedIRI.size() + 1, required);
    }
}
