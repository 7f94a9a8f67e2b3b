#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

// NumPy's array file format (.npy), for float32 tensors: a header naming the element type, the
// order and the shape, then the elements. Written as version 1.0 (2.0 when the header needs it),
// little-endian float32 in C order; read in versions 1.0, 2.0 and 3.0, the ones NumPy writes, with
// exactly that element type and order. Errors are plain sentences without the file's name, which
// the caller puts before them, as for a graph file: "x.npy: error: cannot open: ...".

// The whole file for `tensor`, into a string or onto a stream.
std::string npy_bytes(const Tensor& tensor);
void write_npy(std::ostream& out, const Tensor& tensor);
// The tensor a whole file holds: every byte is accounted for, so a short or long file is refused.
Expected<Tensor, std::string> parse_npy(std::string_view bytes);

// Writes the file whole or not at all (zel_codegen/atomic_file.hpp): a reader never sees part of
// it, and a write that fails leaves what was at `path` as it was.
Expected<void, std::string> write_npy(const std::filesystem::path& path, const Tensor& tensor);

// Reads the tensor of shape `wanted` from the file at `path`, which may be any file that reads
// (a FIFO, a pipe from the shell) and is read once from start to end. No more is read than a
// header for `wanted` can take and the elements it declares: a header that is longer, a tensor of
// another shape, and a file that ends before its last element or goes on after it (/dev/zero) are
// each refused as soon as they are seen, before any memory is taken for elements that are not
// wanted.
Expected<Tensor, std::string> read_npy(const std::filesystem::path& path,
                                       const graph::TensorShape& wanted);

}  // namespace zel_codegen::eval
