// The runs of a program of the build folder as a user to whom a file's mode
// applies, which the tests of files that may not be written rely on: this
// test program loads the C interface's library from the build folder, so
// its copy must bring that library along where the user may not reach it;
// and a child that cannot be started or that dies says so in a bounded text.

#include <climits>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/TextComparison.h"
#include "../support/UnprivilegedUser.h"

namespace {

    std::string getThisProgram() {
        char path[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
        return length <= 0 ? std::string() : std::string(path, static_cast<size_t>(length));
    }

}

TEST(UnprivilegedProgram, RunsWithTheLibrariesItLoadsFromTheBuildFolder) {
    const UnprivilegedProgram copy(getThisProgram());
    ASSERT_EQ("", copy.getFailure());
    const std::string printed = runAsUnprivilegedUser([&](int output) {
        return copy.run({ "--gtest_list_tests", "--gtest_filter=UnprivilegedProgram.RunsWith*" }, output);
    });
    EXPECT_NE(std::string::npos, printed.find("UnprivilegedProgram.\n  RunsWithTheLibrariesItLoadsFromTheBuildFolder\n")) << printed;
}

TEST(UnprivilegedProgram, AChildThatCannotStartOrDiesSaysSo) {
    const UnprivilegedProgram missing("/nonexistent/program");
    EXPECT_EQ(0u, missing.getFailure().rfind("<cannot copy '/nonexistent/program' to '", 0)) << missing.getFailure();
    // Running it gives the same text, and no exec is tried.
    EXPECT_EQ(missing.getFailure(), runAsUnprivilegedUser([&](int output) { return missing.run({}, output); }));
    EXPECT_EQ("half\n<the child was ended by signal 9>", runAsUnprivilegedUser([](int output) {
        if (::write(output, "half", 4) == 4)
            ::raise(SIGKILL);
        return std::string("<cannot write>");
    }));
    // What comes back is cut.
    const std::string cut = runAsUnprivilegedUser([](int) { return std::string(UNPRIVILEGED_OUTPUT_LIMIT + 10, 'x'); });
    EXPECT_SAME_TEXT(cut, std::string(UNPRIVILEGED_OUTPUT_LIMIT, 'x') + "\n<10 more bytes>");
}
