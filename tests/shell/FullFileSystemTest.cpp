// Writers whose file system fills up: the answers of run and analyze, the
// triple table of print, the export and the store files. Each reports the
// failure instead of success, and a file that is replaced stays as it was.
// A limit on the size of files (RLIMIT_FSIZE) fails the writes the same
// way everywhere; a small tmpfs, mounted in a child process's own mount
// namespace, is the real thing where the system grants one.

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ShellTestSupport.h"
#include "tests/support/FileSizeLimit.h"

namespace {

class FullFileSystemTest : public ShellTest {

protected:

    void fillStore(int numberOfTriples) {
        for (int index = 0; index < numberOfTriples; ++index)
            addTriple("http://e/subject" + std::to_string(index), "http://e/predicate", "http://e/object" + std::to_string(index));
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

};

TEST_F(FullFileSystemTest, ResultsThatDoNotFitAreReportedAsIncomplete) {
    run("init seq");
    fillStore(2000);
    const std::string incomplete = "', so the file is incomplete.\nRDFStoreException: I/O error 27: File too large";
    struct Case {
        const char* command;
        const char* report;
        const char* summary;    // printed only after a complete write
    };
    const Case cases[] = {
        { "run ! SELECT ?s ?o WHERE { ?s <http://e/predicate> ?o }", "The results could not all be written to file '", "Number of returned tuples" },
        { "analyze ! SELECT ?s WHERE { ?s ?p ?o }", "The results could not all be written to file '", "Number of returned tuples" },
    };
    run("set output answers.txt");
    for (const Case& testCase : cases) {
        std::string printed;
        {
            const FileSizeLimit limit(1024);
            printed = run(testCase.command);
        }
        EXPECT_TRUE(contains(printed, std::string(testCase.report) + (m_root / "output/answers.txt") + incomplete)) << testCase.command << "\n" << printed;
        EXPECT_FALSE(contains(printed, testCase.summary)) << testCase.command << "\n" << printed;
        // Without the limit the same command writes everything.
        printed = run(testCase.command);
        EXPECT_TRUE(contains(printed, testCase.summary)) << testCase.command << "\n" << printed;
    }
    run("set output out");
    std::string printed;
    {
        const FileSizeLimit limit(1024);
        printed = run("print \"" + (m_root / "output/table.txt") + "\" t");
    }
    EXPECT_TRUE(contains(printed, "The triple table could not all be written to file '" + (m_root / "output/table.txt") + incomplete)) << printed;
    EXPECT_FALSE(contains(printed, "Printing the triple table file took ")) << printed;
}

// What the child process found, one line per check; "skip: <why>" when it
// could not mount a file system of its own. The file system is made just
// large enough for a store of one triple and its export, and then gets a
// store of many triples.
std::string checkWritersOnAFullTmpfs(const std::string& root) {
    std::istringstream input;
    std::ostringstream output;
    Shell shell(input, output);
    shell.setRootDirectory(root);
    const auto run = [&](const std::string& command) {
        output.str(std::string());
        shell.executeCommand(command);
        return output.str();
    };
    std::string facts;
    for (int index = 0; index < 20000; ++index)
        facts += "<http://e/subject" + std::to_string(index) + "> <http://e/predicate> <http://e/object" + std::to_string(index) + "> .\n";
    writeFile(root + "facts/many.nt", facts);
    writeFile(root + "facts/few.nt", "<http://e/a> <http://e/p> <http://e/b> .\n");
    run("init seq");
    run("import few.nt");
    run("mat");
    run("fsave probe.dat");
    const uintmax_t smallStoreSize = std::filesystem::file_size(root + "stores/probe.dat");
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not privileged: a user namespace of its own grants the mount.
        const uid_t userID = ::getuid();
        const gid_t groupID = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "skip: no mount namespace can be had";
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", "0 " + std::to_string(userID) + " 1");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(groupID) + " 1");
    }
    // Nothing mounted here may reach the mounts of the other processes.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip: the mounts cannot be made private";
    const std::string full = root + "full";
    std::filesystem::create_directory(full);
    const std::string options = "size=" + std::to_string(smallStoreSize + 512 * 1024);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return "skip: no tmpfs can be mounted";
    std::string report;
    // A failed check shows what the shell printed.
    std::string printed;
    const auto check = [&report, &printed](const char* what, bool holds) {
        report += std::string(what) + (holds ? ": yes\n" : ": no, after:\n" + printed);
    };
    // Small files that fit, then a store that does not.
    run("fsave \"" + full + "/store.dat\"");
    run("export \"" + full + "/facts.nt\" N-Triples");
    const std::string savedStore = readFile(full + "/store.dat");
    const std::string exportedFacts = readFile(full + "/facts.nt");
    check("the small files were written", savedStore.size() == smallStoreSize && !exportedFacts.empty());
    run("import many.nt");
    run("mat");
    printed = run("fsave \"" + full + "/store.dat\"");
    check("fsave reports the failure", printed.find("Cannot save the data store.\nRDFStoreException: ") != std::string::npos);
    printed = run("usave \"" + full + "/store.dat\"");
    check("usave reports the failure", printed.find("The store could not be saved.\nRDFStoreException: ") != std::string::npos);
    check("the old store file stays", readFile(full + "/store.dat") == savedStore);
    printed = run("export \"" + full + "/facts.nt\" N-Triples");
    check("export reports the failure", printed.find("Error while executing command.\nRDFStoreException: Cannot write ") != std::string::npos);
    check("the old export stays", readFile(full + "/facts.nt") == exportedFacts);
    run("set output \"" + full + "/answers.txt\"");
    printed = run("run ! SELECT ?s ?o WHERE { ?s <http://e/predicate> ?o }");
    check("run reports incomplete answers", printed.find("The results could not all be written to file '" + full + "/answers.txt', so the file is incomplete") != std::string::npos && printed.find("Number of returned tuples") == std::string::npos);
    check("no temporary file is left", listFolder(full) == std::vector<std::string>({ "answers.txt", "facts.nt", "store.dat" }));
    ::umount(full.c_str());
    return report;
}

TEST_F(FullFileSystemTest, WritersOnASmallTmpfsReportTheFailureAndKeepOldFiles) {
    int pipeDescriptors[2];
    ASSERT_EQ(0, ::pipe(pipeDescriptors));
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        ::close(pipeDescriptors[0]);
        std::string report;
        try {
            report = checkWritersOnAFullTmpfs(m_root.getPath());
        }
        catch (...) {
            report = "an exception ended the checks\n";
        }
        for (size_t written = 0; written < report.size();) {
            const ssize_t count = ::write(pipeDescriptors[1], report.data() + written, report.size() - written);
            if (count <= 0)
                break;
            written += static_cast<size_t>(count);
        }
        ::_exit(0);
    }
    ::close(pipeDescriptors[1]);
    std::string report;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(pipeDescriptors[0], buffer, sizeof(buffer))) > 0)
        report.append(buffer, static_cast<size_t>(count));
    ::close(pipeDescriptors[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    if (report.compare(0, 6, "skip: ") == 0)
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ("the small files were written: yes\n"
              "fsave reports the failure: yes\n"
              "usave reports the failure: yes\n"
              "the old store file stays: yes\n"
              "export reports the failure: yes\n"
              "the old export stays: yes\n"
              "run reports incomplete answers: yes\n"
              "no temporary file is left: yes\n", report);
}

}
