// An attention rule that ends its result with the key's width instead of the value's. It refuses
// nothing: the self-check gives it valid operands only.

#include <span>

#include "graph/mod/broadcast_into.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

Expected<TensorShape, GraphError> attention_shape(RuleInputs inputs, AttentionOptions) {
    const auto batch_axes = [](const Extents& extents) {
        return std::span(extents.data(), extents.size() - 2);
    };
    const Extents& query = inputs[0]->extents;
    const Extents& key = inputs[1]->extents;
    Extents key_value_batch;
    if (auto batch =
            broadcast_into(key_value_batch, batch_axes(key), batch_axes(inputs[2]->extents));
        !batch) {
        return unexpected(std::move(batch).error());
    }
    TensorShape result;
    if (auto batch = broadcast_into(result.extents, batch_axes(query), key_value_batch); !batch) {
        return unexpected(std::move(batch).error());
    }
    result.extents.push_back(query[query.size() - 2]);
    result.extents.push_back(key.back());
    return result;
}

}  // namespace zel_codegen::graph::op
