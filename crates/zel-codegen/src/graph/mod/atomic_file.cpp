#include "zel_codegen/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace zel_codegen {
namespace {

// An output stream's buffer over a file descriptor it does not own. The first failed write is
// kept, and fails the stream.
class DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

    // The errno of the first write that failed, or 0.
    int error() const noexcept { return error_; }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // Large writes (a tensor's elements) go to the file without a copy through the buffer.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (size <= epptr() - pptr()) {
            traits_type::copy(pptr(), data, static_cast<std::size_t>(size));
            pbump(static_cast<int>(size));
            return size;
        }
        if (!drain() || !write_all({data, static_cast<std::size_t>(size)})) {
            return 0;
        }
        return size;
    }

    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        const bool written = write_all({pbase(), static_cast<std::size_t>(pptr() - pbase())});
        setp(buffer_, buffer_ + sizeof buffer_);
        return written;
    }

    bool write_all(std::string_view bytes) {
        while (error_ == 0 && !bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(written));
            } else if (errno != EINTR) {
                error_ = errno;
            }
        }
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Writes through `write` to the open `fd`, which it closes, and says how that went.
std::error_code write_and_close(int fd, const std::function<void(std::ostream&)>& write,
                                bool to_disk) {
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    write(out);
    out.flush();
    if (buffer.error() != 0) {
        return {buffer.error(), std::system_category()};
    }
    if (!out) {
        // The writer failed the stream itself, with nothing the system reported.
        return std::make_error_code(std::errc::io_error);
    }
    if (to_disk && ::fsync(fd) != 0) {
        return last_error();
    }
    closer.fd = -1;
    return ::close(fd) != 0 ? last_error() : std::error_code();
}

// A descriptor above standard error: with a standard stream closed, a new file would take its
// number, and what the program meant for that stream would land in the file.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved_errno = errno;
    ::close(fd);
    errno = saved_errno;
    return moved;
}

// "DIR/.NAME.<16 random hex digits>", created here and now or not at all.
int create_temporary(const std::filesystem::path& path, std::filesystem::path& temporary) {
    // Short enough to stay within a name's 255 bytes with what is added.
    const std::string name = path.filename().string().substr(0, 200);
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::uint64_t random = 0;
        if (::getentropy(&random, sizeof random) != 0) {
            return -1;
        }
        std::string suffix(16, '0');
        for (char& digit : suffix) {
            digit = "0123456789abcdef"[random & 0xf];
            random >>= 4;
        }
        temporary = path.parent_path() / ("." + name + "." + suffix);
        const int fd = above_standard_streams(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

Expected<void, std::error_code> write_file_atomically(
    const std::filesystem::path& path, const std::function<void(std::ostream&)>& write) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode)) {
            return unexpected(std::make_error_code(std::errc::is_a_directory));
        }
        const int fd = above_standard_streams(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
        if (fd < 0) {
            return unexpected(last_error());
        }
        if (const std::error_code error = write_and_close(fd, write, false)) {
            return unexpected(error);
        }
        return {};
    }

    std::filesystem::path temporary;
    const int fd = create_temporary(path, temporary);
    if (fd < 0) {
        return unexpected(last_error());
    }
    // Removes the new file unless it was renamed into place, also when `write` throws.
    struct Remover {
        const std::filesystem::path* file;
        ~Remover() {
            if (file != nullptr) {
                ::unlink(file->c_str());
            }
        }
    } remover{&temporary};
    if (const std::error_code error = write_and_close(fd, write, true)) {
        return unexpected(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return unexpected(last_error());
    }
    remover.file = nullptr;
    return {};
}

}  // namespace zel_codegen
