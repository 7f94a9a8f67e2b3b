/*
 * Exercises ComputeGraph::repeat, which runs a RepeatBody callback to record a loop body and
 * stores it as one Repeat operation whose Region numbers its own values and operations from zero.
 * The fixture declares two host inputs, four parameters and one sequence, so the graph's values 0
 * to 5 are taken before any repeat and each test's first repeat result is ValueId(6). Results and
 * refusals are compared as text. Every refusal is checked against an observable_state snapshot
 * taken before the call. Nested bodies are followed down to max_repeat_depth.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::listed;
using testing::observable_state;
using testing::sequence_id;
using testing::value_id;

using Yields = Expected<std::vector<ValueId>, GraphError>;

// Turns either a result list or a refusal into one string, so a case table can hold both; each
// value is followed by a space, so two results read "ValueId(6) ValueId(7) ".
std::string outcome(const Expected<ResultList, GraphError>& result) {
    if (!result) {
        return to_string(result.error());
    }
    std::string text;
    for (const ValueId value : *result) {
        text += to_string(value) + " ";
    }
    return text;
}

// x [4, 8] carried through a repeat that multiplies it by an invariant w [8, 8], adds one bias
// [8] per iteration from a sequence of three and applies GELU.
class RepeatTest : public ::testing::Test {
  protected:
    ComputeGraph graph;
    // Declaration order fixes the numbering: x is 0, w is 1, b0 to b2 are 2 to 4 and y is 5;
    // biases is the first sequence, ValueSequenceId(0).
    const ValueId x = *graph.host_input("x", {4, 8});
    const ValueId w = *graph.parameter("w", {8, 8});
    const ValueId b0 = *graph.parameter("b0", {8});
    const ValueId b1 = *graph.parameter("b1", {8});
    const ValueId b2 = *graph.parameter("b2", {8});
    const ValueId y = *graph.host_input("y", {2});
    const ValueSequenceId biases = *graph.value_sequence("biases", {b0, b1, b2});
};

TEST_F(RepeatTest, RecordsItsBodyAndTakesTheCarriedShapes) {
    // Inside the body the carried x is 0, the invariant w is 1 and the current element of biases
    // is 2, of shape [8]; the gemm, add and gelu then get 3, 4 and 5, so the yield is value 5 and
    // value_shapes holds six entries.
    const auto results = graph.repeat(
        {.count = 3, .carried = {x}, .invariant = {w}, .iterated = {biases}},
        [](RepeatBody& body) -> Yields {
            // The body numbers its own values, arguments first.
            EXPECT_EQ(listed(body.carried()), std::vector{value_id(0)});
            EXPECT_EQ(listed(body.invariant()), std::vector{value_id(1)});
            EXPECT_EQ(listed(body.iterated()), std::vector{value_id(2)});
            EXPECT_EQ(body.value_shape(value_id(2)), TensorShape({8}));
            const ValueId product =
                body.gemm_with_options(body.carried()[0], body.invariant()[0], {}).value();
            const ValueId biased = body.add(product, body.iterated()[0]).value();
            return std::vector{body.gelu(biased).value()};
        });
    // The single result takes the next free graph number, 6, and the shape of the carried x, [4,
    // 8].
    EXPECT_EQ(outcome(results), "ValueId(6) ");
    EXPECT_EQ(graph.value_shape(value_id(6)), TensorShape({4, 8}));

    const Operation operation = graph.operations().back();
    // Only carried then invariant values are operands of the operation; the sequence is recorded
    // apart in iterated_inputs.
    EXPECT_EQ(listed(operation.inputs), (std::vector{x, w}));
    EXPECT_EQ(listed(operation.results), listed(*results));
    const Repeat* repeat = KindView(operation).repeat();
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(repeat->count, 3u);
    EXPECT_EQ(repeat->carried_inputs, 1u);
    EXPECT_EQ(repeat->invariant_inputs, 1u);
    EXPECT_EQ(repeat->iterated_inputs, std::vector{biases});
    const Region& body = repeat->body;
    EXPECT_EQ(body.arguments, (std::vector{value_id(0), value_id(1), value_id(2)}));
    EXPECT_EQ(body.yields, std::vector{value_id(5)});
    ASSERT_EQ(body.operations.size(), 3u);
    // Operations inside a body are numbered from 0 in that region, so the third one, the gelu, is
    // number 2.
    EXPECT_EQ(body.operations[2].id.number(), 2u);
    EXPECT_EQ(body.value_shapes.size(), 6u);
    // Value 3 is the gemm product: [4, 8] times [8, 8] gives [4, 8].
    EXPECT_EQ(body.value_shapes.at(value_id(3)), TensorShape({4, 8}));
}

// Every refusal leaves the graph exactly as it was; the checks on the operands and sequences come
// before the body is built, those on the yields after.
TEST_F(RepeatTest, RefusalsCarryTheirDataAndChangeNothing) {
    // Yields the carried arguments unchanged, so it passes every yield check; cases that use it
    // reach only the checks made before the body runs.
    const auto yield_carried = [](RepeatBody& body) -> Yields { return listed(body.carried()); };
    struct Case {
        std::string what;
        RepeatInputs inputs;
        RepeatBodyBuilder body;
        std::string error;
        bool builds_body;
    };
    // Several cases break two rules at once to pin their order: count 0 beats the missing carried
    // values, an empty carried list is reported before the unknown operand 99, and an unknown
    // carried value before an unknown invariant one.
    const Case cases[] = {
        {"no iteration", {.count = 0, .carried = {x}}, yield_carried, "EmptyRepeat", false},
        {"nothing carried, before unknown operands",
         {.count = 2, .invariant = {value_id(99)}},
         yield_carried,
         "EmptyRepeat",
         false},
        {"an unknown carried value",
         {.count = 2, .carried = {x, value_id(99)}, .invariant = {value_id(98)}},
         yield_carried,
         "UnknownValue(ValueId(99))",
         false},
        {"an unknown invariant value",
         {.count = 2, .carried = {x}, .invariant = {w, value_id(98)}},
         yield_carried,
         "UnknownValue(ValueId(98))",
         false},
        {"an unknown sequence",
         {.count = 2, .carried = {x}, .iterated = {biases, sequence_id(5)}},
         yield_carried,
         "UnknownSequence(ValueSequenceId(5))",
         false},
        {"a sequence shorter than the count",
         {.count = 4, .carried = {x}, .iterated = {biases}},
         yield_carried,
         "ShortSequence { sequence: ValueSequenceId(0), available: 3, required: 4 }",
         false},
        {"the body's own refusal, unchanged",
         {.count = 2, .carried = {x, y}},
         [](RepeatBody& body) -> Yields {
             (void)body.gelu(body.carried()[0]);
             // The body's own error must come out of repeat unchanged, even after the body has
             // already recorded a gelu.
             return unexpected(GraphError(InvalidShape{"the body's own refusal"}));
         },
         R"(InvalidShape("the body's own refusal"))",
         true},
        {"a value of the graph is not a value of the body",
         {.count = 2, .carried = {x}},
         [&](RepeatBody& body) -> Yields {
             // y is graph value 5, but the body holds only its argument 0 at this point, so gelu
             // refuses ValueId(5): a graph value is visible inside a body only when passed in as
             // an argument.
             const auto activated = body.gelu(y);
             if (!activated) {
                 return unexpected(activated.error());
             }
             return std::vector{*activated};
         },
         "UnknownValue(ValueId(5))",
         true},
        {"more yields than carried values",
         {.count = 2, .carried = {x}, .invariant = {w}},
         [](RepeatBody& body) -> Yields {
             // An invariant can be yielded as a value, but one carried value allows exactly one
             // yield, so two are refused.
             return std::vector{body.carried()[0], body.invariant()[0]};
         },
         "YieldArity { expected: 1, actual: 2 }",
         true},
        {"no yield",
         {.count = 2, .carried = {x}},
         [](RepeatBody&) -> Yields { return std::vector<ValueId>{}; },
         "YieldArity { expected: 1, actual: 0 }",
         true},
        {"a yield that is not a value of the body",
         {.count = 2, .carried = {x, y}},
         [](RepeatBody& body) -> Yields {
             return std::vector{body.carried()[0], value_id(42)};
         },
         "UnknownValue(ValueId(42))",
         true},
        {"yields in the wrong order",
         {.count = 2, .carried = {x, y}},
         [](RepeatBody& body) -> Yields {
             // x [4, 8] and y [2] swapped mismatch at both positions; the yields are checked in
             // order, so index 0 is reported.
             return std::vector{body.carried()[1], body.carried()[0]};
         },
         "YieldShape { index: 0 }",
         true},
        {"a yield of another shape than its carried value",
         {.count = 1, .carried = {x, y}, .iterated = {biases}},
         [](RepeatBody& body) -> Yields {
             // With count 1 the three-element sequence is long enough; its element is [8] while
             // the carried y is [2], so index 1 fails.
             return std::vector{body.carried()[0], body.iterated()[0]};
         },
         "YieldShape { index: 1 }",
         true},
    };
    // Each case runs against the same fixture graph, which is correct only because a refusal
    // changes nothing; built records whether repeat ever called the body.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        bool built = false;
        const std::string before = observable_state(graph);
        const auto result = graph.repeat(test.inputs, [&](RepeatBody& body) {
            built = true;
            return test.body(body);
        });
        EXPECT_EQ(outcome(result), test.error);
        EXPECT_EQ(built, test.builds_body);
        EXPECT_EQ(observable_state(graph), before);
    }
    // After thirteen refusals the next repeat still gets ValueId(6) and operation number 0, so no
    // refused attempt used up a value or an operation number.
    EXPECT_EQ(outcome(graph.repeat({.count = 1, .carried = {y}}, yield_carried)), "ValueId(6) ");
    EXPECT_EQ(graph.operations().back().id.number(), 0u);
}

TEST_F(RepeatTest, RepeatsNestAndIterateOverTheGraphsSequences) {
    const auto inner_body = [](RepeatBody& body) -> Yields {
        return std::vector{body.add(body.carried()[0], body.iterated()[0]).value()};
    };
    // Outer body: x is 0, y is 1 and the gelu is 2; the inner repeat's result is 3, and the body
    // yields 3 and 1, which become graph values 6 and 7.
    const auto outer_body = [&](RepeatBody& body) -> Yields {
        const ValueId activated = body.gelu(body.carried()[0]).value();
        const auto inner =
            body.repeat({.count = 3, .carried = {activated}, .iterated = {biases}}, inner_body);
        if (!inner) {
            return unexpected(inner.error());
        }
        return std::vector{(*inner)[0], body.carried()[1]};
    };
    const auto results = graph.repeat({.count = 2, .carried = {x, y}}, outer_body);
    EXPECT_EQ(outcome(results), "ValueId(6) ValueId(7) ");
    EXPECT_EQ(graph.value_shape(value_id(7)), TensorShape({2}));

    const Region& outer = KindView(graph.operations().back()).repeat()->body;
    ASSERT_EQ(outer.operations.size(), 2u);
    const Repeat* inner = KindView(outer.operations[1]).repeat();
    ASSERT_NE(inner, nullptr);
    // The inner repeat's operand is numbered in the outer body's space: value 2, the gelu.
    EXPECT_EQ(listed(outer.operations[1].inputs), std::vector{value_id(2)});
    EXPECT_EQ(inner->count, 3u);
    // Inner body: the carried argument is 0 and the element of biases is 1, of shape [8]; its only
    // operation is the add.
    EXPECT_EQ(inner->body.arguments, (std::vector{value_id(0), value_id(1)}));
    EXPECT_EQ(inner->body.value_shapes.at(value_id(1)), TensorShape({8}));
    ASSERT_EQ(inner->body.operations.size(), 1u);
    EXPECT_EQ(KindView(inner->body.operations[0]).kind(), OperationKind::Add);

    // A refusal deep inside travels out unchanged and leaves the graph as it was.
    const std::string before = observable_state(graph);
    // Count 4 overruns the three-element sequence inside the inner repeat; the outer body returns
    // that error untouched, so the top-level call reports it.
    const auto refused =
        graph.repeat({.count = 2, .carried = {x}}, [&](RepeatBody& body) -> Yields {
            const auto inner = body.repeat(
                {.count = 4, .carried = {body.carried()[0]}, .iterated = {biases}}, inner_body);
            if (!inner) {
                return unexpected(inner.error());
            }
            return listed(*inner);
        });
    EXPECT_EQ(outcome(refused),
              "ShortSequence { sequence: ValueSequenceId(0), available: 3, required: 4 }");
    EXPECT_EQ(observable_state(graph), before);
}

// A repeat whose body holds a repeat, and so on, `levels` bodies deep, each carrying `x` and
// applying GELU at the bottom.
Expected<ResultList, GraphError> nested_repeat(OperationBuilder<ComputeGraph>& graph, ValueId x,
                                               std::size_t levels) {
    // std::function lets the lambda call itself through its by-reference capture of nest.
    // Recursion stops once body.depth() equals levels, so `levels` bodies are built in all, as the
    // depth walk below counts.
    const std::function<Yields(RepeatBody&)> nest = [&](RepeatBody& body) -> Yields {
        if (body.depth() == levels) {
            return std::vector{body.gelu(body.carried()[0]).value()};
        }
        const auto inner = body.repeat({.count = 1, .carried = {body.carried()[0]}}, nest);
        if (!inner) {
            return unexpected(inner.error());
        }
        return listed(*inner);
    };
    return graph.repeat({.count = 1, .carried = {x}}, nest);
}

TEST_F(RepeatTest, BodiesNestToTheLimitAndNoDeeper) {
    const std::string before = observable_state(graph);
    // One level past the limit is refused with the fixed message, and the graph is as before even
    // though many bodies were under construction.
    EXPECT_EQ(outcome(nested_repeat(graph, x, max_repeat_depth + 1)),
              "InvalidShape(\"repeat nesting exceeds 64 levels\")");
    EXPECT_EQ(observable_state(graph), before);

    ASSERT_TRUE(nested_repeat(graph, x, max_repeat_depth));
    std::size_t depth = 0;
    // Each body's last operation is the next repeat down, except in the innermost, whose last
    // operation is the Gelu; the walk stops there.
    for (const Region* body = &KindView(graph.operations().back()).repeat()->body;;
         body = &KindView(body->operations.back()).repeat()->body) {
        ++depth;
        if (KindView(body->operations.back()).kind() != OperationKind::Repeat) {
            break;
        }
    }
    EXPECT_EQ(depth, max_repeat_depth);

    // Every walk over the graph reaches the deepest body: the printers, a copy and, at the end of
    // this test, destruction.
    const std::string text = to_text(graph);
    // Each nesting level adds four spaces of indent in to_text, so the innermost gelu, operation 0
    // of its body, appears after at least that many spaces.
    EXPECT_NE(text.find(std::string(4 * max_repeat_depth, ' ') + "operation 0: %1 = Gelu(%0)"),
              std::string::npos);
    // Dot cluster names add "_op0" for every further level, since each nested repeat is operation
    // 0 of the body above it.
    std::string deepest_cluster = "subgraph cluster_op0";
    for (std::size_t level = 1; level < max_repeat_depth; ++level) {
        deepest_cluster += "_op0";
    }
    EXPECT_NE(to_dot(graph).find(deepest_cluster), std::string::npos);
    // Copying the graph has to walk every body down to the deepest one; its text must match the
    // original's.
    const ComputeGraph copy = graph;
    EXPECT_EQ(to_text(copy), text);
}

}  // namespace
}  // namespace zel_codegen::graph
