#pragma once

#include <cstdint>
#include <string_view>

namespace zel_harness {

// A place in a source file: path relative to the project root, 1-based line and column.
struct SourceLocation {
    std::string_view file;
    std::uint32_t line;
    std::uint32_t column;
};

}  // namespace zel_harness
