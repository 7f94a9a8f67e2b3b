/*
 * Builds the benchmarks' transformer-block graph, its random inputs and the BLAS-only floor it is
 * timed against. block_graph wraps build_transformer_block at the fixed heads, head width and
 * hidden size. block_inputs and input_views both walk graph.inputs() in order, so position k of
 * the value vectors is the k-th input. The views borrow those vectors and are valid only while
 * they live. BlockProducts owns buffers sized at construction, replays the block's matrix products
 * with cblas_sgemm and looks its operands up by input name. flops() counts those same products.
 */
#include "eval_workload.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <stdexcept>
#include <string>

#include <cblas.h>

#include "transformer_block_graph.hpp"

namespace zel_bench {

// Takes samples by value so nth_element can reorder the copy. For an even count it returns the
// upper middle, index 2 of 4. An empty list gives 0.
double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

zel_codegen::graph::ComputeGraph block_graph(BlockShape shape) {
    zel_codegen::graph::ComputeGraph graph;
    const auto block = zel_examples::build_transformer_block(graph, {.batch = shape.batch,
                                                                     .sequence = shape.sequence,
                                                                     .heads = block_heads,
                                                                     .head_width = block_head_width,
                                                                     .hidden = block_hidden});
    if (!block) {
        // Throws, so a caller never receives a graph without the block in it.
        throw std::logic_error("the transformer block was refused: " + to_string(block.error()));
    }
    return graph;
}

std::vector<std::vector<float>> block_inputs(const zel_codegen::graph::ComputeGraph& graph,
                                             std::uint64_t seed) {
    // A fixed seed makes the same inputs on every run.
    std::mt19937_64 generator(seed);
    std::vector<std::vector<float>> inputs;
    for (const zel_codegen::graph::GraphInput& input : graph.inputs()) {
        const auto& extents = input.shape.extents;
        const bool weight = input.kind == zel_codegen::graph::GraphInputKind::Parameter;
        // Rank-2 parameters are drawn from plus or minus 1/sqrt(rows), so a 512 x 2048 weight gets
        // about ±0.044. Every other input, activations included, is drawn from ±1.
        const float scale =
            weight && extents.size() == 2 ? 1.0f / std::sqrt(static_cast<float>(extents[0])) : 1.0f;
        std::uniform_real_distribution<float> uniform(-scale, scale);
        std::vector<float> values(input.shape.elements());
        for (float& value : values) {
            value = uniform(generator);
        }
        inputs.push_back(std::move(values));
    }
    return inputs;
}

std::vector<zel_codegen::eval::Tensor> input_views(const zel_codegen::graph::ComputeGraph& graph,
                                                   const std::vector<std::vector<float>>& values) {
    std::vector<zel_codegen::eval::Tensor> views;
    std::size_t position = 0;
    for (const zel_codegen::graph::GraphInput& input : graph.inputs()) {
        // Each view borrows values[position] and view_of's result is used unchecked, so values
        // must match the graph's inputs in count and element count.
        views.push_back(*zel_codegen::eval::Tensor::view_of(input.shape, values[position++]));
    }
    return views;
}

// Every buffer except widened_ and scores_ holds batch × sequence × block_width floats. scores_
// holds one head's sequence × sequence scores, 16384 floats at sequence 128, and is reused by
// every head in run().
BlockProducts::BlockProducts(BlockShape shape, const zel_codegen::graph::ComputeGraph& graph,
                             std::span<const zel_codegen::eval::Tensor> inputs)
    : shape_(shape),
      graph_(graph),
      inputs_(inputs),
      q_(std::size_t{shape.batch} * shape.sequence * block_width),
      k_(q_.size()),
      v_(q_.size()),
      attended_(q_.size()),
      projected_(q_.size()),
      widened_(std::size_t{shape.batch} * shape.sequence * block_hidden),
      narrowed_(q_.size()),
      scores_(std::size_t{shape.sequence} * shape.sequence) {}

// Linear search by name. position indexes inputs_, which must be in graph.inputs() order. An
// unknown name throws.
const float* BlockProducts::input(const std::string& name) const {
    std::size_t position = 0;
    for (const zel_codegen::graph::GraphInput& graph_input : graph_.inputs()) {
        if (graph_input.name == name) {
            return inputs_[position].values().data();
        }
        ++position;
    }
    throw std::logic_error("the block has no input " + name);
}

void BlockProducts::run() {
    // The projections treat every row of every batch as one matrix: batch 8 and sequence 512 give
    // 4096 rows.
    const int tokens = static_cast<int>(shape_.batch * shape_.sequence);
    const int width = block_width, hidden = block_hidden;
    // Computes out[tokens × columns] = left[tokens × inner] · right[inner × columns], row-major,
    // with beta 0, so out is overwritten rather than added to.
    const auto product = [tokens](const float* left, const float* right, float* out, int inner,
                                  int columns) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, tokens, columns, inner, 1.0f, left,
                    inner, right, columns, 0.0f, out, columns);
    };
    const float* x = input("x");
    product(x, input("wq"), q_.data(), width, width);
    product(x, input("wk"), k_.data(), width, width);
    product(x, input("wv"), v_.data(), width, width);
    // Attention, head by head: scores = q . k^T / 8, then scores . v.
    const int rows = static_cast<int>(shape_.sequence), head = block_head_width;
    const std::size_t head_elements = std::size_t{shape_.sequence} * block_head_width;
    // Slice index starts at index × sequence × head_width in q_, k_, v_ and attended_, so the
    // batch × heads slices are taken as contiguous sequence × head_width matrices.
    for (std::uint32_t index = 0; index < shape_.batch * block_heads; ++index) {
        const std::size_t offset = index * head_elements;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, rows, head, 0.125f,
                    q_.data() + offset, head, k_.data() + offset, head, 0.0f, scores_.data(), rows);
        // Each head's first product rewrites scores_ before this one reads it, so one buffer
        // serves every head.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, head, rows, 1.0f,
                    scores_.data(), rows, v_.data() + offset, head, 0.0f, attended_.data() + offset,
                    head);
    }
    product(attended_.data(), input("wo"), projected_.data(), width, width);
    // The feed-forward pair widens to block_hidden and narrows back to block_width. Only products
    // run here, none of the block's other steps.
    product(projected_.data(), input("w1"), widened_.data(), width, hidden);
    product(widened_.data(), input("w2"), narrowed_.data(), hidden, width);
}

double BlockProducts::flops() const {
    const double tokens = static_cast<double>(shape_.batch) * shape_.sequence;
    // Each projection costs 2 × tokens × inner × columns. The four width × width ones (q, k, v,
    // wo) and the two width-by-hidden ones (w1, w2) give 4 × width + 2 × hidden.
    const double projections = 2 * tokens * block_width * (4.0 * block_width + 2.0 * block_hidden);
    // Each head does two products of 2 × sequence² × head_width flops each, hence the factor 2 ×
    // 2.
    const double attention = static_cast<double>(shape_.batch) * block_heads * 2 * 2 *
                             static_cast<double>(shape_.sequence) * shape_.sequence *
                             block_head_width;
    return projections + attention;
}

}  // namespace zel_bench
