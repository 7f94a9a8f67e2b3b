#include "../src/backtrace.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zel_test_support/temp_dir.hpp"

namespace zel_harness::detail {
namespace {

namespace fs = std::filesystem;

// Local functions: only the executable's own symbol table names them. The empty asm after each
// call keeps the call from becoming a jump that would drop the frame.
[[gnu::noinline]] std::string backtrace_from_inner_frame(std::size_t skip_frames) {
    std::string trace = capture_backtrace(skip_frames);
    asm volatile("" ::: "memory");
    return trace;
}

[[gnu::noinline]] std::string backtrace_from_outer_frame(std::size_t skip_frames) {
    std::string trace = backtrace_from_inner_frame(skip_frames);
    asm volatile("" ::: "memory");
    return trace;
}

// Qualified names only: compilers differ in the tags they add between name and parameters.
constexpr std::string_view kInner =
    "zel_harness::detail::(anonymous namespace)::backtrace_from_inner_frame";
constexpr std::string_view kOuter =
    "zel_harness::detail::(anonymous namespace)::backtrace_from_outer_frame";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(CaptureBacktrace, NamesEachFrameInnermostFirst) {
    const std::vector<std::string> lines = lines_of(backtrace_from_outer_frame(0));
    ASSERT_GE(lines.size(), 3u);
    const std::string executable = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_TRUE(lines[0].starts_with("   0: " + std::string(kInner))) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("   1: " + std::string(kOuter))) << lines[1];
    // "at module+0xoffset" ends every line; the innermost frames are in the test executable.
    const std::string_view location = std::string_view(lines[0]).substr(lines[0].rfind(" at ") + 4);
    EXPECT_TRUE(location.starts_with(executable + "+0x")) << lines[0];
    EXPECT_EQ(location.find_first_not_of("0123456789abcdef", executable.size() + 3),
              std::string_view::npos)
        << lines[0];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string index = std::to_string(i) + ": ";
        index.insert(0, index.size() < 6 ? 6 - index.size() : 0, ' ');
        EXPECT_TRUE(lines[i].starts_with(index) && lines[i].find(" at ") != std::string::npos)
            << lines[i];
    }
}

TEST(CaptureBacktrace, SkipsTheRequestedFrames) {
    const std::vector<std::string> lines = lines_of(backtrace_from_outer_frame(1));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("   0: " + std::string(kOuter))) << lines[0];
}

TEST(CaptureBacktrace, NamesSharedLibraryFramesByTheirExportedSymbols) {
    // The main thread was started by the C library's exported entry.
    EXPECT_NE(backtrace_from_outer_frame(0).find("__libc_start_main at libc.so"),
              std::string::npos);
}

TEST(CaptureBacktrace, WorksFromConcurrentThreads) {
    std::vector<std::string> traces(4);
    std::vector<std::thread> threads;
    for (std::string& trace : traces) {
        threads.emplace_back([&trace] { trace = backtrace_from_outer_frame(0); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& trace : traces) {
        EXPECT_NE(trace.find(kInner), std::string::npos) << trace;
    }
}

using zel_test_support::TempDir;

template <typename T>
void append(std::string& bytes, const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
void write_at(std::string& bytes, std::size_t offset, const T& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

Elf64_Sym symbol(std::uint32_t name, unsigned type, std::uint16_t section, std::uint64_t value,
                 std::uint64_t size) {
    return {name, static_cast<unsigned char>(ELF64_ST_INFO(STB_GLOBAL, type)), 0, section, value,
            size};
}

// A small ELF64 file: header, string table, symbol table of `table_type`, and the section
// headers last (null, names, symbols). Functions "first" at 0x1000-0x103f and "second" at
// 0x1040-0x104f; a data object at 0x2000 and an undefined function at 0x3000 name nothing.
struct ElfFixture {
    static constexpr std::size_t kNamesSection = 1;
    static constexpr std::size_t kSymbolsSection = 2;
    static constexpr std::uint16_t kDefined = 1;  // any section index but SHN_UNDEF
    // "first" is the table's last name, so its NUL is the table's last byte.
    static constexpr std::string_view kNames{"\0second\0data\0undefined\0first\0", 29};

    explicit ElfFixture(std::uint32_t table_type) {
        const std::size_t names_at = sizeof(Elf64_Ehdr);
        symbols_at = (names_at + kNames.size() + 7) / 8 * 8;
        const std::vector<Elf64_Sym> symbols = {
            {},
            symbol(23, STT_FUNC, kDefined, 0x1000, 0x40),
            symbol(1, STT_FUNC, kDefined, 0x1040, 0x10),
            symbol(8, STT_OBJECT, kDefined, 0x2000, 0x8),
            symbol(13, STT_FUNC, SHN_UNDEF, 0x3000, 0x10),
        };
        sections_at = symbols_at + symbols.size() * sizeof(Elf64_Sym);

        Elf64_Ehdr header{};
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = EM_X86_64;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof(Elf64_Ehdr);
        header.e_shoff = sections_at;
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = 3;
        append(bytes, header);
        bytes += kNames;
        bytes.append(symbols_at - bytes.size(), '\0');
        for (const Elf64_Sym& s : symbols) {
            append(bytes, s);
        }
        append(bytes, Elf64_Shdr{});
        append(bytes, Elf64_Shdr{0, SHT_STRTAB, 0, 0, names_at, kNames.size(), 0, 0, 1, 0});
        append(bytes,
               Elf64_Shdr{0, table_type, 0, 0, symbols_at, symbols.size() * sizeof(Elf64_Sym),
                          kNamesSection, 1, 8, sizeof(Elf64_Sym)});
    }

    std::size_t section_field(std::size_t section, std::size_t field) const {
        return sections_at + section * sizeof(Elf64_Shdr) + field;
    }

    template <typename T>
    std::string patched(std::size_t offset, T value) const {
        std::string copy = bytes;
        write_at(copy, offset, value);
        return copy;
    }

    std::string bytes;
    std::size_t symbols_at = 0;
    std::size_t sections_at = 0;
};

class ElfFunctionNameTest : public ::testing::Test {
  protected:
    // A file of its own per call: tables are cached by path.
    std::optional<std::string> name_in(const std::string& bytes, std::uint64_t address) {
        const fs::path file = dir_.path() / std::to_string(files_++);
        std::ofstream(file, std::ios::binary) << bytes;
        return elf_function_name(file.string(), address);
    }

  private:
    TempDir dir_;
    int files_ = 0;
};

TEST_F(ElfFunctionNameTest, FindsTheFunctionCoveringAnAddress) {
    const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> lookups = {
        {0x0fff, std::nullopt}, {0x1000, "first"},      {0x103f, "first"}, {0x1040, "second"},
        {0x104f, "second"},     {0x1050, std::nullopt},  // past the last function's end
        {0x2000, std::nullopt},                          // data
        {0x3008, std::nullopt},                          // undefined
    };
    for (const std::uint32_t table_type : {SHT_SYMTAB, SHT_DYNSYM}) {
        const std::string bytes = ElfFixture(table_type).bytes;
        for (const auto& [address, expected] : lookups) {
            EXPECT_EQ(name_in(bytes, address), expected) << table_type << " " << address;
        }
    }
    EXPECT_EQ(
        elf_function_name((fs::temp_directory_path() / "zel-no-such-module").string(), 0x1000),
        std::nullopt);
}

TEST_F(ElfFunctionNameTest, ReadsNothingOutsideTheFile) {
    const ElfFixture elf(SHT_SYMTAB);
    const std::uint64_t huge = ~std::uint64_t{0} - 7;
    const std::size_t symbols = ElfFixture::kSymbolsSection;
    const std::size_t names = ElfFixture::kNamesSection;
    const std::vector<std::pair<std::string_view, std::string>> damaged = {
        {"empty", ""},
        {"header cut", elf.bytes.substr(0, sizeof(Elf64_Ehdr) - 1)},
        {"section headers cut", elf.bytes.substr(0, elf.bytes.size() - 1)},
        {"32-bit class", elf.patched(EI_CLASS, std::uint8_t{ELFCLASS32})},
        {"big-endian", elf.patched(EI_DATA, std::uint8_t{ELFDATA2MSB})},
        {"odd section header size",
         elf.patched(offsetof(Elf64_Ehdr, e_shentsize), std::uint16_t{32})},
        {"section headers far away", elf.patched(offsetof(Elf64_Ehdr, e_shoff), huge)},
        {"too many section headers",
         elf.patched(offsetof(Elf64_Ehdr, e_shnum), std::uint16_t{0xffff})},
        {"symbols far away",
         elf.patched(elf.section_field(symbols, offsetof(Elf64_Shdr, sh_offset)), huge)},
        {"symbols too long",
         elf.patched(elf.section_field(symbols, offsetof(Elf64_Shdr, sh_size)), huge)},
        {"odd symbol size",
         elf.patched(elf.section_field(symbols, offsetof(Elf64_Shdr, sh_entsize)),
                     std::uint64_t{16})},
        {"names in no section",
         elf.patched(elf.section_field(symbols, offsetof(Elf64_Shdr, sh_link)), std::uint32_t{3})},
        {"names in the symbol table",
         elf.patched(elf.section_field(symbols, offsetof(Elf64_Shdr, sh_link)),
                     std::uint32_t{symbols})},
        {"names far away",
         elf.patched(elf.section_field(names, offsetof(Elf64_Shdr, sh_offset)), huge)},
        {"names too long",
         elf.patched(elf.section_field(names, offsetof(Elf64_Shdr, sh_size)), huge)},
        {"name outside the names",
         elf.patched(elf.symbols_at + sizeof(Elf64_Sym) + offsetof(Elf64_Sym, st_name),
                     std::uint32_t{ElfFixture::kNames.size()})},
    };
    for (const auto& [name, bytes] : damaged) {
        EXPECT_EQ(name_in(bytes, 0x1000), std::nullopt) << name;
    }
    // A last name without its terminating NUL ends with the table.
    std::string unterminated = elf.bytes;
    unterminated[sizeof(Elf64_Ehdr) + ElfFixture::kNames.size() - 1] = 'X';
    EXPECT_EQ(name_in(unterminated, 0x1000), "firstX");
}

}  // namespace
}  // namespace zel_harness::detail
