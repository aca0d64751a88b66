/*
 * Checks how the store's exception records, copies and prints failures, and what the platform
 * helpers return for file names, memory, time and folders. The exception tests build trees of
 * causes by hand or throw through the macro, then read them back as text or through the getters.
 * The platform tests ask the real machine and create a temporary folder, so they need a Linux
 * system with a writable /tmp. One test swaps the global locale and restores it before checking
 * its results.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "util/Platform.h"
#include "util/RDFStoreException.h"

TEST(RDFStoreExceptionTest, PrintsOneLineWithoutCauses) {
    const RDFStoreException exception("a/F.cpp", 12, "Something failed.");
    std::ostringstream stream;
    stream << exception;
    EXPECT_EQ("RDFStoreException: Something failed. (file: a/F.cpp; line: 12)\n", stream.str());
    EXPECT_EQ(stream.str(), exception.toString());
}

TEST(RDFStoreExceptionTest, PrintsCausesDepthFirstWithIndentation) {
    const RDFStoreException inner("i", 3, "Inner.");
    const RDFStoreException first("f", 2, "First.", {inner});
    const RDFStoreException second("s", 4, "Second.");
    const RDFStoreException top("t", 1, "Top.", {first, second});
    // Each level adds four spaces, and a cause's own causes come before its next sibling, so Inner
    // stands between First and Second.
    EXPECT_EQ(
        "RDFStoreException: Top. (file: t; line: 1)\n"
        "    RDFStoreException: First. (file: f; line: 2)\n"
        "        RDFStoreException: Inner. (file: i; line: 3)\n"
        "    RDFStoreException: Second. (file: s; line: 4)\n",
        top.toString());
}

TEST(RDFStoreExceptionTest, CopiesTheWholeTreeOfCauses) {
    // The copy outlives the original, which is destroyed at the closing brace below; causes that
    // were merely referred to would dangle in the checks that follow.
    RDFStoreException copy("x", 1, "X.");
    {
        const RDFStoreException original("t", 1, "Top.", {RDFStoreException("c", 2, "Cause.", {RDFStoreException("d", 3, "Deep.")})});
        copy = original;
    }
    ASSERT_EQ(1u, copy.getCauses().size());
    ASSERT_EQ(1u, copy.getCauses()[0].getCauses().size());
    EXPECT_EQ("Deep.", copy.getCauses()[0].getCauses()[0].getMessage());
}

TEST(RDFStoreExceptionTest, MacroRecordsFileRelativeToSourceTreeAndLine) {
    try {
        THROW_RDF_STORE_EXCEPTION("Value '", 42, "' is bad.");
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Value '42' is bad.", exception.getMessage());
        EXPECT_EQ("tests/util/ExceptionAndPlatformTest.cpp", exception.getFile());
        // Only the sign is checked, since the exact line moves whenever the file is edited.
        EXPECT_GT(exception.getLine(), 0);
        // This is the way out on success; reaching FAIL means that nothing was thrown.
        return;
    }
    FAIL();
}

TEST(RDFStoreExceptionTest, FileNamesLoseStepsOutOfTheBuildDirectory) {
    // A compiler handed paths relative to the build directory sees them so.
    struct Case { const char* given; const char* recorded; };
    // Steps at the front go, whether ./ or ../ and however many. One in the middle stays, as in
    // util/../E.cpp, and ..file.cpp is a name and not a step, because no slash follows the dots.
    const Case cases[] = {
        {"../../shell/Shell.cpp", "shell/Shell.cpp"},
        {"../../../tests/util/A.cpp", "tests/util/A.cpp"},
        {"./util/B.cpp", "util/B.cpp"},
        {".././util/C.cpp", "util/C.cpp"},
        {"util/D.cpp", "util/D.cpp"},
        {"util/../E.cpp", "util/../E.cpp"},
        {"..file.cpp", "..file.cpp"},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(testCase.recorded, RDFStoreException(testCase.given, 1, "m").getFile()) << testCase.given;
        EXPECT_EQ(testCase.recorded, RDFStoreException(testCase.given, 1, "m", {}).getFile()) << testCase.given;
    }
}

TEST(RDFStoreExceptionTest, MessagesEscapeNulBytes) {
    // A message quoting text with a NUL byte must survive a C string whole.
    const std::string text("a\0b\0", 4);
    // The text has four bytes, both NULs included; its length was given because a plain C string
    // would end at the first NUL.
    const std::string built = buildMessage("Invalid resource \"", text, "\": the reason.");
    // Going through c_str cuts at the first NUL, so equality here shows that none is left.
    EXPECT_EQ("Invalid resource \"a\\u0000b\\u0000\": the reason.", std::string(built.c_str()));
    const RDFStoreException thrown("f", 1, "Text '" + text + "' is bad.");
    EXPECT_EQ("Text 'a\\u0000b\\u0000' is bad.", std::string(thrown.getMessage().c_str()));
    // Escaping twice changes nothing; text without NUL stays as it is.
    EXPECT_EQ(built, escapeNulBytes(built));
    EXPECT_EQ("plain \\u0000 text", escapeNulBytes("plain \\u0000 text"));
    EXPECT_EQ("\\u0000", escapeNulBytes(std::string(1, '\0')));
}

namespace {

// A locale that groups digits and uses a decimal comma, as many do.
struct GroupingNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // A byte of value 3, the group size: a stream under this locale writes 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

}

TEST(RDFStoreExceptionTest, MessageNumbersIgnoreTheGlobalLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingNumpunct));
    const std::string message = buildMessage(1234567, " ", 1.5);
    const std::string printed = RDFStoreException("f", 123456, "M.").toString();
    // The old locale is back before the checks, so gtest's own output is not written with grouped
    // digits.
    std::locale::global(previous);
    EXPECT_EQ("1234567 1.5", message);
    EXPECT_EQ("RDFStoreException: M. (file: f; line: 123456)\n", printed);
}

// The errors that users meet most (a full disk, a closed pipe, a folder
// where a file belongs, a missing file, a read-only file system, a name
// too long, a loop of links) read as the system's words beside the number.
TEST(RDFStoreExceptionTest, SystemErrorsGiveTheNumberAndTheSystemsText) {
    // The numbers are those of Linux and the wording is glibc's English, so the rows hold on such
    // a system.
    const std::pair<int, const char*> cases[] = {
        { ENOSPC, "error 28: No space left on device" },
        { EPIPE, "error 32: Broken pipe" },
        { EISDIR, "error 21: Is a directory" },
        { ENOENT, "error 2: No such file or directory" },
        { EROFS, "error 30: Read-only file system" },
        { ENAMETOOLONG, "error 36: File name too long" },
        { ELOOP, "error 40: Too many levels of symbolic links" },
    };
    for (const auto& [errorNumber, expected] : cases)
        EXPECT_EQ(expected, describeSystemError(errorNumber));
    // A number the system has no text for still names the number.
    EXPECT_EQ(0u, describeSystemError(987654).find("error 987654: ")) << describeSystemError(987654);
}

TEST(PlatformTest, AbsoluteFileNames) {
    // Either slash at the front counts, and so does a letter with a colon if something follows:
    // C:x is absolute, C: alone is not, and a digit before the colon does not count.
    const struct { const char* name; bool absolute; } cases[] = {
        {"", false}, {"/a", true}, {"\\a", true}, {"C:\\a", true}, {"C:x", true},
        {"C:", false}, {"1:\\a", false}, {"ab", false}, {"a/b", false},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.absolute, isAbsoluteFileName(testCase.name)) << "'" << testCase.name << "'";
}

TEST(PlatformTest, VersionAndMachineFacts) {
    EXPECT_EQ("93", getZarvoVersion());
    EXPECT_GT(getVMPageSize(), 0u);
    EXPECT_EQ(getVMPageSize(), getAllocationGranularity());
    EXPECT_GE(getTotalPhysicalMemorySize(), getVMPageSize());
    EXPECT_EQ("/", DIRECTORY_SEPARATOR);
    // "%d-%b-%Y %X%p" in the C locale of the test program.
    const std::string now = getCurrentDateTime();
    // The moment cannot be foreseen, so just the shape is checked. AM or PM follows a 24-hour
    // time, as in 14:05:09PM, and the seconds leave room for a leap second's 60.
    EXPECT_TRUE(std::regex_match(now, std::regex("[0-3][0-9]-[A-Z][a-z][a-z]-[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9](AM|PM)"))) << now;
}

TEST(PlatformTest, AlignedAllocationOfZeroBytes) {
    // A request for no bytes must still give a real, aligned block that can be handed to free.
    void* block = alignedNewThrowing(0, 8);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 8);
    ::free(block);
    block = alignedNewNonthrowing(0, 64);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 64);
    ::free(block);
}

TEST(PlatformTest, DirectoryFilesListsRegularVisibleFilesOnly) {
    // mkdtemp writes the generated name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/zarvo-dir-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string directory = std::string(pattern) + "/";
    // The temporary stream ends with its statement, which closes the file before the folder is
    // listed.
    std::ofstream(directory + "a.ttl") << "x";
    std::ofstream(directory + ".hidden") << "x";
    ASSERT_EQ(0, ::system(("mkdir " + directory + "sub").c_str()));
    // The stale entry shows that the list is replaced, not extended. A missing folder likewise
    // leaves it empty, without an exception.
    std::vector<std::string> files{"stale"};
    getDirectoryFiles(directory, files);
    EXPECT_EQ(std::vector<std::string>{directory + "a.ttl"}, files);
    getDirectoryFiles(directory + "missing/", files);
    EXPECT_TRUE(files.empty());
    ASSERT_EQ(0, ::system(("rm -rf " + directory).c_str()));
}
