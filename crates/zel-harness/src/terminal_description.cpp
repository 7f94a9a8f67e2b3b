#include "terminal_description.hpp"

#include <array>
#include <cstdint>

#include "terminal_capability.hpp"

namespace zel_harness::detail {
namespace {

// Positions of the string capabilities we need in the standard capability order.
constexpr std::size_t kExitAttributeMode = 39;  // sgr0
constexpr std::size_t kSetAForeground = 359;    // setaf
constexpr int kGreen = 2;
constexpr int kRed = 1;
constexpr int kYellow = 3;

constexpr std::uint16_t kMagic16BitNumbers = 0432;
constexpr std::uint16_t kMagic32BitNumbers = 01036;
constexpr std::size_t kHeaderSize = 12;

std::uint16_t read_u16(std::string_view bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

std::int16_t read_i16(std::string_view bytes, std::size_t offset) {
    return static_cast<std::int16_t>(read_u16(bytes, offset));
}

// The string capabilities of a compiled description. Offsets are checked when a capability
// is read, so a damaged entry we never look at does not reject the description.
class StringCapabilities {
  public:
    // Layout: header of six 16-bit little-endian fields (magic, names size, boolean count,
    // number count, string count, string table size), the names, one byte per boolean, a pad
    // byte to an even offset, the numbers, one 16-bit offset per string, the string table.
    static std::optional<StringCapabilities> parse(std::string_view compiled) {
        if (compiled.size() < kHeaderSize) {
            return std::nullopt;
        }
        const std::uint16_t magic = read_u16(compiled, 0);
        if (magic != kMagic16BitNumbers && magic != kMagic32BitNumbers) {
            return std::nullopt;
        }
        const std::size_t number_width = magic == kMagic16BitNumbers ? 2 : 4;
        std::array<std::size_t, 5> sizes{};
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::int16_t size = read_i16(compiled, 2 + 2 * i);
            if (size < 0) {
                return std::nullopt;
            }
            sizes[i] = static_cast<std::size_t>(size);
        }
        const auto [names, booleans, numbers, strings, table] = sizes;
        std::size_t offsets_start = kHeaderSize + names + booleans;
        offsets_start += offsets_start % 2 + numbers * number_width;
        const std::size_t table_start = offsets_start + 2 * strings;
        if (table_start + table > compiled.size()) {
            return std::nullopt;
        }
        return StringCapabilities(compiled.substr(offsets_start, 2 * strings),
                                  compiled.substr(table_start, table));
    }

    // The capability's text; nullopt when it is absent, cancelled or points outside the table.
    std::optional<std::string_view> get(std::size_t index) const {
        if (index >= offsets_.size() / 2) {
            return std::nullopt;
        }
        const std::int16_t offset = read_i16(offsets_, 2 * index);
        if (offset < 0 || static_cast<std::size_t>(offset) >= table_.size()) {
            return std::nullopt;
        }
        const std::string_view rest = table_.substr(static_cast<std::size_t>(offset));
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        return rest.substr(0, end);
    }

  private:
    StringCapabilities(std::string_view offsets, std::string_view table)
        : offsets_(offsets), table_(table) {}

    std::string_view offsets_;
    std::string_view table_;
};

}  // namespace

std::optional<TerminalColours> parse_terminal_colours(std::string_view compiled) {
    const std::optional<StringCapabilities> capabilities = StringCapabilities::parse(compiled);
    if (!capabilities) {
        return std::nullopt;
    }
    const std::optional<std::string_view> set_foreground = capabilities->get(kSetAForeground);
    const std::optional<std::string_view> reset = capabilities->get(kExitAttributeMode);
    if (!set_foreground || !reset) {
        return std::nullopt;
    }
    const auto foreground = [&](int colour) {
        const std::array<int, 1> parameters{colour};
        return expand_capability(*set_foreground, parameters);
    };
    std::optional<std::string> green = foreground(kGreen);
    std::optional<std::string> red = foreground(kRed);
    std::optional<std::string> yellow = foreground(kYellow);
    std::optional<std::string> plain = expand_capability(*reset, {});
    if (!green || !red || !yellow || !plain) {
        return std::nullopt;
    }
    return TerminalColours{std::move(*green), std::move(*red), std::move(*yellow),
                           std::move(*plain)};
}

}  // namespace zel_harness::detail
