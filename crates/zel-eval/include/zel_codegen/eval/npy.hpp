#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/expected.hpp"

namespace zel_codegen::eval {

// NumPy's array file format (.npy), for float32 tensors: a header naming the element type, the
// order and the shape, then the elements. Written as version 1.0 (2.0 when the header needs it),
// little-endian float32 in C order; read from versions 1.0 to 3.0 with exactly that element type
// and order. Errors are plain sentences; the file's readers prefix its name.

// The whole file for `tensor`.
std::string npy_bytes(const Tensor& tensor);
// The tensor a whole file holds: every byte is accounted for, so a short or long file is refused.
Expected<Tensor, std::string> parse_npy(std::string_view bytes);

Expected<void, std::string> write_npy(const std::filesystem::path& path, const Tensor& tensor);
Expected<Tensor, std::string> read_npy(const std::filesystem::path& path);

}  // namespace zel_codegen::eval
