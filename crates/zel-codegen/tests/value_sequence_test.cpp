/*
 * Checks that value sequences are numbered from a counter of their own, apart from value
 * identifiers. It also checks that a refused sequence changes nothing, not even that counter. A
 * fixture supplies three values: two of one shape and one whose shape holds the same number of
 * elements in a different arrangement.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::observable_state;
using testing::value_id;

// Turns either the new id or the error into text, so that one string comparison covers success and
// failure alike.
std::string outcome(const Expected<ValueSequenceId, GraphError>& result) {
    return result ? to_string(*result) : to_string(result.error());
}

class ValueSequenceTest : public ::testing::Test {
  protected:
    ComputeGraph graph;
    // The three fixture values take ValueId 0, 1 and 2 in member order. a and b are [2, 3]; c is
    // [3, 2], also six elements.
    const ValueId a = *graph.host_input("a", {2, 3});
    const ValueId b = *graph.parameter("b", {2, 3});
    const ValueId c = *graph.host_input("c", {3, 2});
};

TEST_F(ValueSequenceTest, SequencesAreNumberedFromTheGraphsOwnCounter) {
    EXPECT_EQ(outcome(graph.value_sequence("pair", {a, b})), "ValueSequenceId(0)");
    // Members may repeat, and a sequence may be empty.
    EXPECT_EQ(outcome(graph.value_sequence("again", {b, a, a})), "ValueSequenceId(1)");
    EXPECT_EQ(outcome(graph.value_sequence("none", {})), "ValueSequenceId(2)");

    // Three sequences were made, and the gelu result below is still ValueId(3), right after the
    // fixture's three values.
    ASSERT_EQ(graph.sequences().size(), 3u);
    const ValueSequence& again = graph.sequences()[1];
    EXPECT_EQ(again.id, testing::sequence_id(1));
    EXPECT_EQ(again.name, "again");
    EXPECT_EQ(again.values, (std::vector<ValueId>{b, a, a}));
    // Sequences take no value or operation identifiers.
    EXPECT_EQ(testing::outcome(graph.gelu(a)), "ValueId(3)");
}

TEST_F(ValueSequenceTest, UnsuitableMembersAreRefusedAndChangeNothing) {
    // Sequence 0 exists before the failures, so the sequence made at the end shows whether any
    // failure used up an id.
    ASSERT_TRUE(graph.value_sequence("first", {a}).has_value());
    struct Case {
        std::string what;
        std::string name;
        std::vector<ValueId> values;
        std::string error;
    };
    // The cases pin the order of the checks: the name first, then every member's existence, then
    // the shapes. In {a, b, c, c}, entry 2 is the first whose shape differs from entry 0's [2, 3].
    // In {c, a}, entry 1 is [2, 3] against [3, 2], even though both hold six elements.
    const Case cases[] = {
        {"an empty name, before the members", "", {value_id(9)}, "EmptyName"},
        {"the first unknown member",
         "s",
         {a, value_id(9), value_id(8)},
         "UnknownValue(ValueId(9))"},
        {"unknown members before shapes", "s", {a, c, value_id(7)}, "UnknownValue(ValueId(7))"},
        {"the first member of another shape than the first",
         "s",
         {a, b, c, c},
         "SequenceShape { entry: 2 }"},
        {"equal element counts are not enough", "s", {c, a}, "SequenceShape { entry: 1 }"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A snapshot taken before each attempt, so that the comparison after it catches any
        // partial change.
        const std::string before = observable_state(graph);
        EXPECT_EQ(outcome(graph.value_sequence(test.name, test.values)), test.error);
        EXPECT_EQ(observable_state(graph), before);
    }
    // Getting ValueSequenceId(1) here means none of the five refusals advanced the counter.
    EXPECT_EQ(outcome(graph.value_sequence("next", {c})), "ValueSequenceId(1)");
}

}  // namespace
}  // namespace zel_codegen::graph
