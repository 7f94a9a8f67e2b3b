#include "backtrace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zel_harness::detail {
namespace {

constexpr std::size_t kMaxFrames = 128;

// Function symbols of one ELF64 file, by address as the file states it. Every offset and size
// read from the file is checked against the file's size before it is used.
class ElfFunctionTable {
  public:
    explicit ElfFunctionTable(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            load(fd, static_cast<std::uint64_t>(info.st_size));
        }
        ::close(fd);
    }

    std::optional<std::string> name_at(std::uint64_t address) const {
        // The last function starting at or below the address, if it extends over it.
        auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                                   [](std::uint64_t a, const Function& f) { return a < f.start; });
        if (it == functions_.begin()) {
            return std::nullopt;
        }
        --it;
        if (address - it->start >= it->size) {
            return std::nullopt;
        }
        return std::string(names_.c_str() + it->name);
    }

  private:
    struct Function {
        std::uint64_t start;
        std::uint64_t size;
        std::uint32_t name;  // offset into names_
    };

    // `count` items of `T` at `offset`, or nothing when they would reach past the file's end.
    template <typename T>
    static std::vector<T> read_array(int fd, std::uint64_t file_size, std::uint64_t offset,
                                     std::uint64_t count) {
        if (offset > file_size || count > (file_size - offset) / sizeof(T)) {
            return {};
        }
        std::vector<T> items(count);
        const std::size_t bytes = count * sizeof(T);
        if (::pread(fd, items.data(), bytes, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(bytes)) {
            return {};
        }
        return items;
    }

    void load(int fd, std::uint64_t file_size) {
        const std::vector<Elf64_Ehdr> header = read_array<Elf64_Ehdr>(fd, file_size, 0, 1);
        if (header.empty() || std::memcmp(header[0].e_ident, ELFMAG, SELFMAG) != 0 ||
            header[0].e_ident[EI_CLASS] != ELFCLASS64 ||
            header[0].e_ident[EI_DATA] != ELFDATA2LSB ||
            header[0].e_shentsize != sizeof(Elf64_Shdr)) {
            return;
        }
        const std::vector<Elf64_Shdr> sections =
            read_array<Elf64_Shdr>(fd, file_size, header[0].e_shoff, header[0].e_shnum);
        // Executables that are not linked to export their symbols keep most names in .symtab
        // only; .dynsym is what a stripped file has left.
        const auto find_table = [&](std::uint32_t type) {
            return std::find_if(sections.begin(), sections.end(),
                                [&](const Elf64_Shdr& s) { return s.sh_type == type; });
        };
        auto table = find_table(SHT_SYMTAB);
        if (table == sections.end()) {
            table = find_table(SHT_DYNSYM);
        }
        if (table == sections.end() || table->sh_entsize != sizeof(Elf64_Sym) ||
            table->sh_link >= sections.size() || sections[table->sh_link].sh_type != SHT_STRTAB) {
            return;
        }
        const Elf64_Shdr& strings = sections[table->sh_link];
        const std::vector<char> names =
            read_array<char>(fd, file_size, strings.sh_offset, strings.sh_size);
        const std::vector<Elf64_Sym> symbols = read_array<Elf64_Sym>(
            fd, file_size, table->sh_offset, table->sh_size / sizeof(Elf64_Sym));
        if (names.empty() || names.size() > UINT32_MAX) {
            return;
        }
        for (const Elf64_Sym& symbol : symbols) {
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            if ((type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF &&
                symbol.st_size > 0 && symbol.st_name < names.size()) {
                functions_.push_back({symbol.st_value, symbol.st_size, symbol.st_name});
            }
        }
        std::sort(functions_.begin(), functions_.end(),
                  [](const Function& a, const Function& b) { return a.start < b.start; });
        // A final NUL keeps every name inside the table even when the file's last one is not
        // terminated.
        names_.assign(names.begin(), names.end());
        names_ += '\0';
    }

    std::vector<Function> functions_;
    std::string names_;
};

std::string demangle(const std::string& name) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled != nullptr ? std::string(demangled.get()) : name;
}

std::string base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "name at module+0xoffset" for a code address; the offset is the address the module's own
// symbol table and debug information use.
std::string describe(std::uintptr_t address) {
    Dl_info info{};
    link_map* module = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&module),
                  RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%" PRIxPTR, address);
        return "<unknown> at " + std::string(text);
    }
    const std::uintptr_t offset = address - module->l_addr;
    // The main executable has an empty name in the link map.
    const std::string path = *module->l_name != '\0' ? module->l_name : "/proc/self/exe";
    std::optional<std::string> name;
    if (info.dli_sname != nullptr) {
        name = info.dli_sname;
    } else {
        name = elf_function_name(path, offset);
    }
    char text[32];
    std::snprintf(text, sizeof text, "+0x%" PRIxPTR, offset);
    const std::string module_name =
        base_name(info.dli_fname != nullptr && *info.dli_fname != '\0' ? info.dli_fname : path);
    return (name ? demangle(*name) : "<unknown>") + " at " + module_name + text;
}

struct UnwindState {
    std::size_t skip;
    std::vector<std::uintptr_t> addresses;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* argument) {
    UnwindState& state = *static_cast<UnwindState*>(argument);
    int before_instruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    if (state.skip > 0) {
        --state.skip;
        return _URC_NO_REASON;
    }
    // A return address points after the call, possibly into the next function; the call
    // itself is one byte earlier. Frames interrupted by a signal point at their instruction.
    state.addresses.push_back(before_instruction != 0 ? ip : ip - 1);
    return state.addresses.size() < kMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

std::optional<std::string> elf_function_name(const std::string& module, std::uint64_t address) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<const ElfFunctionTable>> tables;
    const std::lock_guard lock(mutex);
    std::unique_ptr<const ElfFunctionTable>& table = tables[module];
    if (table == nullptr) {
        table = std::make_unique<const ElfFunctionTable>(module);
    }
    return table->name_at(address);
}

[[gnu::noinline]] std::string capture_backtrace(std::size_t skip_frames) {
    // The unwinder starts at this function's own frame.
    UnwindState state{skip_frames + 1, {}};
    _Unwind_Backtrace(collect_frame, &state);
    std::string trace;
    for (std::size_t i = 0; i < state.addresses.size(); ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "%4zu: ", i);
        trace += index + describe(state.addresses[i]) + '\n';
    }
    return trace;
}

}  // namespace zel_harness::detail
