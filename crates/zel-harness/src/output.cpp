#include "output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zel_harness::detail {

FileDescriptorOutput::~FileDescriptorOutput() {
    if (owned_) {
        ::close(fd_);
    }
}

std::unique_ptr<FileDescriptorOutput> FileDescriptorOutput::create_file(
    const std::filesystem::path& path, std::error_code& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // With a standard stream closed, the file would take its descriptor, and whatever is meant
    // for that stream (the report itself) would land in the file instead of failing.
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int above_standard = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int saved_errno = errno;
        ::close(fd);
        fd = above_standard;
        errno = saved_errno;
    }
    if (fd < 0) {
        error.assign(errno, std::system_category());
        return nullptr;
    }
    return std::unique_ptr<FileDescriptorOutput>(new FileDescriptorOutput(fd, true));
}

std::error_code FileDescriptorOutput::write(std::string_view bytes) {
    // Cases that print without capture go through stdio's buffer; flushing it first keeps what
    // they printed ahead of the report line that follows it.
    if (fd_ == STDOUT_FILENO) {
        std::fflush(stdout);
    }
    if (const int error = write_all(fd_, bytes)) {
        return {error, std::system_category()};
    }
    return {};
}

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // A descriptor set non-blocking (by whoever shares it) is full for now, not broken: wait
        // until it takes bytes again. An error of the descriptor shows on the next write.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
            if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
        }
        return errno;
    }
    return 0;
}

std::string describe_os_error(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace zel_harness::detail
