/*
 * Checks that the text forms of shapes, identifiers, optional shapes, graph errors and whole
 * graphs print plain decimal digits, whatever the locale or the stream's flags. A graph is built
 * whose printed numbers reach four digits, and its text and dot forms are taken before the global
 * locale changes, as the baseline. GlobalLocale then installs a locale that groups digits in
 * threes. Each form is written twice: once on a fresh stream, which takes that global locale, and
 * once on a stream given the grouping locale explicitly plus the hex, showbase, showpos and
 * uppercase flags. Every result must equal the expected text or the baseline.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::sequence_id;
using testing::value_id;

// Groups digits in threes, as many a named locale does.
struct GroupingPunctuation : std::numpunct<char> {
    // Any writer that honours this facet would print 1000000 as 1,000,000, so a single comma in a
    // form reveals that the locale leaked in.
    char do_thousands_sep() const override { return ','; }
    // Each character of the grouping string gives a group size; a single 3 repeats for every
    // group.
    std::string do_grouping() const override { return "\3"; }
};

std::locale grouping_locale() {
    // The locale takes the facet and deletes it when its last copy goes, so the bare new is not
    // leaked.
    return std::locale(std::locale::classic(), new GroupingPunctuation);
}

// Sets the program's global locale for one scope.
class GlobalLocale {
  public:
    // std::locale::global returns the locale it replaces. That locale is kept so the destructor
    // can restore it, and later tests in the same process see the locale they started with.
    explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
    // Copying is deleted so that the old locale is restored once, by the single owner.
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;
    ~GlobalLocale() { std::locale::global(previous_); }

  private:
    std::locale previous_;
};

// A graph in which the numbers its text forms print reach four digits: value, operation and
// sequence numbers, extents and view shapes.
ComputeGraph graph_of_large_numbers() {
    ComputeGraph graph;
    // Input x takes value %0. The extents are large enough that grouping would insert separators.
    const ValueId x = *graph.host_input("x", {1000000, 4294967295});
    ValueId last = x;
    // The thousand gelu operations are numbered 0 to 999 and produce %1 to %1000. The view after
    // them is therefore operation 1000, producing %1001, as the spot-checks below expect.
    for (int step = 0; step < 1000; ++step) {
        last = *graph.gelu(last);
    }
    (void)*graph.view(last, {4294967295, 1000000});
    // These sequences take ids 0 to 999, so `members` becomes sequence 1000.
    for (int sequence = 0; sequence < 1000; ++sequence) {
        (void)*graph.value_sequence("s", {});
    }
    const ValueSequenceId members = *graph.value_sequence("members", {x});
    // The repeat is operation 1001 and yields %1002, which becomes the graph's output.
    const auto repeated = graph.repeat(
        {.count = 1, .carried = {last}, .iterated = {members}},
        [](RepeatBody& body) -> Expected<std::vector<ValueId>, GraphError> {
            // The body adds the carried value to the current member of the iterated sequence.
            return std::vector{body.add(body.carried()[0], body.iterated()[0]).value()};
        });
    (void)graph.mark_output((*repeated)[0]);
    return graph;
}

// The first line where `actual` differs from `expected`, or nothing: a graph's forms run to
// thousands of lines, and one is enough to show the fault.
std::string first_difference(const std::string& expected, const std::string& actual) {
    std::istringstream expected_lines(expected);
    std::istringstream actual_lines(actual);
    std::string expected_line;
    std::string actual_line;
    // Lines are compared in order. The first mismatch, or an actual text that runs out early, ends
    // the search and reports both lines.
    while (std::getline(expected_lines, expected_line)) {
        if (!std::getline(actual_lines, actual_line) || actual_line != expected_line) {
            return "expected \"" + expected_line + "\", got \"" + actual_line + '"';
        }
    }
    // After all expected lines match, a remaining actual line is reported as extra. An empty
    // result means the two texts are identical.
    return std::getline(actual_lines, actual_line) ? "extra \"" + actual_line + '"' : "";
}

TEST(TextForms, ArePlainDecimalWhateverTheLocaleAndTheStreamsFlags) {
    const ComputeGraph graph = graph_of_large_numbers();
    const TensorShape shape{1000000, 4294967295};
    // Each entry pairs an expected text with a writer, so the same form can be written onto
    // streams in different states.
    const std::vector<std::pair<std::string, std::function<void(std::ostream&)>>> forms = {
        {"TensorShape([1000000, 4294967295])", [&](std::ostream& out) { out << shape; }},
        {"ValueId(1000)", [](std::ostream& out) { out << value_id(1000); }},
        {"ValueSequenceId(4294967294)", [](std::ostream& out) { out << sequence_id(4294967294); }},
        {"Some(TensorShape([1000000, 4294967295]))",
         [&](std::ostream& out) { out << OptionalShapeRef(shape); }},
        {"Some(TensorShape([1000000, 4294967295]))",
         [&](std::ostream& out) { out << std::optional<TensorShape>(shape); }},
        {"UnknownValue(ValueId(1000))",
         [](std::ostream& out) { out << GraphError(UnknownValue{value_id(1000)}); }},
        {"UnknownSequence(ValueSequenceId(1000))",
         [](std::ostream& out) { out << GraphError(UnknownSequence{sequence_id(1000)}); }},
        {"ShortSequence { sequence: ValueSequenceId(1000), available: 1000000, required: "
         "4294967295 }",
         [](std::ostream& out) {
             out << GraphError(ShortSequence{sequence_id(1000), 1000000, 4294967295});
         }},
        {"YieldArity { expected: 1000, actual: 18446744073709551615 }",
         [](std::ostream& out) {
             // The largest 64-bit unsigned value, the widest number any of these forms prints.
             out << GraphError(YieldArity{1000, 18446744073709551615u});
         }},
        {"SequenceShape { entry: 1000000 }",
         [](std::ostream& out) { out << GraphError(SequenceShape{1000000}); }},
        {"YieldShape { index: 1000000 }",
         [](std::ostream& out) { out << GraphError(YieldShape{1000000}); }},
    };
    // These are made under the program's original locale and serve as the baseline for the
    // comparisons made later under the grouping locale.
    const std::string text = to_text(graph);
    const std::string dot = to_dot(graph);
    // The numbering traced in graph_of_large_numbers shows up here: %0, operation 1000, sequence
    // 1000 and output %1002.
    for (const char* piece :
         {"input %0 \"x\": host [1000000, 4294967295]\n",
          "operation 1000: %1001 = View(%1000) {shape: [4294967295, 1000000]}",
          "{count: 1, carried: 1, invariant: 0, iterated: [sequence 1000]}", "output %1002\n"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
    for (const char* piece : {"label=\"%1000 [1000000, 4294967295]\"", "sequence1000 -> op1001",
                              "label=\"body of operation 1001\""}) {
        EXPECT_NE(dot.find(piece), std::string::npos) << piece;
    }

    // From here until the end of the test, every newly made stream starts with the grouping
    // locale.
    const GlobalLocale grouping(grouping_locale());
    for (const auto& [expected, write] : forms) {
        // A fresh ostringstream takes the global locale when it is constructed, so this write
        // checks that the global locale is ignored.
        std::ostringstream global;
        write(global);
        EXPECT_EQ(global.str(), expected);
        std::ostringstream flagged;
        flagged.imbue(grouping_locale());
        // If these flags reached the numbers, 1000 would print as +1000 or as 0X3E8, so an exact
        // match shows that they did not.
        flagged << std::hex << std::showbase << std::showpos << std::uppercase;
        write(flagged);
        EXPECT_EQ(flagged.str(), expected);
    }
    EXPECT_EQ(to_string(shape), "TensorShape([1000000, 4294967295])");
    EXPECT_EQ(to_string(value_id(1000)), "ValueId(1000)");
    EXPECT_EQ(to_string(GraphError(YieldShape{1000000})), "YieldShape { index: 1000000 }");
    // Compares a graph made again under the grouping global locale against the baseline taken
    // before the locale changed.
    EXPECT_EQ(first_difference(dot, to_dot(graph)), "");
    EXPECT_EQ(first_difference(text, to_text(graph)), "");
    std::ostringstream flagged;
    flagged.imbue(grouping_locale());
    flagged << std::hex;
    write_dot(flagged, graph);
    EXPECT_EQ(first_difference(dot, flagged.str()), "");
    // str("") empties the buffer but keeps the locale and the hex flag, so write_text is checked
    // on the same flagged stream.
    flagged.str("");
    write_text(flagged, graph);
    EXPECT_EQ(first_difference(text, flagged.str()), "");
}

}  // namespace
}  // namespace zel_codegen::graph
