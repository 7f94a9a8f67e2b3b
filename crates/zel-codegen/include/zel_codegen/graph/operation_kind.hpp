#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "zel_codegen/export.hpp"

namespace zel_codegen::graph {

// What an operation computes, as callers read it.
enum class OperationKind : std::uint8_t { Gemm, Gelu, Add, View, FlashAttention, Repeat };

// Text form, the kind's name: Gemm, Gelu, Add, View, FlashAttention or Repeat.
ZEL_CODEGEN_API std::ostream& operator<<(std::ostream& out, OperationKind kind);
ZEL_CODEGEN_API std::string to_string(OperationKind kind);

}  // namespace zel_codegen::graph
