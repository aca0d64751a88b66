#ifndef ZARVO_TESTS_SUPPORT_UNPRIVILEGEDUSER_H
#define ZARVO_TESTS_SUPPORT_UNPRIVILEGEDUSER_H

// Runs the part of a test that meets a file's mode as a user to whom the
// mode applies: the user who runs the tests, or nobody when that is root,
// who may write any file. It holds wherever the checkout lies: the scratch
// folders the part uses are given to that user, and a program of the build
// folder runs from a copy that the user may enter, since a folder above the
// checkout (root's home, a mktemp -d folder) may be closed to others.
//
//     ASSERT_EQ("", giveToUnprivilegedUser(folder));
//     const UnprivilegedProgram shell(ZARVO_SHELL_PROGRAM);
//     ASSERT_EQ("", shell.getFailure());
//     const std::string printed = runAsUnprivilegedUser([&](int output) { return shell.run({ "-shell", script }, output); });
//
// Every failure to get there (no fork, no copy, no exec, a child that hangs
// or dies) comes back as a text in angle brackets that says what failed,
// which the test's comparison prints; what comes back is bounded.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The user and group of the part when the tests run as root: nobody and
// nogroup.
inline constexpr uid_t UNPRIVILEGED_USER_ID = 65534;
inline constexpr gid_t UNPRIVILEGED_GROUP_ID = 65534;

// A child that has not ended by then is ended by SIGALRM, which its
// printed text reports: the parts run for a second at most, even under a
// sanitizer on a busy machine.
inline constexpr unsigned UNPRIVILEGED_CHILD_SECONDS = 300;

// What comes back from a child is cut after this many bytes.
inline constexpr size_t UNPRIVILEGED_OUTPUT_LIMIT = 64 * 1024;

inline std::string describeError(const char* what, int error) {
    return std::string("<") + what + "; error " + std::to_string(error) + ": " + std::strerror(error) + ">";
}

// What a child writes into a pipe until it closes its end, at most
// UNPRIVILEGED_OUTPUT_LIMIT bytes of it, so that a child that writes without
// end fails its test in bounded output; adds the bytes left out to dropped.
inline std::string readToTheEnd(int descriptor, size_t& dropped) {
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(descriptor, buffer, sizeof(buffer))) != 0;) {
        if (count < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        const size_t kept = std::min(static_cast<size_t>(count), UNPRIVILEGED_OUTPUT_LIMIT - std::min(UNPRIVILEGED_OUTPUT_LIMIT, text.size()));
        text.append(buffer, kept);
        dropped += static_cast<size_t>(count) - kept;
    }
    return text;
}

// Makes the file, or the folder and everything in it, the unprivileged
// user's, so that the user may enter and write them as their owner; nothing
// when the tests do not run as root. Returns "" or what failed.
inline std::string giveToUnprivilegedUser(const std::string& path) {
    if (::geteuid() != 0)
        return std::string();
    std::error_code error;
    std::vector<std::string> paths{ path };
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        for (std::filesystem::recursive_directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error))
            paths.push_back(entry->path().string());
    if (error)
        return "<cannot list '" + path + "': " + error.message() + ">";
    for (const std::string& each : paths)
        if (::lchown(each.c_str(), UNPRIVILEGED_USER_ID, UNPRIVILEGED_GROUP_ID) != 0)
            return describeError(("cannot give '" + each + "' to the unprivileged user").c_str(), errno);
    return std::string();
}

// Runs the body in a child process as the unprivileged user and returns the
// text that the body returns, or, when the body replaces the process by a
// program, what that program prints on the descriptor that the body gets.
// A child that ends by a signal adds a line that says which.
inline std::string runAsUnprivilegedUser(const std::function<std::string(int output)>& body) {
    int ends[2];
    if (::pipe(ends) != 0)
        return describeError("cannot make a pipe", errno);
    const pid_t child = ::fork();
    if (child == -1) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return describeError("cannot fork", error);
    }
    if (child == 0) {
        ::close(ends[0]);
        // The alarm outlives an exec, so it bounds a program run in the
        // body's place as well.
        ::alarm(UNPRIVILEGED_CHILD_SECONDS);
        std::string text;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_GROUP_ID) != 0 || ::setuid(UNPRIVILEGED_USER_ID) != 0))
            text = describeError("cannot become the unprivileged user", errno);
        else {
            try {
                text = body(ends[1]);
            }
            catch (const std::exception& exception) {
                text = std::string("<the part threw: ") + exception.what() + ">";
            }
            catch (...) {
                text = "<the part threw>";
            }
        }
        size_t written = 0;
        for (ssize_t count; written < text.size() && (count = ::write(ends[1], text.data() + written, text.size() - written)) != 0;) {
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            written += static_cast<size_t>(count);
        }
        // No destructor of the parent's objects runs in the child.
        ::_exit(written == text.size() ? 0 : 1);
    }
    ::close(ends[1]);
    size_t dropped = 0;
    std::string output = readToTheEnd(ends[0], dropped);
    ::close(ends[0]);
    if (dropped != 0)
        output += "\n<" + std::to_string(dropped) + " more bytes>";
    int status = 0;
    while (::waitpid(child, &status, 0) == -1)
        if (errno != EINTR)
            return output + "\n" + describeError("cannot wait for the child", errno);
    if (WIFSIGNALED(status))
        output += "\n<the child was ended by signal " + std::to_string(WTERMSIG(status)) + (WTERMSIG(status) == SIGALRM ? " after " + std::to_string(UNPRIVILEGED_CHILD_SECONDS) + " s" : std::string()) + ">";
    return output;
}

// A copy of a program, and of the shared libraries it loads that the
// unprivileged user may not read where they lie, in a scratch folder that
// every user may enter; removed at the end. Made by the test's process,
// run in a child of runAsUnprivilegedUser.
class UnprivilegedProgram {

public:

    explicit UnprivilegedProgram(const std::string& program) {
        char pattern[] = "/tmp/zarvo-unprivileged-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            m_failure = describeError("cannot make a scratch folder", errno);
            return;
        }
        m_folder = pattern;
        m_program = m_folder + "/" + std::filesystem::path(program).filename().string();
        m_libraries = m_folder + "/lib";
        std::error_code error;
        std::filesystem::create_directory(m_libraries, error);
        if (!error)
            std::filesystem::copy_file(program, m_program, error);
        if (error) {
            m_failure = "<cannot copy '" + program + "' to '" + m_program + "': " + error.message() + ">";
            return;
        }
        std::vector<std::string> copies{ m_folder, m_libraries, m_program };
        for (const std::string& library : getUnreadableLibraries(program)) {
            if (library.front() == '<') {
                m_failure = library;
                return;
            }
            copies.push_back(m_libraries + "/" + std::filesystem::path(library).filename().string());
            std::filesystem::copy_file(library, copies.back(), std::filesystem::copy_options::skip_existing, error);
            if (error) {
                m_failure = "<cannot copy '" + library + "' to '" + copies.back() + "': " + error.message() + ">";
                return;
            }
        }
        for (const std::string& path : copies)
            if (::chmod(path.c_str(), 0755) != 0) {
                m_failure = describeError(("cannot open '" + path + "' to every user").c_str(), errno);
                return;
            }
    }

    UnprivilegedProgram(const UnprivilegedProgram&) = delete;
    UnprivilegedProgram& operator=(const UnprivilegedProgram&) = delete;

    ~UnprivilegedProgram() {
        if (!m_folder.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_folder, error);
        }
    }

    // "" once the copy is ready, or what failed.
    const std::string& getFailure() const noexcept { return m_failure; }

    const std::string& getPath() const noexcept { return m_program; }

    // In a child of runAsUnprivilegedUser: replaces the process by the copy
    // with the arguments, printing on the given descriptor; returns what
    // failed when it cannot.
    std::string run(const std::vector<std::string>& arguments, int output) const {
        if (!m_failure.empty())
            return m_failure;
        if (::dup2(output, STDOUT_FILENO) == -1 || ::dup2(output, STDERR_FILENO) == -1)
            return describeError("cannot redirect the program's output", errno);
        // Ahead of the program's own search path, which may name a folder
        // the user may not enter.
        const char* const searchPath = ::getenv("LD_LIBRARY_PATH");
        const std::string libraries = m_libraries + (searchPath == nullptr || *searchPath == '\0' ? std::string() : ":" + std::string(searchPath));
        ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
        std::vector<char*> argv{ const_cast<char*>(m_program.c_str()) };
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(m_program.c_str(), argv.data());
        const int error = errno;
        // The descriptors now go to the pipe, where the test reads the text.
        return describeError(("cannot run '" + m_program + "'").c_str(), error);
    }

private:

    // The files of the shared libraries that the program loads and that the
    // unprivileged user may not read, or one text in angle brackets that
    // says what failed. The dynamic loader names them when asked to trace
    // the program, as ldd does, without running it.
    static std::vector<std::string> getUnreadableLibraries(const std::string& program) {
        int ends[2];
        if (::pipe(ends) != 0)
            return { describeError("cannot make a pipe", errno) };
        const pid_t child = ::fork();
        if (child == -1) {
            const int error = errno;
            ::close(ends[0]);
            ::close(ends[1]);
            return { describeError("cannot fork", error) };
        }
        if (child == 0) {
            ::close(ends[0]);
            ::alarm(UNPRIVILEGED_CHILD_SECONDS);
            // A program that the loader does not trace (a static one) runs
            // instead, and ends at once at the end of its input.
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (nothing != -1 && ::dup2(nothing, STDIN_FILENO) != -1 && ::dup2(ends[1], STDOUT_FILENO) != -1) {
                // A preloaded library (LeakSanitizer's) is no library of the
                // program.
                ::unsetenv("LD_PRELOAD");
                ::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
                ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(ends[1]);
        size_t dropped = 0;
        const std::string listing = readToTheEnd(ends[0], dropped);
        ::close(ends[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return { "<the dynamic loader could not list the libraries of '" + program + "' (status " + std::to_string(status) + "): " + listing + ">" };
        // Lines "\tlibname.so.1 => /folder/libname.so.1 (0x...)".
        std::string paths;
        for (size_t start = 0; start < listing.size();) {
            size_t end = listing.find('\n', start);
            if (end == std::string::npos)
                end = listing.size();
            const std::string line = listing.substr(start, end - start);
            start = end + 1;
            const size_t arrow = line.find(" => /");
            const size_t address = line.rfind(" (0x");
            if (arrow != std::string::npos && address != std::string::npos && address > arrow)
                paths += line.substr(arrow + 4, address - arrow - 4) + "\n";
        }
        const std::string unreadable = runAsUnprivilegedUser([&paths](int) {
            std::string found;
            for (size_t start = 0; start < paths.size();) {
                const size_t end = paths.find('\n', start);
                const std::string path = paths.substr(start, end - start);
                start = end + 1;
                const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (descriptor == -1)
                    found += path + "\n";
                else
                    ::close(descriptor);
            }
            return found;
        });
        std::vector<std::string> libraries;
        for (size_t start = 0; start < unreadable.size();) {
            size_t end = unreadable.find('\n', start);
            if (end == std::string::npos)
                end = unreadable.size();
            if (end > start)
                libraries.push_back(unreadable.substr(start, end - start));
            start = end + 1;
        }
        return libraries;
    }

    std::string m_folder;       // the scratch folder; "" when it could not be made
    std::string m_program;      // the copy of the program in it
    std::string m_libraries;    // the folder of the libraries' copies
    std::string m_failure;      // "" once the copy is ready

};

}

#endif // ZARVO_TESTS_SUPPORT_UNPRIVILEGEDUSER_H
