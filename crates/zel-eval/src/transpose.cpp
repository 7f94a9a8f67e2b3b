#include "transpose.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "strided_walk.hpp"

namespace zel_codegen::eval {

namespace {

// The result's axes, each with the step through the row-major input that one step along it makes,
// for an input that is not empty. Axes of extent 1 are dropped, and an axis that steps through the
// input as one with the axis before it is merged into that one, so that the innermost run is as
// long as it can be. Empty when the result has one element.
struct Walk {
    std::vector<std::uint64_t> extents;
    std::vector<std::uint64_t> steps;
};

Walk merged_walk(const graph::TensorShape& input, const graph::Permutation& order) {
    const std::size_t rank = input.extents.size();
    std::vector<std::uint64_t> input_steps(rank);
    std::uint64_t step = 1;
    for (std::size_t axis = rank; axis-- > 0;) {
        input_steps[axis] = step;
        step *= input.extents[axis];
    }
    Walk walk;
    for (const std::uint32_t from : order) {
        const std::uint64_t extent = input.extents[from];
        if (extent == 1) {
            continue;
        }
        if (!walk.extents.empty() && walk.steps.back() == input_steps[from] * extent) {
            walk.extents.back() *= extent;
            walk.steps.back() = input_steps[from];
            continue;
        }
        walk.extents.push_back(extent);
        walk.steps.push_back(input_steps[from]);
    }
    return walk;
}

void copy_run(const float* from, std::uint64_t step, float* out, std::uint64_t count) {
    if (step == 1) {
        for (std::uint64_t at = 0; at < count; ++at) {
            out[at] = from[at];
        }
    } else {
        for (std::uint64_t at = 0; at < count; ++at) {
            out[at] = from[at * step];
        }
    }
}

}  // namespace

// The result is written in order, one run of its innermost axis at a time, the outer axes walked
// by a counter each: no recursion, whatever the rank. The result's elements are shared out in
// pieces of equal length, a piece taking the ends of runs and whole runs as they come.
void transpose(const Tensor& input, const graph::TransposeOptions& options, float* out,
               WorkerPool& pool) {
    if (input.values().empty()) {
        return;
    }
    Walk walk = merged_walk(input.shape(), options.permutation);
    const float* from = input.values().data();
    if (walk.extents.empty()) {
        out[0] = from[0];
        return;
    }
    const std::uint64_t run = walk.extents.back();
    const std::uint64_t step = walk.steps.back();
    walk.extents.pop_back();
    walk.steps.pop_back();
    std::uint64_t runs = 1;
    for (const std::uint64_t extent : walk.extents) {
        runs *= extent;
    }
    const StridedWalk<1> outer(std::span<const std::uint64_t>(walk.extents),
                               {std::move(walk.steps)});
    pool.for_each_piece(runs * run, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t element = begin; element < end;) {
            const std::uint64_t index = element / run;
            const std::uint64_t position = element % run;
            const std::uint64_t count = std::min(run - position, end - element);
            copy_run(from + outer.offset_at(0, index) + position * step, step, out + element,
                     count);
            element += count;
        }
    });
}

}  // namespace zel_codegen::eval
