#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zel_harness::detail {

// A symbolized backtrace of the calling thread, innermost frame first, one line per frame:
// "   3: ns::function(int) at module+0x1a2b". The first line is the caller of capture_backtrace,
// unless `skip_frames` more frames are skipped. Functions that the dynamic symbol table does
// not name are looked up in the module's ELF symbol table; "<unknown>" when neither has them.
std::string capture_backtrace(std::size_t skip_frames);

// The raw (mangled) name of the function covering `address` in the ELF64 file `module`, where
// `address` is as the file's symbol table states it (a runtime address less the module's load
// bias). Reads .symtab, else .dynsym, once per module and process; nullopt when no function
// covers the address or the file is not a well-formed ELF64 file. Safe to call from any thread.
std::optional<std::string> elf_function_name(const std::string& module, std::uint64_t address);

}  // namespace zel_harness::detail
