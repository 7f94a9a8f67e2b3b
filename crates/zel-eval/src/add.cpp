/*
 * Computes a broadcast element-wise sum. broadcast_strides gives each operand's element step along
 * every result axis, with 0 where the operand repeats. merged_walk drops unit axes and fuses
 * neighbouring axes that step as one. The innermost fused axis becomes a row handled by add_row,
 * while a StridedWalk steps through the outer axes to find where each row of each operand begins.
 * The result is written densely in row-major order.
 */
#include "add.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "broadcast_strides.hpp"
#include "strided_walk.hpp"

namespace zel_codegen::eval {

namespace {

// The result's axes and both operands' strides along them, with axes of extent 1 dropped and
// neighbours that step as one merged, so that the innermost loop is as long as it can be.
struct Walk {
    // Fused extents, outermost first. left and right hold each operand's element step along the
    // same axes.
    std::vector<std::uint64_t> extents;
    std::vector<std::uint64_t> left;
    std::vector<std::uint64_t> right;
};

// Example: result [4, 3, 5], left contiguous (strides 15, 5, 1), right of shape [5] (strides 0, 0,
// 1). Axis 0 is kept. Axis 1 fuses into it, since 15 = 5·3 and 0 = 0·3, giving extent 12. Axis 2
// stays separate because right's 0 is not 1·5. The walk is 12 rows of 5.
Walk merged_walk(const graph::TensorShape& result, const std::vector<std::uint64_t>& left,
                 const std::vector<std::uint64_t>& right) {
    Walk walk;
    for (std::size_t axis = 0; axis < result.rank(); ++axis) {
        const std::uint64_t extent = result.extents[axis];
        // An axis of extent 1 adds nothing to any offset, so skipping it loses no element and lets
        // its neighbours fuse.
        if (extent == 1) {
            continue;
        }
        // The axis before steps as one with this one when its stride is this one's span, for both.
        if (!walk.extents.empty() && walk.left.back() == left[axis] * extent &&
            walk.right.back() == right[axis] * extent) {
            // The fused axis takes the inner axis's steps; the outer steps are those steps times
            // the inner extent, so they need not be kept.
            walk.extents.back() *= extent;
            walk.left.back() = left[axis];
            walk.right.back() = right[axis];
            continue;
        }
        walk.extents.push_back(extent);
        walk.left.push_back(left[axis]);
        walk.right.push_back(right[axis]);
    }
    return walk;
}

// Stride 0 means one operand's element repeats along the row. The contiguous case and the two
// one-side-repeats cases get loops without multiplied indices; the last branch covers any other
// pair of steps.
void add_row(const float* left, std::uint64_t left_step, const float* right,
             std::uint64_t right_step, float* out, std::uint64_t count) {
    if (left_step == 1 && right_step == 1) {
        for (std::uint64_t index = 0; index < count; ++index) {
            out[index] = left[index] + right[index];
        }
    } else if (left_step == 1 && right_step == 0) {
        const float addend = *right;
        for (std::uint64_t index = 0; index < count; ++index) {
            out[index] = left[index] + addend;
        }
    } else if (left_step == 0 && right_step == 1) {
        const float addend = *left;
        for (std::uint64_t index = 0; index < count; ++index) {
            out[index] = addend + right[index];
        }
    } else {
        for (std::uint64_t index = 0; index < count; ++index) {
            out[index] = left[index * left_step] + right[index * right_step];
        }
    }
}

}  // namespace

void add(const Tensor& left, const Tensor& right, const graph::TensorShape& result, float* out) {
    const std::span<const std::uint32_t> extents(result.extents.data(), result.rank());
    Walk walk = merged_walk(
        result, broadcast_strides(extents, {left.shape().extents.data(), left.shape().rank()}),
        broadcast_strides(extents, {right.shape().extents.data(), right.shape().rank()}));
    // A zero extent means the result has no elements, so nothing is read or written.
    if (std::ranges::find(walk.extents, std::uint64_t{0}) != walk.extents.end()) {
        return;
    }
    // With every axis dropped, the result has a single element: rank 0, or all extents 1. Both
    // operands then hold one element at index 0.
    if (walk.extents.empty()) {
        out[0] = left.values()[0] + right.values()[0];
        return;
    }

    // Every row of the innermost axis, the outer axes walked in row-major order.
    const std::uint64_t row = walk.extents.back();
    const std::uint64_t left_step = walk.left.back();
    const std::uint64_t right_step = walk.right.back();
    walk.extents.pop_back();
    walk.left.pop_back();
    walk.right.pop_back();
    // The number of rows is the product of the outer extents, 12 in the example above.
    std::uint64_t rows = 1;
    for (const std::uint64_t extent : walk.extents) {
        rows *= extent;
    }
    // offset(0) and offset(1) give where the current row starts in left and right; next() moves to
    // the following row in row-major order.
    StridedWalk<2> operands(std::span<const std::uint64_t>(walk.extents),
                            {std::move(walk.left), std::move(walk.right)});
    for (std::uint64_t index = 0; index < rows; ++index, operands.next()) {
        // Rows of the result are contiguous and in the same order as the walk, so row index starts
        // at index·row in out.
        add_row(left.values().data() + operands.offset(0), left_step,
                right.values().data() + operands.offset(1), right_step, out + index * row, row);
    }
}

}  // namespace zel_codegen::eval
