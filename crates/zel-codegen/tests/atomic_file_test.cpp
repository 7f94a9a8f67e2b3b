/*
 * Exercises write_file_atomically, which takes a path and a callback that writes to a
 * std::ostream. A regular file is written under a hidden, unpredictable name beside the target and
 * then renamed over it, with the mode a new file gets under the umask. When the write fails or the
 * callback throws, the old file stays as it was and no stray name is left. A FIFO or a symbolic
 * link is written through in place. A directory or a missing parent is refused with a matching
 * error code.
 */
#include "zel_codegen/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zel_test_support/files.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zel_codegen::write_file_atomically;
using zel_test_support::contents_of;
using zel_test_support::names_in;

// Makes a writer callback that owns its text, so the lambda does not depend on the caller's
// string.
auto writes(std::string text) {
    return [text = std::move(text)](std::ostream& out) { out << text; };
}

class AtomicFile : public testing::Test {
  protected:
    // Each test gets a fresh temporary directory. The tests create, replace, or turn into a
    // directory or FIFO the same name, out.npy, inside it.
    zel_test_support::TempDir directory;
    fs::path file = directory.path() / "out.npy";
};

TEST_F(AtomicFile, WritesAFileWithTheModeANewFileHasUnderTheUmask) {
    // Umask 027 clears group write and all bits for others, so the expected 0640 is 0666 with
    // those bits removed. The umask is restored before any assertion can return early.
    const mode_t was = ::umask(027);
    const auto written = write_file_atomically(file, writes("whole"));
    ::umask(was);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(contents_of(file), "whole");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Only the final name remains, so the temporary was renamed rather than left behind.
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.npy"});
}

// While it is written, the file is a new one beside the old, under a name no one could foresee.
TEST_F(AtomicFile, WritesANewFileUnderAnUnforeseeableNameAndRenamesIt) {
    std::vector<std::string> seen;
    // The callback lists the directory while writing, which captures the temporary name in use at
    // that moment.
    const auto look = [&](std::ostream& out) {
        out << "new";
        for (const std::string& name : names_in(directory.path())) {
            seen.push_back(name);
        }
    };
    ASSERT_TRUE(write_file_atomically(file, look).has_value());
    ASSERT_TRUE(write_file_atomically(file, look).has_value());
    // The second time, the first file is there beside the second's new one.
    ASSERT_EQ(seen.size(), 3u);
    const std::string first = seen[0];
    // Listing order is not fixed, so the second temporary is whichever of the later two names is
    // not out.npy.
    const std::string second = seen[1] == "out.npy" ? seen[2] : seen[1];
    for (const std::string& name : {first, second}) {
        EXPECT_TRUE(name.starts_with(".out.npy.")) << name;
        // The suffix is 16 lowercase hex digits, and offset 9 skips the 9-character prefix
        // ".out.npy.".
        EXPECT_EQ(name.size(), std::string(".out.npy.").size() + 16) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 9), std::string::npos) << name;
    }
    // Two writes to the same target must not reuse a temporary name.
    EXPECT_NE(first, second);
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.npy"});
}

TEST_F(AtomicFile, ReplacesAFileInOneStepLeavingItsReadersTheOldOne) {
    std::ofstream(file) << "old";
    // A descriptor opened before the replace keeps the old file, so it still reads the 3 bytes
    // "old" after the rename.
    const int reader = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_file_atomically(file, writes("new")).has_value());
    EXPECT_EQ(contents_of(file), "new");
    char held[8] = {};
    EXPECT_EQ(::read(reader, held, sizeof held), 3);
    EXPECT_EQ(std::string(held), "old");
    ::close(reader);
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.npy"});
}

// Whatever fails, the file is as it was and nothing is left beside it.
TEST_F(AtomicFile, LeavesTheFileAsItWasWhenTheWriteFails) {
    std::ofstream(file) << "old";

    // Past the file size limit, in a process of its own: 1200 bytes against a limit of 1024.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child lowers only its own file size limit, so the test process is untouched.
    if (child == 0) {
        const rlimit limit{1024, 1024};
        // SIGXFSZ is ignored so that exceeding the limit fails the write with EFBIG instead of
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // If setrlimit fails, a successful result stands in and the child exits 1. _exit leaves
        // the child without running the parent's cleanup.
        const auto written = ::setrlimit(RLIMIT_FSIZE, &limit) == 0
                                 ? write_file_atomically(file, writes(std::string(1200, 'x')))
                                 : zel_codegen::Expected<void, std::error_code>();
        ::_exit(!written && written.error() == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A stream left in a bad state is reported as io_error even though the callback returned
    // normally.
    const auto failed_stream = write_file_atomically(file, [](std::ostream& out) {
        out << "half";
        out.setstate(std::ios::badbit);
    });
    ASSERT_FALSE(failed_stream.has_value());
    EXPECT_EQ(failed_stream.error(), std::errc::io_error);

    // An exception from the callback reaches the caller unchanged.
    EXPECT_THROW(static_cast<void>(write_file_atomically(file,
                                                         [](std::ostream& out) {
                                                             out << "half";
                                                             throw std::runtime_error("stop");
                                                         })),
                 std::runtime_error);

    // After all three failures, the old content and the lone name remain.
    EXPECT_EQ(contents_of(file), "old");
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.npy"});
}

TEST_F(AtomicFile, RefusesADirectoryAndAPlaceThatIsNotThere) {
    // The target path itself becomes a directory, which the final name check then sees as out.npy.
    fs::create_directory(file);
    const auto directory_refused = write_file_atomically(file, writes("x"));
    ASSERT_FALSE(directory_refused.has_value());
    EXPECT_EQ(directory_refused.error(), std::errc::is_a_directory);

    // With the parent directory absent, nothing is created anywhere under the test directory.
    const auto missing =
        write_file_atomically(directory.path() / "absent" / "out.npy", writes("x"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.npy"});
}

// What cannot be replaced is written as it is: a FIFO stays a FIFO, a link keeps its target.
TEST_F(AtomicFile, WritesAFifoAndALinkInPlace) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // O_NONBLOCK lets the reader open the FIFO without a writer. With this reader open, the
    // writer's open does not block.
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_file_atomically(file, writes("through")).has_value());
    char got[16] = {};
    // All 7 bytes arrive through the FIFO, and it is still a FIFO afterwards, so it was written
    // and not replaced.
    EXPECT_EQ(::read(reader, got, sizeof got), 7);
    EXPECT_EQ(std::string(got), "through");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(file));

    const fs::path target = directory.path() / "target";
    const fs::path link = directory.path() / "link";
    std::ofstream(target) << "old";
    fs::create_symlink(target, link);
    // Writing through the link changes the target's content while the link itself stays a link.
    ASSERT_TRUE(write_file_atomically(link, writes("new")).has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents_of(target), "new");
    EXPECT_EQ(names_in(directory.path()), (std::vector<std::string>{"link", "out.npy", "target"}));
}

}  // namespace
