/*
 * Spawns a program with standard input on /dev/null, standard output routed by StandardOutput and
 * standard error into a memory file, then waits for it and builds a Process from its status and
 * captured text. Helpers open the output target, read memory files back by offset and build
 * null-terminated pointer arrays for posix_spawn. The report functions blank run times, thread ids
 * and source places with regular expressions, so reports from different runs compare equal.
 */
#include "zel_test_support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zel_test_support {
namespace {

std::string contents_of(int fd) {
    std::string text;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        // pread from an explicit offset ignores the file position the child left at the end; the
        // loop stops at end of file or on an error and returns what it has.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// Turns a negative system-call result into a system_error carrying errno.
int checked(int result, const char* what) {
    if (result < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return result;
}

int open_standard_output(StandardOutput target) {
    switch (target) {
        case StandardOutput::file:
            return checked(::memfd_create("stdout", 0), "memfd_create");
        case StandardOutput::full_device:
            return checked(::open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
        case StandardOutput::closed_pipe: {
            int ends[2];
            // Closing the read end at once means the child's first write finds no reader.
            checked(::pipe2(ends, O_CLOEXEC), "pipe2");
            ::close(ends[0]);
            return ends[1];
        }
        // -1 tells the caller either to make the pipe itself or to close descriptor 1 in the
        // child.
        case StandardOutput::early_closed_pipe:
        case StandardOutput::closed:
            return -1;
    }
    return -1;
}

// One read of whatever has arrived, waiting for the first bytes.
std::string first_bytes_of(int fd) {
    char buffer[4096];
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The pointers point into `texts`, which must outlive them and must not grow; the trailing null
// ends the array as exec expects.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Process run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment, StandardOutput standard_output) {
    int out_fd = open_standard_output(standard_output);
    int reader_fd = -1;
    if (standard_output == StandardOutput::early_closed_pipe) {
        int ends[2];
        checked(::pipe2(ends, O_CLOEXEC), "pipe2");
        reader_fd = ends[0];
        out_fd = ends[1];
    }
    const int err_fd = checked(::memfd_create("stderr", 0), "memfd_create");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // A copy, because pointers_to needs strings it can take mutable pointers from.
    std::vector<std::string> env_text = environment;
    const std::vector<char*> argv = pointers_to(argv_text);
    const std::vector<char*> envp = pointers_to(env_text);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program);
    }
    std::string out;
    if (reader_fd >= 0) {
        // Only the program may hold the writing end, so that closing ours breaks its pipe.
        ::close(std::exchange(out_fd, -1));
        out = first_bytes_of(reader_fd);
        ::close(reader_fd);
    }
    int wait_status = 0;
    // Retries only when a signal interrupts the wait.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Read only after the wait, so everything the child wrote is there.
    if (standard_output == StandardOutput::file) {
        out = contents_of(out_fd);
    }

    // A child ended by SIGPIPE (signal 13) gives status 141.
    Process process{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status),
                    std::move(out), contents_of(err_fd)};
    // out_fd is -1 here for early_closed_pipe, already closed, and for closed.
    if (out_fd >= 0) {
        ::close(out_fd);
    }
    ::close(err_fd);
    return process;
}

std::string normalised(std::string report) {
    // "finished in 12.34s" becomes "finished in T.TTs"; only times with exactly two decimals
    // match.
    report =
        std::regex_replace(report, std::regex(R"(finished in \d+\.\d\ds)"), "finished in T.TTs");
    return std::regex_replace(report, std::regex(R"(' \(\d+\) )"), "' (TID) ");
}

std::string without_places(const std::string& report) {
    // $1 keeps ".cpp", so "a.cpp:12:5:" becomes "a.cpp:L:C:".
    return std::regex_replace(normalised(report), std::regex(R"((\.cpp):\d+:\d+:)"), "$1:L:C:");
}

}  // namespace zel_test_support
