#include "backtrace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <unwind.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#if ZEL_HARNESS_LIBDW
#include <elfutils/libdwfl.h>
#endif

namespace zel_harness::detail {
namespace {

constexpr std::size_t kMaxFrames = 128;

// The function and the source line of a code address.
struct CodePlace {
    std::optional<std::string> function;  // the raw (mangled) name
    std::optional<std::string> line;      // "file:line"
};

#if ZEL_HARNESS_LIBDW

// libdw, opened at run time so that the runner works where the system lacks it, and one session
// over the modules of this process. libdw's sessions are not safe to share between threads: every
// use holds the lock. Separate debug information is looked up on this machine only, by build ID:
// libdw's standard lookup falls back to a debuginfod client, which loads an HTTP stack into the
// process and may download from the servers the environment names, for a failed check's backtrace.
class DebugInfo {
  public:
    // The process's one instance; null when libdw cannot be loaded.
    static DebugInfo* get() {
        static DebugInfo* const instance = [] {
            auto info = std::unique_ptr<DebugInfo>(new DebugInfo());
            return info->session_ != nullptr ? info.release() : nullptr;
        }();
        return instance;
    }

    CodePlace place_of(std::uintptr_t address) {
        const std::lock_guard lock(mutex_);
        Dwfl_Module* module = addrmodule_(session_, address);
        if (module == nullptr) {
            // Loaded since the modules were last reported.
            report_modules();
            module = addrmodule_(session_, address);
        }
        CodePlace place;
        if (module == nullptr) {
            return place;
        }
        if (const char* name = addrname_(module, address)) {
            // Without the version of a versioned symbol: "__libc_start_main@@GLIBC_2.34".
            place.function = std::string(name, std::strcspn(name, "@"));
        }
        if (Dwfl_Line* line = getsrc_(module, address)) {
            int number = 0;
            if (const char* file = lineinfo_(line, nullptr, &number, nullptr, nullptr, nullptr)) {
                place.line = std::string(file) + ":" + std::to_string(number);
            }
        } else {
            place.line = line_from_units(module, address);
        }
        return place;
    }

  private:
    // The line of `address` found by its compilation unit's own address ranges, for code whose
    // debug information has no .debug_aranges (clang's by default), where libdw's lookup fails.
    std::optional<std::string> line_from_units(Dwfl_Module* module, std::uintptr_t address) {
        Dwarf_Addr bias = 0;
        for (Dwarf_Die* unit = nullptr; (unit = nextcu_(module, unit, &bias)) != nullptr;) {
            if (haspc_(unit, address - bias) <= 0) {
                continue;
            }
            Dwarf_Line* line = getsrc_die_(unit, address - bias);
            int number = 0;
            const char* file = line != nullptr ? linesrc_(line, nullptr, nullptr) : nullptr;
            if (file == nullptr || lineno_(line, &number) != 0) {
                return std::nullopt;
            }
            return std::string(file) + ":" + std::to_string(number);
        }
        return std::nullopt;
    }

    template <class Function>
    bool find(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(::dlsym(library_, name));
        return function != nullptr;
    }

    DebugInfo() {
        library_ = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            return;
        }
        decltype(&dwfl_begin) begin = nullptr;
        if (!find(begin, "dwfl_begin") || !find(report_begin_, "dwfl_report_begin") ||
            !find(proc_report_, "dwfl_linux_proc_report") ||
            !find(report_end_, "dwfl_report_end") || !find(addrmodule_, "dwfl_addrmodule") ||
            !find(addrname_, "dwfl_module_addrname") || !find(getsrc_, "dwfl_module_getsrc") ||
            !find(lineinfo_, "dwfl_lineinfo") || !find(nextcu_, "dwfl_module_nextcu") ||
            !find(haspc_, "dwarf_haspc") || !find(getsrc_die_, "dwarf_getsrc_die") ||
            !find(linesrc_, "dwarf_linesrc") || !find(lineno_, "dwarf_lineno") ||
            !find(callbacks_.find_elf, "dwfl_linux_proc_find_elf") ||
            !find(callbacks_.find_debuginfo, "dwfl_build_id_find_debuginfo")) {
            return;
        }
        session_ = begin(&callbacks_);
        if (session_ != nullptr) {
            report_modules();
        }
    }

    void report_modules() {
        report_begin_(session_);
        proc_report_(session_, ::getpid());
        report_end_(session_, nullptr, nullptr);
    }

    void* library_ = nullptr;
    Dwfl_Callbacks callbacks_{};
    Dwfl* session_ = nullptr;  // never ended: backtraces may be asked for until the process ends
    decltype(&dwfl_report_begin) report_begin_ = nullptr;
    decltype(&dwfl_linux_proc_report) proc_report_ = nullptr;
    decltype(&dwfl_report_end) report_end_ = nullptr;
    decltype(&dwfl_addrmodule) addrmodule_ = nullptr;
    decltype(&dwfl_module_addrname) addrname_ = nullptr;
    decltype(&dwfl_module_getsrc) getsrc_ = nullptr;
    decltype(&dwfl_lineinfo) lineinfo_ = nullptr;
    decltype(&dwfl_module_nextcu) nextcu_ = nullptr;
    decltype(&dwarf_haspc) haspc_ = nullptr;
    decltype(&dwarf_getsrc_die) getsrc_die_ = nullptr;
    decltype(&dwarf_linesrc) linesrc_ = nullptr;
    decltype(&dwarf_lineno) lineno_ = nullptr;
    std::mutex mutex_;
};

std::optional<CodePlace> debug_place_of(std::uintptr_t address) {
    DebugInfo* info = DebugInfo::get();
    return info != nullptr ? std::optional(info->place_of(address)) : std::nullopt;
}

#else

std::optional<CodePlace> debug_place_of(std::uintptr_t) {
    return std::nullopt;
}

#endif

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

std::string hexadecimal(std::uintptr_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, number);
    return text;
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

std::string describe_frame(std::uintptr_t address, bool debug_info) {
    Dl_info info{};
    link_map* module = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&module),
                  RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        return "<unknown> at " + hexadecimal(address);
    }
    CodePlace place = debug_info ? debug_place_of(address).value_or(CodePlace{}) : CodePlace{};
    if (!place.function && info.dli_sname != nullptr) {
        place.function = info.dli_sname;
    }
    // The main executable has an empty name in the link map; the offset is the address that the
    // module's own symbol table and debug information use.
    const std::string_view path = info.dli_fname != nullptr && *info.dli_fname != '\0'
                                      ? std::string_view(info.dli_fname)
                                  : *module->l_name != '\0' ? std::string_view(module->l_name)
                                                            : std::string_view("/proc/self/exe");
    std::string text = (place.function ? demangle(*place.function) : "<unknown>") + " at " +
                       base_name(path) + "+" + hexadecimal(address - module->l_addr);
    if (place.line) {
        text += ", " + *place.line;
    }
    return text;
}

[[gnu::noinline]] std::string capture_backtrace(std::size_t skip_frames) {
    // The unwinder starts at this function's own frame.
    UnwindState state{skip_frames + 1, {}};
    _Unwind_Backtrace(collect_frame, &state);
    std::string trace;
    for (std::size_t i = 0; i < state.addresses.size(); ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "%4zu: ", i);
        trace += index + describe_frame(state.addresses[i], true) + '\n';
    }
    return trace;
}

}  // namespace zel_harness::detail
