#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel_harness::detail {

// A symbolized backtrace of the calling thread, innermost frame first, one line per frame:
// "   3: ns::function(int) at module+0x1a2b, src/file.cpp:12". The first line is the caller of
// capture_backtrace, unless `skip_frames` more frames are skipped. See describe_frame.
std::string capture_backtrace(std::size_t skip_frames);

// One frame's description of the code at `address`: "name at module+0xoffset", and ", file:line"
// where the line is known. With `debug_info`, names and lines come from the symbol tables and
// debug information that libdw reads, loaded the first time it is needed where the system has it;
// without it, or without libdw, only functions that the dynamic symbol table exports are named,
// "<unknown>" the others, and no line is given. Safe to call from any thread.
std::string describe_frame(std::uintptr_t address, bool debug_info);

}  // namespace zel_harness::detail
