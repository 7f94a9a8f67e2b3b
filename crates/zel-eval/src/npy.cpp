/*
 * Reads and writes tensors in the .npy format, as little-endian float32 in C order. Writing builds
 * a header with npy_header and appends the raw element bytes to a string, a stream, or a file
 * written through write_file_atomically. Reading goes through a ByteSource, either a memory buffer
 * or a file descriptor. read_from checks, in order, the magic and version, the header length, the
 * header dictionary parsed by HeaderParser, the element type, order and shape, and finally the
 * exact element byte count, refusing excess bytes. Only read_npy passes a wanted shape, which also
 * bounds the header's length before it is read.
 */
#include "zel_codegen/eval/npy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "storage.hpp"
#include "tensor_access.hpp"
#include "zel_codegen/atomic_file.hpp"

namespace zel_codegen::eval {

namespace {

// Elements are copied to and from float storage without swapping, so compilation stops on a
// big-endian host.
static_assert(std::endian::native == std::endian::little,
              "the .npy reader and writer copy little-endian elements as they are");

constexpr std::string_view magic = "\x93NUMPY";
// Magic, two version bytes and the header length: 2 bytes of it in version 1, 4 later.
constexpr std::size_t prefix_v1 = magic.size() + 2 + 2;
// Version 2.0 and later widen the length field to four bytes: 12 prefix bytes against 10 for
// version 1.
constexpr std::size_t prefix_v2 = magic.size() + 2 + 4;
// The header ends on a multiple of this, so that the elements are aligned.
constexpr std::size_t header_alignment = 64;

// The longest header read for a tensor of `rank` axes. The dictionary takes about 60 bytes and 12
// per axis with ten-digit extents; a writer may space it out and pad it, so the bound is generous,
// but it bounds what a file can make the reader hold before its shape is known.
std::uint64_t header_limit(std::size_t rank) {
    // 65536 bytes plus 32 per axis: a rank-4 shape allows 65664 header bytes.
    return (std::uint64_t{1} << 16) + 32 * std::uint64_t{rank};
}

std::string shape_tuple(const graph::TensorShape& shape) {
    std::string text = "(";
    for (std::size_t axis = 0; axis < shape.rank(); ++axis) {
        // Extents {2, 3} give "(2, 3)"; {5} gives "(5,)" after the return below; a rank-0 shape
        // gives "()".
        text += (axis > 0 ? ", " : "") + std::to_string(shape.extents[axis]);
    }
    // A one-element tuple needs its comma.
    return text + (shape.rank() == 1 ? ",)" : ")");
}

void append_little_endian(std::string& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t byte = 0; byte < bytes; ++byte) {
        // Least significant byte first: 0x0176 with two bytes appends 0x76, then 0x01.
        out += static_cast<char>((value >> (8 * byte)) & 0xff);
    }
}

std::uint64_t read_little_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    // Walks from the last byte back, so the first byte ends least significant, the inverse of
    // append_little_endian. Callers pass 2 or 4 bytes, so the shifts stay within 64 bits.
    for (std::size_t byte = bytes.size(); byte-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[byte]);
    }
    return value;
}

// Everything before the elements.
std::string npy_header(const graph::TensorShape& shape) {
    // The parser below accepts the trailing comma before the closing brace.
    std::string header =
        "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape_tuple(shape) + ", }";
    // Padded with spaces and ended by a newline so that the elements start aligned.
    const bool long_header =
        prefix_v1 + header.size() + 1 > std::numeric_limits<std::uint16_t>::max();
    // A header too long for version 1's 16-bit length field switches to version 2 and its 12-byte
    // prefix.
    const std::size_t prefix = long_header ? prefix_v2 : prefix_v1;
    const std::size_t unpadded = prefix + header.size() + 1;
    // Pads so that prefix, dictionary and newline total a multiple of 64. With a 10-byte prefix
    // and a 70-character dictionary, unpadded is 81, so 47 spaces are added for 128 in all. The
    // outer modulo adds none when already aligned.
    header.append((header_alignment - unpadded % header_alignment) % header_alignment, ' ');
    header += '\n';

    std::string bytes(magic);
    // Major version 1 or 2, then minor version 0.
    bytes += static_cast<char>(long_header ? 2 : 1);
    bytes += '\0';
    // The length covers the padded dictionary and its newline, not the prefix.
    append_little_endian(bytes, header.size(), long_header ? 4 : 2);
    return bytes + header;
}

// A reader of the header's Python dictionary literal: string keys, and values that are strings,
// True or False, or tuples of non-negative integers.
class HeaderParser {
  public:
    explicit HeaderParser(std::string_view text) : text_(text) {}

    struct Fields {
        std::optional<std::string> descr;
        std::optional<bool> fortran_order;
        std::optional<std::vector<std::uint64_t>> shape;
    };

    // Entries may come in any order, and a repeated key overwrites the earlier value. All three
    // keys must be present once the closing brace is reached.
    Expected<Fields, std::string> parse() {
        Fields fields;
        if (!take('{')) {
            return fail("does not start with '{'");
        }
        // Each pass takes one 'key': value entry. The loop ends on '}', so "{}" parses to no
        // fields and then fails the presence check.
        while (!take('}')) {
            std::optional<std::string> key = string();
            if (!key || !take(':')) {
                return fail("has an entry that is not 'key': value");
            }
            if (*key == "descr") {
                fields.descr = string();
                if (!fields.descr) {
                    return fail("has a 'descr' that is not a string");
                }
            } else if (*key == "fortran_order") {
                fields.fortran_order = boolean();
                if (!fields.fortran_order) {
                    return fail("has a 'fortran_order' that is not True or False");
                }
            } else if (*key == "shape") {
                fields.shape = tuple();
                if (!fields.shape) {
                    return fail("has a 'shape' that is not a tuple of extents");
                }
            } else {
                return fail("has an unknown key '" + *key + "'");
            }
            // A trailing comma is allowed, since after it the loop's take('}') ends the loop.
            if (!take(',') && !peek('}')) {
                return fail("has entries not separated by ','");
            }
        }
        // Whitespace after the brace, including the header's padding and newline, is skipped
        // before the text must end.
        skip_space();
        if (position_ != text_.size()) {
            return fail("has text after its closing '}'");
        }
        if (!fields.descr || !fields.fortran_order || !fields.shape) {
            return fail("lacks one of 'descr', 'fortran_order' and 'shape'");
        }
        return fields;
    }

  private:
    static Unexpected<std::string> fail(const std::string& what) {
        return unexpected("the header " + what);
    }

    void skip_space() {
        // std::isspace is given the byte as unsigned char, since a negative char is outside its
        // domain.
        while (position_ < text_.size() &&
               std::isspace(static_cast<unsigned char>(text_[position_]))) {
            ++position_;
        }
    }
    bool peek(char wanted) {
        skip_space();
        return position_ < text_.size() && text_[position_] == wanted;
    }
    bool take(char wanted) {
        if (!peek(wanted)) {
            return false;
        }
        ++position_;
        return true;
    }
    bool take_word(std::string_view word) {
        skip_space();
        // substr clamps at the text's end, so a word running past it simply fails to compare
        // equal.
        if (text_.substr(position_, word.size()) != word) {
            return false;
        }
        position_ += word.size();
        return true;
    }
    // Quotes are single or double. The value runs to the next quote of the same kind, and no
    // escapes are recognised.
    std::optional<std::string> string() {
        skip_space();
        if (position_ >= text_.size() || (text_[position_] != '\'' && text_[position_] != '"')) {
            return std::nullopt;
        }
        const char quote = text_[position_++];
        const std::size_t end = text_.find(quote, position_);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string value(text_.substr(position_, end - position_));
        position_ = end + 1;
        return value;
    }
    std::optional<bool> boolean() {
        // Only the word itself is matched, so "Truex" takes "True" and then fails the separator
        // check in parse.
        if (take_word("True")) {
            return true;
        }
        if (take_word("False")) {
            return false;
        }
        return std::nullopt;
    }
    std::optional<std::vector<std::uint64_t>> tuple() {
        if (!take('(')) {
            return std::nullopt;
        }
        std::vector<std::uint64_t> extents;
        while (!take(')')) {
            skip_space();
            std::uint64_t extent = 0;
            const char* first = text_.data() + position_;
            const char* last = text_.data() + text_.size();
            // from_chars takes only digits for an unsigned type, so a sign fails. A value past
            // 2^64-1 reports an error rather than wrapping.
            const auto [end, error] = std::from_chars(first, last, extent);
            if (error != std::errc() || end == first) {
                return std::nullopt;
            }
            position_ += end - first;
            extents.push_back(extent);
            // As in the dictionary, a comma before ')' is accepted, which lets "(5,)" parse to one
            // extent.
            if (!take(',') && !peek(')')) {
                return std::nullopt;
            }
        }
        return extents;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Where the reader takes its bytes from, front to back.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `into`: how many, 0 at the end only.
    virtual Expected<std::size_t, std::string> read(char* into, std::size_t size) = 0;
    // How many bytes are left, where that is known before they are read.
    virtual std::optional<std::uint64_t> remaining() const = 0;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

    Expected<std::size_t, std::string> read(char* into, std::size_t size) override {
        // A read at the end returns 0, which read_up_to treats as the end.
        const std::size_t taken = std::min(size, bytes_.size());
        std::memcpy(into, bytes_.data(), taken);
        bytes_.remove_prefix(taken);
        return taken;
    }
    // Always known for memory, so read_from checks the element bytes before allocating.
    std::optional<std::uint64_t> remaining() const override { return bytes_.size(); }

  private:
    std::string_view bytes_;
};

// A file read through its descriptor, whatever kind of file it is.
class FileSource final : public ByteSource {
  public:
    // Opens `path`; the refusal when it cannot.
    static Expected<FileSource, std::string> open(const std::filesystem::path& path) {
        // O_NOCTTY stops a terminal opened here from becoming the controlling terminal, and
        // O_CLOEXEC keeps the descriptor out of child processes.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            return unexpected(std::string("cannot open: ") + std::strerror(errno));
        }
        struct stat status {};
        std::optional<std::uint64_t> size;
        // Only regular files report a size. For pipes and devices it stays unknown, and the
        // element count is then checked by reading alone.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            size = static_cast<std::uint64_t>(status.st_size);
        }
        return FileSource(fd, size);
    }
    // The moved-from object gets -1, so its destructor does not close the descriptor now held
    // here.
    FileSource(FileSource&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), size_(other.size_), taken_(other.taken_) {}
    FileSource& operator=(FileSource&&) = delete;
    ~FileSource() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    Expected<std::size_t, std::string> read(char* into, std::size_t size) override {
        // A read interrupted by a signal is retried; any other error ends the read with strerror's
        // text.
        for (;;) {
            const ssize_t got = ::read(fd_, into, size);
            if (got >= 0) {
                taken_ += static_cast<std::uint64_t>(got);
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                return unexpected(std::string("cannot read: ") + std::strerror(errno));
            }
        }
    }
    // A regular file's size, as it was when opened; a file that grows after is caught by reading.
    std::optional<std::uint64_t> remaining() const override {
        if (!size_) {
            return std::nullopt;
        }
        // Clamped at 0, so a file read past its opened size reports nothing left rather than
        // wrapping.
        return *size_ > taken_ ? *size_ - taken_ : 0;
    }

  private:
    FileSource(int fd, std::optional<std::uint64_t> size) : fd_(fd), size_(size) {}

    int fd_;
    std::optional<std::uint64_t> size_;
    std::uint64_t taken_ = 0;
};

// Reads until `size` bytes are in `into` or the source ends: how many came.
Expected<std::size_t, std::string> read_up_to(ByteSource& source, char* into, std::size_t size) {
    std::size_t filled = 0;
    // A source may return fewer bytes than asked. This loops until the buffer is full, a 0 return
    // marks the end, or an error occurs.
    while (filled < size) {
        const auto got = source.read(into + filled, size - filled);
        if (!got) {
            return unexpected(got.error());
        }
        if (*got == 0) {
            break;
        }
        filled += *got;
    }
    return filled;
}

// `length` bytes of text, fewer when the source ends first; held in steps as they come, so that a
// length a file only declares takes no memory.
Expected<std::string, std::string> read_text(ByteSource& source, std::uint64_t length) {
    // Grows in 64 KiB steps, so a header claiming 4 GiB in a 100-byte file grows the string only
    // once and then shrinks it to the 100 bytes that came.
    constexpr std::uint64_t step = std::uint64_t{1} << 16;
    std::string text;
    while (text.size() < length) {
        const std::size_t before = text.size();
        const auto wanted = static_cast<std::size_t>(std::min(step, length - before));
        text.resize(before + wanted);
        const auto got = read_up_to(source, text.data() + before, wanted);
        if (!got) {
            return unexpected(got.error());
        }
        text.resize(before + *got);
        // A short read means the source ended; the caller compares the size against the length it
        // asked for.
        if (*got < wanted) {
            break;
        }
    }
    return text;
}

Unexpected<std::string> elements_refused(std::string_view held, std::uint64_t needed,
                                         const graph::TensorShape& shape) {
    return unexpected("the file holds " + std::string(held) + " bytes of elements; its shape " +
                      shape_tuple(shape) + " needs " + std::to_string(needed));
}

// The tensor the source holds from here to its end: its shape must be `wanted`, when given.
Expected<Tensor, std::string> read_from(ByteSource& source, const graph::TensorShape* wanted) {
    // Sized for the longer prefix, but only the version-1 part is read first, because the version
    // decides whether two more length bytes follow.
    char prefix[prefix_v2];
    const auto got = read_up_to(source, prefix, prefix_v1);
    if (!got) {
        return unexpected(got.error());
    }
    const std::string_view start(prefix, *got);
    // Checked before the prefix's size, so a short input that is not .npy is reported as such
    // rather than as a truncated header.
    if (!start.starts_with(magic)) {
        return unexpected(std::string("not a .npy file: it does not start with \\x93NUMPY"));
    }
    if (start.size() < prefix_v1) {
        return unexpected(std::string("the file ends inside its header"));
    }
    const int major = static_cast<unsigned char>(start[magic.size()]);
    const int minor = static_cast<unsigned char>(start[magic.size() + 1]);
    // Majors 2 and 3 both take the 4-byte length read next.
    if (major < 1 || major > 3 || minor != 0) {
        return unexpected("version " + std::to_string(major) + "." + std::to_string(minor) +
                          " of the .npy format is not read; only 1.0, 2.0 and 3.0 are");
    }
    std::size_t prefix_size = prefix_v1;
    if (major > 1) {
        const auto rest = read_up_to(source, prefix + prefix_v1, prefix_v2 - prefix_v1);
        if (!rest) {
            return unexpected(rest.error());
        }
        if (*rest < prefix_v2 - prefix_v1) {
            return unexpected(std::string("the file ends inside its header"));
        }
        prefix_size = prefix_v2;
    }
    // The bytes after magic and version: for version 1, bytes 0x76 0x00 give a 118-byte header.
    const std::uint64_t header_length = read_little_endian(
        std::string_view(prefix + magic.size() + 2, prefix_size - magic.size() - 2));
    // Only with a wanted shape is the length bounded before reading. parse_npy passes none, and
    // its bytes are already in memory.
    if (wanted != nullptr && header_length > header_limit(wanted->rank())) {
        return unexpected("the header is " + std::to_string(header_length) +
                          " bytes long; one for the shape wanted, " + shape_tuple(*wanted) +
                          ", takes at most " + std::to_string(header_limit(wanted->rank())));
    }
    const auto header = read_text(source, header_length);
    if (!header) {
        return unexpected(header.error());
    }
    // A short header means the input ended early.
    if (header->size() < header_length) {
        return unexpected(std::string("the file ends inside its header"));
    }
    auto fields = HeaderParser(*header).parse();
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    // Only float32 is accepted, matching the float storage that the elements are copied into
    // unchanged.
    if (*fields->descr != "<f4") {
        return unexpected("the elements are '" + *fields->descr +
                          "'; only little-endian float32 ('<f4') is read");
    }
    if (*fields->fortran_order) {
        return unexpected(std::string("the elements are in Fortran order; only C order is read"));
    }
    graph::Extents extents;
    for (const std::uint64_t extent : *fields->shape) {
        // Each extent is cast to 32 bits below, so larger ones are refused first.
        if (extent > std::numeric_limits<std::uint32_t>::max()) {
            return unexpected("an extent of " + std::to_string(extent) +
                              " exceeds the largest a shape holds, 4294967295");
        }
        extents.push_back(static_cast<std::uint32_t>(extent));
    }
    graph::TensorShape shape(std::move(extents));
    // A rank or extent mismatch is refused before any element memory is taken.
    if (wanted != nullptr && shape != *wanted) {
        return unexpected("the file holds shape " + shape_tuple(shape) +
                          ", not the shape wanted, " + shape_tuple(*wanted));
    }

    // The elements: exactly as many bytes as the shape needs, known to be there before memory is
    // taken for them where the file's size is known, and then nothing more.
    const auto count = element_count(shape);
    // element_count refuses shapes whose product overflows or exceeds addressable memory, so the
    // byte count below cannot overflow.
    if (!count) {
        return unexpected(count.error().message);
    }
    const std::uint64_t needed = *count * sizeof(float);
    // When the remaining size is known, too few and too many bytes are both refused before
    // allocating: shape (1000, 1000) needs 4000000 bytes, so a file with 100 left is refused here.
    if (const std::optional<std::uint64_t> left = source.remaining(); left && *left != needed) {
        return elements_refused(std::to_string(*left), needed, shape);
    }
    // No meter is given, so this storage is counted by no evaluation.
    auto elements = allocate_elements(*count, nullptr);
    if (!elements) {
        return unexpected(std::move(elements).error().message);
    }
    const auto filled = read_up_to(source, reinterpret_cast<char*>(elements->get()),
                                   static_cast<std::size_t>(needed));
    if (!filled) {
        return unexpected(filled.error());
    }
    if (*filled < needed) {
        return elements_refused(std::to_string(*filled), needed, shape);
    }
    // Reading one byte past the elements catches trailing data from sources of unknown size, and
    // from a regular file that grew after it was opened.
    char after = 0;
    const auto more = read_up_to(source, &after, 1);
    if (!more) {
        return unexpected(more.error());
    }
    if (*more != 0) {
        return elements_refused("more than " + std::to_string(needed), needed, shape);
    }
    return detail::TensorAccess::owned(std::move(shape), std::move(*elements), *count);
}

}  // namespace

// The whole file in memory: the header, then the elements' bytes in native little-endian order.
std::string npy_bytes(const Tensor& tensor) {
    std::string bytes = npy_header(tensor.shape());
    const std::span<const float> values = tensor.values();
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
    return bytes;
}

// Writes the same bytes as npy_bytes without first building them in one string.
void write_npy(std::ostream& out, const Tensor& tensor) {
    out << npy_header(tensor.shape());
    const std::span<const float> values = tensor.values();
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size_bytes()));
}

// No shape is wanted, so the header length is not bounded beforehand and any float32 C-order shape
// is accepted.
Expected<Tensor, std::string> parse_npy(std::string_view bytes) {
    MemorySource source(bytes);
    return read_from(source, nullptr);
}

// Failures reported by write_file_atomically come back prefixed with "cannot write: ".
Expected<void, std::string> write_npy(const std::filesystem::path& path, const Tensor& tensor) {
    const auto written =
        write_file_atomically(path, [&tensor](std::ostream& out) { write_npy(out, tensor); });
    if (!written) {
        return unexpected("cannot write: " + written.error().message());
    }
    return {};
}

Expected<Tensor, std::string> read_npy(const std::filesystem::path& path,
                                       const graph::TensorShape& wanted) {
    // Open failures, such as a missing file, come back with strerror's text.
    auto source = FileSource::open(path);
    if (!source) {
        return unexpected(std::move(source).error());
    }
    return read_from(*source, &wanted);
}

}  // namespace zel_codegen::eval
