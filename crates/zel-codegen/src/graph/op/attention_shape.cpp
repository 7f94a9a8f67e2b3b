#include <cstdint>
#include <span>
#include <variant>

#include "graph/mod/broadcast_into.hpp"
#include "graph/mod/invalid_shape.hpp"
#include "graph/op/finite_positive.hpp"
#include "graph/op/rule_inputs.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {
namespace {

// The axes in front of a shape's last two.
std::span<const std::uint32_t> batch_axes(const Extents& extents) {
    return std::span(extents.data(), extents.size() - 2);
}

}  // namespace

// query [..., rows, width], key [..., keys, width], value [..., keys, value_width]
//   -> [..., rows, value_width]
// The key's batch axes broadcast against the value's, then the query's against that result. The
// causal flag changes no shape and is not read.
Expected<TensorShape, GraphError> attention_shape(RuleInputs inputs, AttentionOptions options) {
    if (auto arity = exact_arity(inputs, 3); !arity) {
        return unexpected(std::move(arity).error());
    }
    const Extents& query = inputs[0]->extents;
    const Extents& key = inputs[1]->extents;
    const Extents& value = inputs[2]->extents;
    if (query.size() < 2 || key.size() < 2 || value.size() < 2) {
        return invalid_shape("FlashAttention inputs must have rank at least two");
    }

    const std::uint32_t query_rows = query[query.size() - 2];
    const std::uint32_t query_width = query[query.size() - 1];
    const std::uint32_t key_rows = key[key.size() - 2];
    const std::uint32_t key_width = key[key.size() - 1];
    const std::uint32_t value_rows = value[value.size() - 2];
    const std::uint32_t value_width = value[value.size() - 1];
    if (query_width != key_width || key_rows != value_rows) {
        return invalid_shape("FlashAttention head or sequence dimensions do not match");
    }

    // Subnormal scales pass; zeros of either sign, negatives, infinities and NaN do not.
    if (const auto* scale = std::get_if<AttentionScale::ValueBits>(&options.scale.variant());
        scale != nullptr && !finite_and_positive(scale->bits)) {
        return invalid_shape("attention scale must be finite and positive");
    }

    Extents key_value_batch;
    if (auto batch = broadcast_into(key_value_batch, batch_axes(key), batch_axes(value)); !batch) {
        return unexpected(std::move(batch).error());
    }
    TensorShape result;
    if (auto batch = broadcast_into(result.extents, batch_axes(query), key_value_batch); !batch) {
        return unexpected(std::move(batch).error());
    }
    result.extents.push_back(query_rows);
    result.extents.push_back(value_width);
    return result;
}

}  // namespace zel_codegen::graph::op
