#include "interpreter.hpp"

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "add.hpp"
#include "attention.hpp"
#include "gemm.hpp"
#include "layer_norm.hpp"
#include "relu.hpp"
#include "transpose.hpp"
#include "vector_math.hpp"
#include "zel_codegen/graph/kind_view.hpp"

namespace zel_codegen::eval {

namespace {

// The number of value slots a region needs: its values are numbered densely from 0.
std::size_t region_value_count(const graph::Region& region) {
    return region.value_shapes.empty() ? 0 : region.value_shapes.rbegin()->first.number() + 1;
}

}  // namespace

void Interpreter::run(ValueTable& values, const LastUse& last) {
    graph_values_ = &values;
    run_scope(graph_.operations(), values, last,
              [this](graph::ValueId value) -> const graph::TensorShape& {
                  return *graph_.value_shape(value);
              });
}

template <class Operations, class ShapeOf>
void Interpreter::run_scope(const Operations& operations, ValueTable& values, const LastUse& last,
                            const ShapeOf& shape_of) {
    std::size_t position = 0;
    std::vector<Tensor> operands;
    for (const graph::Operation& operation : operations) {
        // The operands are held here, and the scope lets go of those it reads for the last time,
        // so that an operand held nowhere else can lend its storage to the result.
        operands.clear();
        for (const graph::ValueId operand : operation.inputs) {
            operands.push_back(*values[operand.number()]);
        }
        for (const graph::ValueId operand : operation.inputs) {
            if (last[operand] == position) {
                values[operand.number()].reset();
            }
        }

        if (const graph::Repeat* loop = graph::KindView(operation).repeat()) {
            std::vector<Tensor> results = repeat(*loop, operands);
            for (std::size_t index = 0; index < results.size(); ++index) {
                values[operation.results[index].number()] = std::move(results[index]);
            }
        } else {
            const graph::ValueId result = operation.results[0];
            values[result.number()] = compute(operation, operands, shape_of(result));
        }
        operands.clear();
        for (const graph::ValueId result : operation.results) {
            if (last[result] == LastUse::unread) {
                values[result.number()].reset();
            }
        }
        ++position;
    }
}

std::shared_ptr<float> Interpreter::result_storage(const graph::TensorShape& shape,
                                                   std::uint64_t count,
                                                   std::span<Tensor> reusable) {
    for (Tensor& operand : reusable) {
        if (operand.shape() == shape) {
            if (std::shared_ptr<float> storage = detail::TensorAccess::sole_storage(operand)) {
                return storage;
            }
        }
    }
    return allocate_elements(count, meter_);
}

Tensor Interpreter::compute(const graph::Operation& operation, std::span<Tensor> operands,
                            const graph::TensorShape& result) {
    const graph::KindView kind(operation);
    if (kind.kind() == graph::OperationKind::View) {
        return detail::TensorAccess::reshaped(operands[0], result);
    }
    const std::uint64_t count = element_count(result);
    std::shared_ptr<float> storage;
    switch (kind.kind()) {
        case graph::OperationKind::Gelu:
            storage = result_storage(result, count, operands);
            vector_math::gelu(operands[0].values().data(), storage.get(), count);
            break;
        case graph::OperationKind::Add:
            storage = result_storage(result, count, operands);
            add(operands[0], operands[1], result, storage.get());
            break;
        case graph::OperationKind::Gemm:
            storage = allocate_elements(count, meter_);
            gemm(operands[0], operands[1], *kind.gemm(), result, storage.get());
            break;
        case graph::OperationKind::FlashAttention:
            storage = allocate_elements(count, meter_);
            flash_attention(operands[0], operands[1], operands[2], *kind.flash_attention(), result,
                            storage.get(), meter_);
            break;
        case graph::OperationKind::Transpose:
            storage = allocate_elements(count, meter_);
            transpose(operands[0], *kind.transpose(), storage.get());
            break;
        case graph::OperationKind::LayerNorm:
            // Only x's storage may be taken over: a scale of x's shape is read to the end.
            storage = result_storage(result, count, operands.first(1));
            layer_norm(operands[0], operands[1], operands[2], *kind.layer_norm(), storage.get());
            break;
        case graph::OperationKind::Relu:
            storage = result_storage(result, count, operands);
            relu(operands[0].values().data(), storage.get(), count);
            break;
        case graph::OperationKind::View:
        case graph::OperationKind::Repeat:
            throw std::logic_error("views and repeats are not computed element by element");
    }
    return detail::TensorAccess::owned(result, std::move(storage), count);
}

std::vector<Tensor> Interpreter::repeat(const graph::Repeat& repeat, std::span<Tensor> operands) {
    const graph::Region& body = repeat.body;
    const std::size_t carried = repeat.carried_inputs;
    const std::size_t invariant = repeat.invariant_inputs;
    const LastUse last = LastUse::of_region(body, region_value_count(body));
    const auto shape_of = [&body](graph::ValueId value) -> const graph::TensorShape& {
        return body.value_shapes.at(value);
    };

    std::vector<Tensor> state(operands.begin(), operands.begin() + carried);
    for (std::uint32_t iteration = 0; iteration < repeat.count; ++iteration) {
        ValueTable values(region_value_count(body));
        for (std::size_t index = 0; index < carried; ++index) {
            values[body.arguments[index].number()] = std::move(state[index]);
        }
        for (std::size_t index = 0; index < invariant; ++index) {
            values[body.arguments[carried + index].number()] = operands[carried + index];
        }
        for (std::size_t index = 0; index < repeat.iterated_inputs.size(); ++index) {
            const graph::ValueSequence& sequence =
                graph_.sequences()[repeat.iterated_inputs[index].number()];
            values[body.arguments[carried + invariant + index].number()] =
                *(*graph_values_)[sequence.values[iteration].number()];
        }
        for (const graph::ValueId argument : body.arguments) {
            if (last[argument] == LastUse::unread) {
                values[argument.number()].reset();
            }
        }
        run_scope(body.operations, values, last, shape_of);
        for (std::size_t index = 0; index < carried; ++index) {
            state[index] = *values[body.yields[index].number()];
        }
    }
    return state;
}

}  // namespace zel_codegen::eval
