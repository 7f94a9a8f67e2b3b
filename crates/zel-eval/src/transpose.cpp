#include "transpose.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel_codegen::eval {

namespace {

// An axis of the result as the copy walks it: its extent, and the step through the input that
// one step along it makes.
struct Axis {
    std::uint64_t extent;
    std::uint64_t step;
};

// The result's axes with their steps through the row-major input, for an input that is not
// empty. Axes of extent 1 are dropped, and an axis that steps through the input as one with the
// axis before it is merged into that one, so that the innermost run is as long as it can be. Empty
// when the result has one element.
std::vector<Axis> result_walk(const graph::TensorShape& input, const graph::Permutation& order) {
    const std::size_t rank = input.extents.size();
    std::vector<std::uint64_t> input_steps(rank);
    std::uint64_t step = 1;
    for (std::size_t axis = rank; axis-- > 0;) {
        input_steps[axis] = step;
        step *= input.extents[axis];
    }
    std::vector<Axis> walk;
    for (const std::uint32_t from : order) {
        const std::uint64_t extent = input.extents[from];
        if (extent == 1) {
            continue;
        }
        if (!walk.empty() && walk.back().step == input_steps[from] * extent) {
            walk.back() = {walk.back().extent * extent, input_steps[from]};
            continue;
        }
        walk.push_back({extent, input_steps[from]});
    }
    return walk;
}

}  // namespace

// The result is written in order, one run of its innermost axis at a time, the outer axes counted
// like the digits of a number: no recursion, whatever the rank.
void transpose(const Tensor& input, const graph::TransposeOptions& options, float* out) {
    if (input.values().empty()) {
        return;
    }
    const std::vector<Axis> walk = result_walk(input.shape(), options.permutation);
    const float* from = input.values().data();
    if (walk.empty()) {
        out[0] = from[0];
        return;
    }

    const Axis inner = walk.back();
    const std::size_t outer = walk.size() - 1;
    std::vector<std::uint64_t> index(outer, 0);
    while (true) {
        if (inner.step == 1) {
            for (std::uint64_t at = 0; at < inner.extent; ++at) {
                out[at] = from[at];
            }
        } else {
            for (std::uint64_t at = 0; at < inner.extent; ++at) {
                out[at] = from[at * inner.step];
            }
        }
        out += inner.extent;
        std::size_t axis = outer;
        while (axis-- > 0) {
            if (++index[axis] < walk[axis].extent) {
                from += walk[axis].step;
                break;
            }
            from -= walk[axis].step * (walk[axis].extent - 1);
            index[axis] = 0;
        }
        if (axis == static_cast<std::size_t>(-1)) {
            return;
        }
    }
}

}  // namespace zel_codegen::eval
