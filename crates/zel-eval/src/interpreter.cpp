/*
 * Interprets a compute graph over a table of values. run records the graph's table and walks its
 * operations through run_scope. For each operation, run_scope gathers the operands, drops values
 * read for the last time, dispatches to execute, and drops results that nothing reads. execute
 * picks a kernel by operation kind. computed gives that kernel output storage, taken from a lender
 * whose storage is unshared and of the right shape, else freshly allocated and metered. repeat
 * runs a region body over its own table on each iteration and reads sequence members from the
 * graph's table, so run must set graph_values_ before any Repeat executes.
 */
#include "interpreter.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "add.hpp"
#include "attention.hpp"
#include "gemm.hpp"
#include "layer_norm.hpp"
#include "relu.hpp"
#include "tensor_access.hpp"
#include "transpose.hpp"
#include "vector_math.hpp"
#include "zel_codegen/graph/kind_view.hpp"

namespace zel_codegen::eval {

namespace {

// The number of value slots a region needs: its values are numbered densely from 0.
std::size_t region_value_count(const graph::Region& region) {
    // value_shapes is ordered by value id, so its last key plus one gives the slot count; an empty
    // region needs none.
    return region.value_shapes.empty() ? 0 : region.value_shapes.rbegin()->first.number() + 1;
}

}  // namespace

Expected<void, EvalError> Interpreter::run(ValueTable& values, const LastUse& last) {
    // Repeat bodies read iterated sequence members through this pointer, which is valid only while
    // run is active.
    graph_values_ = &values;
    return run_scope(graph_.operations(), values, last,
                     [this](graph::ValueId value) -> const graph::TensorShape& {
                         return *graph_.value_shape(value);
                     });
}

template <class Operations, class ShapeOf>
Expected<void, EvalError> Interpreter::run_scope(const Operations& operations, ValueTable& values,
                                                 const LastUse& last, const ShapeOf& shape_of) {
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
            // `position` is the operation's index within this scope. A value whose last read is
            // this operation is dropped before the kernel runs, which leaves the copy in
            // `operands` as possibly its only holder.
            if (last[operand] == position) {
                values[operand.number()].reset();
            }
        }
        if (auto done = execute(operation, operands, values, shape_of); !done) {
            return done;
        }
        // Clearing here releases the operand copies, so storage dropped above is freed before the
        // next operation.
        operands.clear();
        for (const graph::ValueId result : operation.results) {
            // A result that no operation reads is dropped at once.
            if (last[result] == LastUse::unread) {
                values[result.number()].reset();
            }
        }
        ++position;
    }
    return {};
}

template <class ShapeOf>
Expected<void, EvalError> Interpreter::execute(const graph::Operation& operation,
                                               std::span<Tensor> operands, ValueTable& values,
                                               const ShapeOf& shape_of) {
    const graph::KindView kind(operation);
    // Every kind but Repeat has one result.
    const auto shape = [&]() -> const graph::TensorShape& {
        return shape_of(operation.results[0]);
    };
    const auto store = [&](Expected<Tensor, EvalError> result) -> Expected<void, EvalError> {
        if (!result) {
            return unexpected(std::move(result).error());
        }
        values[operation.results[0].number()] = std::move(*result);
        return {};
    };
    switch (kind.kind()) {
        case graph::OperationKind::Gemm:
            // Gemm passes no lenders: it reads its operands while writing, so its output must not
            // share their storage.
            return store(computed(shape(), {}, [&](float* out, std::uint64_t) {
                return gemm(operands[0], operands[1], *kind.gemm(), shape(), out, pool_);
            }));
        case graph::OperationKind::Gelu:
            // Each output element depends only on the same input element, so the result may
            // overwrite operand 0 in place, piece by piece.
            return store(computed(shape(), operands, [&](float* out, std::uint64_t count) {
                const float* in = operands[0].values().data();
                pool_.for_each_piece(count, [&](std::uint64_t begin, std::uint64_t end) {
                    vector_math::gelu(in + begin, out + begin, end - begin);
                });
            }));
        case graph::OperationKind::Add:
            return store(computed(shape(), operands, [&](float* out, std::uint64_t) {
                add(operands[0], operands[1], shape(), out, pool_);
            }));
        case graph::OperationKind::View:
            // View gets no new storage through computed; TensorAccess::reshaped gives the operand
            // under the result's shape.
            return store(detail::TensorAccess::reshaped(operands[0], shape()));
        case graph::OperationKind::FlashAttention:
            return store(computed(shape(), {}, [&](float* out, std::uint64_t) {
                return flash_attention(operands[0], operands[1], operands[2],
                                       *kind.flash_attention(), shape(), out, meter_, pool_);
            }));
        case graph::OperationKind::Transpose:
            // Transpose moves elements to new positions, so it writes into fresh storage and
            // borrows none.
            return store(computed(shape(), {}, [&](float* out, std::uint64_t) {
                transpose(operands[0], *kind.transpose(), out, pool_);
            }));
        case graph::OperationKind::LayerNorm:
            // Only x lends its storage: a scale of x's shape is read to the end.
            return store(computed(shape(), operands.first(1), [&](float* out, std::uint64_t) {
                layer_norm(operands[0], operands[1], operands[2], *kind.layer_norm(), out, pool_);
            }));
        case graph::OperationKind::Relu:
            return store(computed(shape(), operands, [&](float* out, std::uint64_t count) {
                const float* in = operands[0].values().data();
                pool_.for_each_piece(count, [&](std::uint64_t begin, std::uint64_t end) {
                    relu(in + begin, out + begin, end - begin);
                });
            }));
        // Repeat alone has several results, so they are stored by index instead of through
        // `store`.
        case graph::OperationKind::Repeat: {
            auto results = repeat(*kind.repeat(), operands);
            if (!results) {
                return unexpected(std::move(results).error());
            }
            for (std::size_t index = 0; index < results->size(); ++index) {
                values[operation.results[index].number()] = std::move((*results)[index]);
            }
            return {};
        }
    }
    // Every kind returns above; one without its case is a compiler warning.
    __builtin_unreachable();
}

template <class Kernel>
Expected<Tensor, EvalError> Interpreter::computed(const graph::TensorShape& shape,
                                                  std::span<Tensor> lenders, const Kernel& kernel) {
    // Counting the elements may be refused, and a refusal comes before any storage is taken.
    const auto count = element_count(shape);
    if (!count) {
        return unexpected(count.error());
    }
    std::shared_ptr<float> storage;
    // The first lender of the same shape whose storage nothing else holds is reused; sole_storage
    // yields null otherwise.
    for (const Tensor& lender : lenders) {
        if (lender.shape() == shape) {
            if ((storage = detail::TensorAccess::sole_storage(lender))) {
                break;
            }
        }
    }
    if (!storage) {
        // Fresh storage is counted by the meter and may be refused.
        auto fresh = allocate_elements(*count, meter_);
        if (!fresh) {
            return unexpected(std::move(fresh).error());
        }
        storage = std::move(*fresh);
    }
    // A kernel returning void cannot fail. A kernel returning Expected has its error passed on,
    // and the storage is then dropped.
    if constexpr (std::is_void_v<std::invoke_result_t<const Kernel&, float*, std::uint64_t>>) {
        kernel(storage.get(), *count);
    } else if (auto done = kernel(storage.get(), *count); !done) {
        return unexpected(std::move(done).error());
    }
    return detail::TensorAccess::owned(shape, std::move(storage), *count);
}

Expected<std::vector<Tensor>, EvalError> Interpreter::repeat(const graph::Repeat& repeat,
                                                             std::span<Tensor> operands) {
    const graph::Region& body = repeat.body;
    const std::size_t carried = repeat.carried_inputs;
    const std::size_t invariant = repeat.invariant_inputs;
    // Last uses depend only on the body, so they are computed once and reused for every iteration.
    const LastUse last = LastUse::of_region(body, region_value_count(body));
    const auto shape_of = [&body](graph::ValueId value) -> const graph::TensorShape& {
        return body.value_shapes.at(value);
    };

    // Operands are ordered as carried, then invariant; the initial state is the carried ones. A
    // count of 0 returns them unchanged.
    std::vector<Tensor> state(operands.begin(), operands.begin() + carried);
    for (std::uint32_t iteration = 0; iteration < repeat.count; ++iteration) {
        // Each iteration gets a fresh table, so nothing from the previous pass stays alive except
        // the carried state.
        ValueTable values(region_value_count(body));
        for (std::size_t index = 0; index < carried; ++index) {
            // The state is moved in, so each carried value is held only by the table during the
            // pass.
            values[body.arguments[index].number()] = std::move(state[index]);
        }
        for (std::size_t index = 0; index < invariant; ++index) {
            // Invariant operands are copied each iteration, because the operand must survive every
            // pass.
            values[body.arguments[carried + index].number()] = operands[carried + index];
        }
        for (std::size_t index = 0; index < repeat.iterated_inputs.size(); ++index) {
            // The iterated argument takes the sequence member at this iteration's index from the
            // graph's table.
            const graph::ValueSequence& sequence =
                graph_.sequences()[repeat.iterated_inputs[index].number()];
            values[body.arguments[carried + invariant + index].number()] =
                *(*graph_values_)[sequence.values[iteration].number()];
        }
        for (const graph::ValueId argument : body.arguments) {
            // Arguments the body never reads are dropped before the body runs.
            if (last[argument] == LastUse::unread) {
                values[argument.number()].reset();
            }
        }
        if (auto done = run_scope(body.operations, values, last, shape_of); !done) {
            return unexpected(std::move(done).error());
        }
        for (std::size_t index = 0; index < carried; ++index) {
            // The yielded values become the carried state for the next iteration, or the results
            // after the last.
            state[index] = *values[body.yields[index].number()];
        }
    }
    return state;
}

}  // namespace zel_codegen::eval
