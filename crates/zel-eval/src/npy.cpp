#include "zel_codegen/eval/npy.hpp"

#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "storage.hpp"
#include "tensor_access.hpp"

namespace zel_codegen::eval {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the .npy reader and writer copy little-endian elements as they are");

constexpr std::string_view magic = "\x93NUMPY";
// Magic, two version bytes and the header length: 2 bytes of it in version 1, 4 later.
constexpr std::size_t prefix_v1 = magic.size() + 2 + 2;
constexpr std::size_t prefix_v2 = magic.size() + 2 + 4;
// The header ends on a multiple of this, so that the elements are aligned.
constexpr std::size_t header_alignment = 64;

std::string shape_tuple(const graph::TensorShape& shape) {
    std::string text = "(";
    for (std::size_t axis = 0; axis < shape.rank(); ++axis) {
        text += (axis > 0 ? ", " : "") + std::to_string(shape.extents[axis]);
    }
    // A one-element tuple needs its comma.
    return text + (shape.rank() == 1 ? ",)" : ")");
}

void append_little_endian(std::string& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t byte = 0; byte < bytes; ++byte) {
        out += static_cast<char>((value >> (8 * byte)) & 0xff);
    }
}

std::uint64_t read_little_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t byte = bytes.size(); byte-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[byte]);
    }
    return value;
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

    Expected<Fields, std::string> parse() {
        Fields fields;
        if (!take('{')) {
            return fail("does not start with '{'");
        }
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
            if (!take(',') && !peek('}')) {
                return fail("has entries not separated by ','");
            }
        }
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
        if (text_.substr(position_, word.size()) != word) {
            return false;
        }
        position_ += word.size();
        return true;
    }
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
            const auto [end, error] = std::from_chars(first, last, extent);
            if (error != std::errc() || end == first) {
                return std::nullopt;
            }
            position_ += end - first;
            extents.push_back(extent);
            if (!take(',') && !peek(')')) {
                return std::nullopt;
            }
        }
        return extents;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

std::string npy_bytes(const Tensor& tensor) {
    std::string header =
        "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape_tuple(tensor.shape()) + ", }";
    // Padded with spaces and ended by a newline so that the elements start aligned.
    const bool long_header =
        prefix_v1 + header.size() + 1 > std::numeric_limits<std::uint16_t>::max();
    const std::size_t prefix = long_header ? prefix_v2 : prefix_v1;
    const std::size_t unpadded = prefix + header.size() + 1;
    header.append((header_alignment - unpadded % header_alignment) % header_alignment, ' ');
    header += '\n';

    std::string bytes(magic);
    bytes += static_cast<char>(long_header ? 2 : 1);
    bytes += '\0';
    append_little_endian(bytes, header.size(), long_header ? 4 : 2);
    bytes += header;
    const std::span<const float> values = tensor.values();
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
    return bytes;
}

Expected<Tensor, std::string> parse_npy(std::string_view bytes) {
    if (bytes.size() < prefix_v1 || bytes.substr(0, magic.size()) != magic) {
        return unexpected(std::string("not a .npy file: it does not start with \\x93NUMPY"));
    }
    const int major = static_cast<unsigned char>(bytes[magic.size()]);
    if (major < 1 || major > 3) {
        return unexpected("version " + std::to_string(major) + " of the .npy format is not read");
    }
    const std::size_t prefix = major == 1 ? prefix_v1 : prefix_v2;
    if (bytes.size() < prefix) {
        return unexpected(std::string("the file ends inside its header"));
    }
    const std::uint64_t header_length =
        read_little_endian(bytes.substr(magic.size() + 2, prefix - magic.size() - 2));
    if (header_length > bytes.size() - prefix) {
        return unexpected(std::string("the file ends inside its header"));
    }
    auto fields = HeaderParser(bytes.substr(prefix, header_length)).parse();
    if (!fields) {
        return unexpected(std::move(fields).error());
    }
    if (*fields->descr != "<f4") {
        return unexpected("the elements are '" + *fields->descr +
                          "'; only little-endian float32 ('<f4') is read");
    }
    if (*fields->fortran_order) {
        return unexpected(std::string("the elements are in Fortran order; only C order is read"));
    }
    graph::Extents extents;
    for (const std::uint64_t extent : *fields->shape) {
        if (extent > std::numeric_limits<std::uint32_t>::max()) {
            return unexpected("an extent of " + std::to_string(extent) +
                              " exceeds the largest a shape holds, 4294967295");
        }
        extents.push_back(static_cast<std::uint32_t>(extent));
    }
    graph::TensorShape shape(std::move(extents));
    const std::string_view data = bytes.substr(prefix + header_length);
    const std::optional<std::uint64_t> count = shape.checked_elements();
    if (!count || *count > data.size() / sizeof(float) || *count * sizeof(float) != data.size()) {
        return unexpected("the file holds " + std::to_string(data.size()) +
                          " bytes of elements; its shape " + shape_tuple(shape) + " needs " +
                          (count ? std::to_string(*count * sizeof(float)) : "more"));
    }
    auto elements = allocate_elements(*count, nullptr);
    if (!elements) {
        return unexpected(std::move(elements).error().message);
    }
    std::memcpy(elements->get(), data.data(), data.size());
    return detail::TensorAccess::owned(std::move(shape), std::move(*elements), *count);
}

Expected<void, std::string> write_npy(const std::filesystem::path& path, const Tensor& tensor) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = npy_bytes(tensor);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        return unexpected("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    return {};
}

Expected<Tensor, std::string> read_npy(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        return unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    auto tensor = parse_npy(bytes);
    if (!tensor) {
        return unexpected(path.string() + ": " + std::move(tensor).error());
    }
    return tensor;
}

}  // namespace zel_codegen::eval
