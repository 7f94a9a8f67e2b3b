/*
 * Tests the terminfo reading behind coloured output. compile_description builds compiled
 * descriptions in memory, so parse_terminal_colours can be fed both number formats, every
 * truncation and targeted damage. load_terminal_colours is run against real descriptions and
 * temporary trees to check search order, both subdirectory layouts and refused names.
 * terminal_description_dirs is checked for the order it builds from the environment.
 * expand_capability, which interprets parameterised capability strings, is driven through its
 * operators and its rejections. Green, red and yellow come from setaf with parameters 2, 1 and 3,
 * and reset comes from sgr0.
 */
#include "../src/terminal_colours.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "../src/terminal_capability.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness::detail {
namespace {

namespace fs = std::filesystem;

// Positions of sgr0 and setaf in the string-offset array that compile_description writes.
constexpr std::size_t kSgr0 = 39;
constexpr std::size_t kSetaf = 359;
// Expands to "\x1b[3Nm" for 0 to 7, "\x1b[9(N-8)m" for 8 to 15 and "\x1b[38;5;Nm" above that. The
// ExpandCapability rows with 2, 10 and 100 show this.
constexpr std::string_view kXtermSetaf =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
// compile_description writes numbers 2 bytes wide for kMagic16 and 4 bytes wide for kMagic32. The
// "unknown magic" case shows that 0433 is refused.
constexpr std::uint16_t kMagic16 = 0432;
constexpr std::uint16_t kMagic32 = 01036;

// Writes the value in two bytes, low byte first. A negative value keeps its low 16 bits, so -1,
// used for absent strings, becomes 0xff 0xff.
void put_u16(std::string& out, int value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

// A compiled description with the given string capabilities. The names and booleans have an
// odd total length, so the reader must skip the pad byte before the numbers.
std::string compile_description(std::uint16_t magic,
                                const std::map<std::size_t, std::string>& strings) {
    // The names take 22 bytes with the NUL, plus 3 booleans. After the 12-byte header that makes
    // 37, an odd total, so one pad byte follows.
    const std::string names = std::string("fixture|test terminal") + '\0';
    const std::string booleans(3, '\1');
    const std::size_t number_count = 3;
    // The offset array runs up to the highest index used. With setaf present it has 360 entries,
    // nearly all -1, and an empty map gives no strings at all.
    const std::size_t string_count = strings.empty() ? 0 : strings.rbegin()->first + 1;
    std::string table;
    std::vector<int> offsets(string_count, -1);
    for (const auto& [index, text] : strings) {
        // Offsets count from the start of the table, and each string ends with a NUL.
        offsets[index] = static_cast<int>(table.size());
        table += text;
        table += '\0';
    }
    std::string out;
    // The header is six 16-bit fields: the magic, the sizes of names and booleans, the counts of
    // numbers and strings, and the table size.
    for (const std::size_t field : {std::size_t{magic}, names.size(), booleans.size(), number_count,
                                    string_count, table.size()}) {
        put_u16(out, static_cast<int>(field));
    }
    out += names + booleans;
    if (out.size() % 2 != 0) {
        out += '\0';
    }
    // The number values are filler; only their width, which the magic sets, affects the layout.
    out.append(number_count * (magic == kMagic16 ? 2 : 4), '\x50');
    for (const int offset : offsets) {
        put_u16(out, offset);
    }
    // The table ends the file, which the damage cases rely on to find setaf's offset.
    return out + table;
}

std::string xterm_like(std::uint16_t magic) {
    return compile_description(magic,
                               {{kSgr0, "\x1b(B\x1b[m"}, {kSetaf, std::string(kXtermSetaf)}});
}

// What xterm_like yields: setaf expanded with 2, 1 and 3, and sgr0 as reset.
const TerminalColours kXtermColours{"\x1b[32m", "\x1b[31m", "\x1b[33m", "\x1b(B\x1b[m"};

// ASSERT returns from this helper only, so a missing result is reported once and the empty
// optional is never dereferenced.
void expect_colours(const std::optional<TerminalColours>& actual, const TerminalColours& expected) {
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(actual->green, expected.green);
    EXPECT_EQ(actual->red, expected.red);
    EXPECT_EQ(actual->yellow, expected.yellow);
    EXPECT_EQ(actual->reset, expected.reset);
}

using zel_test_support::TempDir;

TEST(ParseTerminalColours, ReadsBothNumberFormats) {
    for (const std::uint16_t magic : {kMagic16, kMagic32}) {
        SCOPED_TRACE(magic);
        expect_colours(parse_terminal_colours(xterm_like(magic)), kXtermColours);
    }
}

// Every strict prefix, from empty up to one byte short, must be refused.
TEST(ParseTerminalColours, RejectsEveryTruncation) {
    const std::string whole = xterm_like(kMagic32);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(parse_terminal_colours(std::string_view(whole).substr(0, size))) << size;
    }
}

TEST(ParseTerminalColours, RejectsDamagedOrIncompleteDescriptions) {
    const std::string good = xterm_like(kMagic16);
    // Byte positions of the fifth and sixth header fields, the string count and the table size.
    const std::size_t string_count_at = 8;
    const std::size_t table_size_at = 10;
    const auto patched = [&](std::size_t at, int value) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(value & 0xff);
        bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
        return bytes;
    };
    // The offset of setaf sits right before the string table, which ends the file.
    const std::size_t table_size = std::size_t(static_cast<unsigned char>(good[table_size_at])) |
                                   std::size_t(static_cast<unsigned char>(good[table_size_at + 1]))
                                       << 8;
    // setaf has the highest index written, so its offset is the last entry and its two bytes sit
    // just before the table.
    const std::size_t setaf_offset_at = good.size() - table_size - 2;
    std::string unterminated = good;
    // Replacing the final NUL leaves setaf's text running to the end of the file.
    unterminated.back() = 'm';

    // -1 marks an absent string, so -7 and -2 test other negative values. A string count of kSetaf
    // (359) leaves setaf's index one past the array. A description lacking sgr0, or with a setaf
    // that does not expand, is refused as a whole rather than used in part.
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"unknown magic", patched(0, 0433)},
        {"negative string count", patched(string_count_at, -3)},
        {"table larger than the file", patched(table_size_at, int(table_size + 1))},
        {"setaf offset past the table", patched(setaf_offset_at, int(table_size))},
        {"setaf offset negative but not absent", patched(setaf_offset_at, -7)},
        {"setaf cancelled", patched(setaf_offset_at, -2)},
        {"setaf without its terminating NUL", unterminated},
        {"string count short of setaf", patched(string_count_at, int(kSetaf))},
        {"no sgr0", compile_description(kMagic16, {{kSetaf, std::string(kXtermSetaf)}})},
        {"setaf malformed",
         compile_description(kMagic16, {{kSgr0, "\x1b[m"}, {kSetaf, "\x1b[%p1%z"}})},
        {"garbage", std::string(64, '\xff')},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(parse_terminal_colours(bytes)) << name;
    }
}

// Descriptions as the host's tic compiles them, from copies of real ones in the tree.
TEST(LoadTerminalColours, ReadsRealDescriptions) {
    // Only the directory named by ZEL_HARNESS_TERMINFO is searched.
    const std::vector<fs::path> dirs = {ZEL_HARNESS_TERMINFO};
    // screen and linux share this reset, which differs from xterm's.
    const TerminalColours basic{"\x1b[32m", "\x1b[31m", "\x1b[33m", "\x1b[m\x0f"};
    const std::vector<std::pair<std::string_view, TerminalColours>> cases = {
        {"xterm-256color", kXtermColours},
        {"xterm", kXtermColours},
        {"screen", basic},
        {"linux", basic},
    };
    for (const auto& [term, colours] : cases) {
        SCOPED_TRACE(term);
        expect_colours(load_terminal_colours(term, dirs), colours);
    }
    // vt100 has no colours at all.
    EXPECT_FALSE(load_terminal_colours("vt100", dirs));
}

TEST(LoadTerminalColours, SearchesDirectoriesInOrderInBothLayouts) {
    TempDir root;
    const std::string other = compile_description(kMagic16, {{kSgr0, "R"}, {kSetaf, "%p1%d"}});
    // zt exists in both first and second. Its colours, "2", "1", "3" and "R", come from the copy
    // in first, so earlier directories win. zl is found only under second/z and zh only under
    // third/7a, so both subdirectory layouts are read. The missing directory is passed over rather
    // than ending the search.
    root.write("first/7a/zt", other);
    root.write("second/z/zt", xterm_like(kMagic16));
    root.write("second/z/zl", xterm_like(kMagic16));
    root.write("third/7a/zh", xterm_like(kMagic32));
    const std::vector<fs::path> dirs = {root.path() / "first", root.path() / "missing",
                                        root.path() / "second", root.path() / "third"};

    expect_colours(load_terminal_colours("zt", dirs), {"2", "1", "3", "R"});
    expect_colours(load_terminal_colours("zl", dirs), kXtermColours);
    expect_colours(load_terminal_colours("zh", dirs), kXtermColours);
    EXPECT_FALSE(load_terminal_colours("zz", dirs));
}

TEST(LoadTerminalColours, RefusesNamesThatCouldLeaveTheDirectories) {
    TempDir root;
    // outside is a valid description in root, which lies outside the only search directory.
    const fs::path outside = root.write("x", xterm_like(kMagic16));
    root.write("terminfo/x/x", xterm_like(kMagic16));
    const std::vector<fs::path> dirs = {root.path() / "terminfo"};
    // Shows the description under terminfo can be reached, so the refusals below come from checks
    // on the name and not from a missing file.
    ASSERT_TRUE(load_terminal_colours("x", dirs));

    // Each would reach a description if it were used as part of a path.
    const std::string with_nul("x\0/../../x", 10);
    for (const std::string_view term :
         {std::string_view("../x"), std::string_view(outside.native()), std::string_view(with_nul),
          std::string_view("."), std::string_view(".."), std::string_view("")}) {
        EXPECT_FALSE(load_terminal_colours(term, dirs)) << term;
    }
}

TEST(TerminalDescriptionDirs, FollowEnvironmentThenSystemDirectories) {
    const std::map<std::string, std::string, std::less<>> environment = {
        {"TERMINFO", "/own"}, {"HOME", "/home/me"}, {"TERMINFO_DIRS", "/a::/b"}};
    // The order is TERMINFO, then .terminfo under HOME, then each TERMINFO_DIRS entry with empty
    // ones dropped ("/a::/b" gives /a and /b), then three fixed system directories. The lookup is
    // passed in as a function, so only this map is read.
    const std::vector<fs::path> dirs =
        terminal_description_dirs([&](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found != environment.end() ? std::optional(found->second) : std::nullopt;
        });

    const std::vector<fs::path> expected = {
        "/own",          "/home/me/.terminfo", "/a", "/b", "/etc/terminfo",
        "/lib/terminfo", "/usr/share/terminfo"};
    EXPECT_EQ(dirs, expected);
}

struct Expansion {
    std::string_view capability;
    std::vector<int> parameters;
    std::string_view expected;
};

TEST(ExpandCapability, InterpretsTheParameterLanguage) {
    // %p9 with two parameters reads 0, so "%p9%d%p2%d" gives "02". %i adds one to the first two
    // parameters, so 4 and 9 print as 5 and 10. %Pa and %PZ store values; %gZ%ga then push 2 and
    // 1, so the two pops print "12". In the wrapping rows, INT_MAX plus 1 gives INT_MIN, INT_MIN
    // divided by -1 stays INT_MIN, its remainder is 0, and division by zero gives 0. In the printf
    // row, 10 prints as 12 under %o and as 0xa under %#x.
    const std::vector<Expansion> cases = {
        {kXtermSetaf, {2}, "\x1b[32m"},
        {kXtermSetaf, {10}, "\x1b[92m"},
        {kXtermSetaf, {100}, "\x1b[38;5;100m"},
        {"\x1b[3%p1%dm", {1}, "\x1b[31m"},
        {"100%% %p1%d", {-5}, "100% -5"},
        {"%p1%c%'b'%c", {'A'}, "Ab"},
        {"%p9%d%p2%d", {1, 2}, "02"},
        {"%d", {}, "0"},  // an empty stack reads as 0
        // Arithmetic and comparison: the left operand is pushed first.
        {"%{10}%{3}%-%d %{6}%{3}%*%d %{7}%{2}%/%d %{7}%{2}%m%d", {}, "7 18 3 1"},
        {"%{12}%{10}%&%d %{12}%{3}%|%d %{12}%{10}%^%d", {}, "8 15 6"},
        {"%{1}%{2}%<%d%{1}%{2}%>%d%{2}%{2}%=%d", {}, "101"},
        {"%{1}%{0}%A%d%{1}%{0}%O%d%{0}%!%d%{0}%~%d", {}, "011-1"},
        // Wrapping and division edge cases never trap.
        {"%{2147483647}%{1}%+%d", {}, "-2147483648"},
        {"%{2147483648}%{0}%~%/%d %{2147483648}%{0}%~%m%d %{5}%{0}%/%d", {}, "-2147483648 0 0"},
        {"\x1b[%i%p1%d;%p2%dH", {4, 9}, "\x1b[5;10H"},
        {"%p1%Pa%p2%PZ%gZ%ga%d%d", {1, 2}, "12"},
        // Conditionals with else-if chains and nesting.
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {1}, "one"},
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {2}, "two"},
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {3}, "other"},
        {"%?%p1%t%?%p2%tA%eB%;%eC%;.", {1, 0}, "B."},
        {"%?%p1%t%?%p2%tA%eB%;%eC%;.", {0, 1}, "C."},
        {"%?%p1%t%'%'%c%{9}%d%e%'e'%c%;", {0}, "e"},
        // printf-style fields.
        {"[%p1%3d][%p1%:-3d][%p1%.3d][%p1%02x][%p1%X][%p1%#x][%p1%o][%p1%s]",
         {10},
         "[ 10][10 ][010][0a][A][0xa][12][10]"},
        // Padding delays are dropped; other dollar signs stay.
        {"\x1b[m$<2>x$<5.5*/>$<y>", {}, "\x1b[mx$<y>"},
    };
    for (const auto& [capability, parameters, expected] : cases) {
        EXPECT_EQ(expand_capability(capability, parameters), std::optional<std::string>(expected))
            << capability;
    }
}

TEST(ExpandCapability, RejectsMalformedStrings) {
    // Ten parameters is one too many. The strings below cover unterminated escapes, %p0, a digit
    // as a variable name, unknown operators, a missing conversion letter, and widths or precisions
    // that are refused.
    const std::array<int, 10> too_many{};
    EXPECT_FALSE(expand_capability("x", too_many));
    for (const std::string_view capability : {"%", "%p", "%p0", "%pa", "%P1", "%g", "%{12", "%{}",
                                              "%'a", "%z", "%l", "%:-q", "%99d", "%.99d", "%3"}) {
        EXPECT_FALSE(expand_capability(capability, {})) << capability;
    }
}

}  // namespace
}  // namespace zel_harness::detail
