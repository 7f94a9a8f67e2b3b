#pragma once

#include <cstddef>
#include <string>

namespace zel_harness::detail {

// A symbolized backtrace of the calling thread, innermost frame first, one line per frame:
// "   3: ns::function(int) at module+0x1a2b". The first line is the caller of capture_backtrace,
// unless `skip_frames` more frames are skipped. Functions that the dynamic symbol table does
// not name are looked up in the module's ELF symbol table; "<unknown>" when neither has them.
std::string capture_backtrace(std::size_t skip_frames);

}  // namespace zel_harness::detail
