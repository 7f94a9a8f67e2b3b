/*
 * Tests the two readable forms of a compute graph: the line-based text form from `to_text` and the
 * Graphviz DOT form from `to_dot` and `write_dot`. Each test builds a small graph through the
 * builder calls and compares the whole output, or a single label in it, with the expected text.
 * The expected strings pin down value numbering, the order of lines, how options and shapes are
 * printed, how repeat bodies nest, and how name bytes are escaped. A local UTF-8 decoder checks
 * that DOT output for every possible byte value stays well-formed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using Yields = Expected<std::vector<ValueId>, GraphError>;

// Every kind, options of every record, a sequence, outputs, a repeat with a nested repeat, and a
// name that needs quoting.
ComputeGraph every_kind() {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {2, 4, 6});
    const ValueId w = *graph.parameter("w \"0\"", {6, 6});
    const ValueId bias = *graph.parameter("bias", {6});
    // With `transpose_right`, [2, 4, 6] times [6, 6] keeps the shape [2, 4, 6].
    const ValueId projected = *graph.gemm_with_options(x, w, {.transpose_right = true});
    // 2·4·6 = 48 elements are reshaped into 2·2·4·3 = 48, so the view is accepted.
    const ValueId heads = *graph.view(projected, {2, 2, 4, 3});
    const ValueId attended = *graph.flash_attention_with_options(
        heads, heads, heads, {.causal = true, .scale = AttentionScale::value(0.125f)});
    // Empty options print as `causal: false` and `scale: inverse_sqrt_query_width`, so both
    // default spellings appear in the text.
    const ValueId plain = *graph.flash_attention_with_options(heads, heads, heads, {});
    const ValueId sum = *graph.add(attended, plain);
    const ValueSequenceId biases = *graph.value_sequence("biases", {bias, bias});
    // The body's arguments are numbered carried, then invariant, then iterated. Here that gives %0
    // for `sum`, %1 for `bias` and %2 for one element of `biases`, shown as [6].
    const auto results =
        graph.repeat({.count = 2, .carried = {sum}, .invariant = {bias}, .iterated = {biases}},
                     [](RepeatBody& body) -> Yields {
                         const ValueId activated = body.gelu(body.carried()[0]).value();
                         // A nested body numbers its values from %0 again and is indented one more
                         // level in the text.
                         const auto inner = body.repeat(
                             {.count = 1, .carried = {activated}}, [](RepeatBody& inner) -> Yields {
                                 return std::vector{inner.gelu(inner.carried()[0]).value()};
                             });
                         // The outer body yields the inner repeat's result, which becomes the
                         // outer repeat's single result %8 with the carried shape.
                         return std::vector{(*inner)[0]};
                     });
    (void)graph.transpose(heads, {0, 2, 1, 3});
    (void)graph.relu(*graph.layer_norm(x, bias, bias));
    (void)graph.mark_output((*results)[0]);
    (void)graph.mark_output(plain);
    return graph;
}

TEST(GraphText, ShowsEveryInputAndOperationWithOptionsAndShapes) {
    // Top-level values share one numbering across inputs and operation results, while operations
    // and sequences each count separately from 0.
    EXPECT_EQ(to_text(every_kind()),
              R"(zel-graph 1
input %0 "x": host [2, 4, 6]
input %1 "w \"0\"": parameter [6, 6]
input %2 "bias": parameter [6]
sequence 0 "biases": [%2, %2]
operation 0: %3 = Gemm(%0, %1) {transpose_left: false, transpose_right: true} : [2, 4, 6]
operation 1: %4 = View(%3) {shape: [2, 2, 4, 3]} : [2, 2, 4, 3]
operation 2: %5 = FlashAttention(%4, %4, %4) {causal: true, scale: 0.125} : [2, 2, 4, 3]
operation 3: %6 = FlashAttention(%4, %4, %4) {causal: false, scale: inverse_sqrt_query_width} : [2, 2, 4, 3]
operation 4: %7 = Add(%5, %6) {broadcasting: numpy} : [2, 2, 4, 3]
operation 5: %8 = Repeat(%7, %2) {count: 2, carried: 1, invariant: 1, iterated: [sequence 0]} : [2, 2, 4, 3]
    body(%0: [2, 2, 4, 3], %1: [6], %2: [6])
    operation 0: %3 = Gelu(%0) : [2, 2, 4, 3]
    operation 1: %4 = Repeat(%3) {count: 1, carried: 1, invariant: 0, iterated: []} : [2, 2, 4, 3]
        body(%0: [2, 2, 4, 3])
        operation 0: %1 = Gelu(%0) : [2, 2, 4, 3]
        yield %1
    yield %4
operation 6: %9 = Transpose(%4) {permutation: [0, 2, 1, 3]} : [2, 4, 2, 3]
operation 7: %10 = LayerNorm(%0, %2, %2) {axis: -1, epsilon: 1e-05} : [2, 4, 6]
operation 8: %11 = Relu(%10) : [2, 4, 6]
output %8
output %6
)");
    // The DOT form labels an operation with the same options.
    const std::string label = R"(label="LayerNorm\naxis: -1, epsilon: 1e-05\n[2, 4, 6]")";
    // The DOT label separates kind, options and shape with the two characters backslash and n, not
    // with a newline.
    EXPECT_NE(to_dot(every_kind()).find(label), std::string::npos);
    // An empty graph writes only the header line.
    EXPECT_EQ(to_text(ComputeGraph()), "zel-graph 1\n");
}

// A reader receives identifiers from the builder in the order it meets the lines, so inputs and
// operations keep the order they were added in, and each sequence stands where its members exist
// and the sequences numbered before it are written.
TEST(GraphText, KeepsTheOrderOfCreation) {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {3});
    const ValueId doubled = *graph.add(x, x);
    (void)graph.value_sequence("empty", {});
    const ValueId y = *graph.parameter("y", {3});
    (void)graph.value_sequence("late", {y, doubled});
    (void)graph.value_sequence("early", {x});
    (void)graph.gelu(y);
    // "empty" has no members, so it comes first. "late" must wait until %2 exists. "early" names
    // only %0, yet it still follows "late" because sequence 1 has to be written before sequence 2.
    EXPECT_EQ(to_text(graph), R"(zel-graph 1
sequence 0 "empty": []
input %0 "x": host [3]
operation 0: %1 = Add(%0, %0) {broadcasting: numpy} : [3]
input %2 "y": parameter [3]
sequence 1 "late": [%2, %1]
sequence 2 "early": [%0]
operation 1: %3 = Gelu(%2) : [3]
)");
}

// Names hold any bytes; the text form stays valid UTF-8 with no control or bidirectional
// formatting character in it.
TEST(GraphText, EscapesNamesIntoPrintableUtf8) {
    // `name` is the raw bytes given to the builder, and `quoted` is how the text form must show
    // them, quotes included.
    struct Case {
        std::string name;
        std::string quoted;
    };
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xff\xfe", R"("\x{ff}\x{fe}")"},
        // A lead byte without its continuation, an overlong slash, an encoded surrogate.
        {"\xc3!", R"("\x{c3}!")"},
        {"\xc0\xaf", R"("\x{c0}\x{af}")"},
        {"\xed\xa0\x80", R"("\x{ed}\x{a0}\x{80}")"},
        {"\xf4\x90\x80\x80", R"("\x{f4}\x{90}\x{80}\x{80}")"},
        {"abc\xe2\x80\xae"
         "exe.txt",
         R"("abc\u{202e}exe.txt")"},
        {"\xd8\x9c\xe2\x80\x8e\xe2\x81\xa6\xe2\x81\xa9", R"("\u{61c}\u{200e}\u{2066}\u{2069}")"},
        {std::string("a\0b\n\x7f\xc2\x9f", 7), R"("a\0b\n\u{7f}\u{9f}")"},
        {"# not a comment", R"("# not a comment")"},
    };
    // A fresh graph per case keeps the input at %0, so only the quoted name differs between
    // expected lines.
    for (const Case& c : cases) {
        ComputeGraph graph;
        (void)graph.host_input(c.name, {});
        EXPECT_EQ(to_text(graph), "zel-graph 1\ninput %0 " + c.quoted + ": host []\n") << c.quoted;
    }
}

// Repeat bodies are drawn inside a cluster, with node names prefixed by the owning operation.
TEST(GraphDot, DrawsProducersToConsumersAndBodiesAsClusters) {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {4});
    const ValueSequenceId steps = *graph.value_sequence("steps", {x, x});
    const auto results = graph.repeat(
        {.count = 2, .carried = {x}, .iterated = {steps}}, [](RepeatBody& body) -> Yields {
            return std::vector{body.add(body.carried()[0], body.iterated()[0]).value()};
        });
    (void)graph.mark_output((*results)[0]);
    std::ostringstream written;
    write_dot(written, graph);
    // Writing to a stream and returning a string must give identical text.
    EXPECT_EQ(written.str(), to_dot(graph));
    // A sequence gets one edge per member, so {x, x} draws two identical edges. The yield edge
    // uses `constraint=false` so that it does not affect the layout ranks.
    EXPECT_EQ(to_dot(graph),
              R"(digraph compute_graph {
    node [fontname="monospace", fontsize=10];
    edge [fontname="monospace", fontsize=9];
    input0 [shape=ellipse, label="x\nhost [4]"];
    op0 [shape=box, label="Repeat\ncount: 2, carried: 1, invariant: 0, iterated: [sequence 0]\n[4]"];
    input0 -> op0 [label="%0 [4]"];
    sequence0 -> op0 [style=dashed];
    subgraph cluster_op0 {
        label="body of operation 0";
        op0_argument0 [shape=ellipse, label="%0 [4]"];
        op0_argument1 [shape=ellipse, label="%1 [4]"];
        op0_op0 [shape=box, label="Add\nbroadcasting: numpy\n[4]"];
        op0_argument0 -> op0_op0 [label="%0 [4]"];
        op0_argument1 -> op0_op0 [label="%1 [4]"];
        op0_yield [shape=note, label="yield"];
        op0_op0 -> op0_yield [label="%2 [4]"];
    }
    op0 -> op0_argument0 [style=dashed];
    op0 -> op0_argument1 [style=dashed];
    op0_yield -> op0 [style=dashed, constraint=false];
    sequence0 [shape=note, label="sequence 0\nsteps"];
    input0 -> sequence0 [label="%0 [4]"];
    input0 -> sequence0 [label="%0 [4]"];
    output0 [shape=note, label="output 0"];
    op0 -> output0 [label="%1 [4]"];
}
)");
}

// Whether `text` is well-formed UTF-8, decoded code point by code point.
bool valid_utf8(std::string_view text) {
    // The smallest code point each encoded length may carry, indexed by length; a smaller value
    // means an overlong encoding.
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // Lead bytes 110xxxxx, 1110xxxx and 11110xxx give lengths 2, 3 and 4. Continuation bytes
        // (10xxxxxx) and 0xF8–0xFF give 0, which is rejected.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xe  ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        // Rejects a bad lead byte, and a sequence cut off by the end of the text.
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        // 0x7f >> length keeps the lead's payload bits: five for length 2, four for 3, three for
        // 4. For "é" (C3 A9), C3 & 0x1f = 3, and 3 << 6 | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? lead : lead & (0x7fu >> length);
        for (std::size_t offset = 1; offset < length; ++offset) {
            const auto next = static_cast<unsigned char>(text[at + offset]);
            // Every byte after the lead must have the form 10xxxxxx.
            if ((next >> 6) != 0x2) {
                return false;
            }
            code = code << 6 | (next & 0x3fu);
        }
        // C0 AF decodes to 0x2F, below 0x80, so it is overlong. ED A0 80 decodes to 0xD800, a
        // surrogate. F4 90 80 80 decodes to 0x110000, above the Unicode range.
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        at += length;
    }
    return true;
}

// The shape [1] makes every label end in `\nhost [1]`, which the checks below rely on.
std::string dot_of_input_named(std::string_view name) {
    ComputeGraph graph;
    (void)*graph.host_input(name, {1});
    return to_dot(graph);
}

TEST(GraphDot, IsValidUtf8AndShowsEveryByteOfANameVisibly) {
    struct Case {
        std::string name;
        std::string label;
    };
    const Case cases[] = {
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"\xc2\xa0\xe2\x80\xae", "\xc2\xa0\xe2\x80\xae"},
        {R"(q"b\)", R"(q\"b\\)"},
        {"a\tb\x1b", R"(a\\u{9}b\\u{1b})"},
        {std::string(1, '\0'), R"(\\u{0})"},
        {"\x7f\xc2\x80\xc2\x9f", R"(\\u{7f}\\u{80}\\u{9f})"},
        {"\xff\xfe", R"(\\x{ff}\\x{fe})"},
        // Overlong, a surrogate, beyond U+10FFFF, cut short, a stray continuation byte.
        {"\xc0\xaf", R"(\\x{c0}\\x{af})"},
        {"\xed\xa0\x80", R"(\\x{ed}\\x{a0}\\x{80})"},
        {"\xf4\x90\x80\x80", R"(\\x{f4}\\x{90}\\x{80}\\x{80})"},
        {"\xe2\x82z", R"(\\x{e2}\\x{82}z)"},
        {"\x80z", R"(\\x{80}z)"},
    };
    for (const Case& c : cases) {
        const std::string dot = dot_of_input_named(c.name);
        EXPECT_NE(dot.find("label=\"" + c.label + "\\nhost [1]\""), std::string::npos) << dot;
    }

    // Every byte value alone, and all of them in one name.
    std::string every_byte;
    // Each single-byte name must still produce well-formed UTF-8.
    for (int value = 0; value < 256; ++value) {
        every_byte += static_cast<char>(value);
        const std::string dot = dot_of_input_named(std::string(1, static_cast<char>(value)));
        EXPECT_TRUE(valid_utf8(dot)) << value;
    }
    const std::string dot = dot_of_input_named(every_byte);
    EXPECT_TRUE(valid_utf8(dot));
    // Even with all 256 bytes in one name, no C0 control byte other than newline, and no DEL, may
    // reach the DOT output.
    EXPECT_EQ(std::count_if(dot.begin(), dot.end(),
                            [](char byte) {
                                return (static_cast<unsigned char>(byte) < 0x20 && byte != '\n') ||
                                       byte == 0x7f;
                            }),
              0);
}

}  // namespace
}  // namespace zel_codegen::graph
