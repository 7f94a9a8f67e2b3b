#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zel_codegen::eval {

// Visits the indices of a block of axes in row-major order, the last axis fastest, and keeps for
// each of `Operands` operands the offset it reads at the current index: the sum over the axes of
// the index times the operand's stride along that axis (0 where the operand repeats). It holds one
// counter per axis and computes each offset as it goes, so walking costs no memory per index.
template <std::size_t Operands>
class StridedWalk {
  public:
    template <class Extent>
    StridedWalk(std::span<const Extent> extents,
                std::array<std::vector<std::uint64_t>, Operands> strides)
        : extents_(extents.begin(), extents.end()),
          strides_(std::move(strides)),
          index_(extents.size(), 0) {}

    std::uint64_t offset(std::size_t operand) const noexcept { return offsets_[operand]; }

    // To the next index; from the last, back to the first.
    void next() noexcept {
        for (std::size_t axis = extents_.size(); axis-- > 0;) {
            if (++index_[axis] < extents_[axis]) {
                for (std::size_t operand = 0; operand < Operands; ++operand) {
                    offsets_[operand] += strides_[operand][axis];
                }
                return;
            }
            index_[axis] = 0;
            for (std::size_t operand = 0; operand < Operands; ++operand) {
                offsets_[operand] -= strides_[operand][axis] * (extents_[axis] - 1);
            }
        }
    }

  private:
    std::vector<std::uint64_t> extents_;
    std::array<std::vector<std::uint64_t>, Operands> strides_;
    std::vector<std::uint64_t> index_;
    std::array<std::uint64_t, Operands> offsets_{};
};

}  // namespace zel_codegen::eval
