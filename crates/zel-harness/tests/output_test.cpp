#include "output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace zel_harness::detail {
namespace {

// A pipe set non-blocking by someone else, whose reader is slower than the writer: the writer
// finds it full again and again, and still delivers every byte in order.
TEST(FileDescriptorOutput, WaitsWhileANonBlockingPipeIsFull) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    std::string sent;
    for (int line = 0; sent.size() < (1u << 20); ++line) {
        sent += "line " + std::to_string(line) + "\n";
    }

    std::string received;
    std::thread reader([&] {
        char buffer[16384];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(got));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        FileDescriptorOutput out(ends[1]);
        EXPECT_FALSE(out.write(sent));
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(DescribeOsError, GivesTheSystemsWordsAndTheNumber) {
    for (const int error : {ENOSPC, EPIPE, EBADF}) {
        EXPECT_EQ(describe_os_error({error, std::system_category()}),
                  std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
    }
}

}  // namespace
}  // namespace zel_harness::detail
