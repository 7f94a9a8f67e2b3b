/*
 * Tests turning a graph's line-based text, which starts with "zel-graph 1", into a ComputeGraph
 * through parse_graph, read_graph and read_graph_file, and printing one back with to_text.
 * Hand-built graphs and graphs drawn at random must print the same text after a parse.
 * Hand-written texts check that comments, spacing and extra escapes are accepted and printed in
 * one canonical form. Error cases pin the message and line:column of each refusal, whether syntax,
 * identifier order, number range or a refusal passed up from the graph builder. Input that is not
 * a graph, is too long or nests too deep is refused.
 */
#include "zel_codegen/graph/graph_parse.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "graph/tests/random.hpp"
#include "zel_codegen/graph.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_codegen::graph {
namespace {

using Yields = Expected<std::vector<ValueId>, GraphError>;

// The text's graph printed again, or the error's text form. The text is read from memory of its
// exact size, so that a read past its end is one a sanitizer sees.
std::string reprinted(std::string_view text) {
    // new char[0] is valid, so the empty text still gets its own allocation with nothing readable
    // in it.
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    const auto graph = parse_graph(std::string_view(exact.get(), text.size()));
    // An error comes back as "error " plus its text, so one string comparison covers both
    // outcomes.
    return graph ? to_text(*graph) : "error " + to_string(graph.error());
}

// The round trip compares text, not graphs: printing the parsed graph must give the same bytes as
// printing the original.
void expect_round_trip(const ComputeGraph& graph) {
    const std::string text = to_text(graph);
    EXPECT_EQ(reprinted(text), text);
}

// Every kind with its options, attention scales at the edges of single precision, names of any
// bytes, inputs added between operations, sequences, outputs, and repeats nested in repeats.
TEST(GraphParse, ReadsBackEveryKindOfContent) {
    ComputeGraph graph;
    // The name mixes a quote, a backslash, a line feed, a tab, a lone 0xff byte that is not valid
    // UTF-8, multibyte sequences and a '#'. Each must be escaped or carried through so that
    // parsing restores the same bytes.
    const ValueId x =
        *graph.host_input("x \"quoted\" \\ back\nslash\t\xff\xe2\x80\xae#", {2, 4, 6});
    // An explicit length keeps the leading NUL byte, which a plain literal would end at.
    const ValueId w = *graph.parameter(std::string("\0w", 2), {6, 6});
    const ValueId projected = *graph.gemm_with_options(x, w, {.transpose_right = true});
    const ValueId bias = *graph.parameter("bias", {6});
    // projected is [2, 4, 6], 48 elements, the same count as [2, 2, 4, 3], so the view is
    // accepted.
    const ValueId heads = *graph.view(projected, {2, 2, 4, 3});
    // Each scale must print with enough digits to read back as the same float, down to the
    // smallest denormal and up to the largest finite value.
    for (const float scale : {0.125f, std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(), 0.1f, 3.0f}) {
        (void)*graph.flash_attention_with_options(
            heads, heads, heads, {.causal = true, .scale = AttentionScale::value(scale)});
    }
    const ValueId plain = *graph.flash_attention_with_options(heads, heads, heads, {});
    const ValueId sum = *graph.add(plain, plain);
    const ValueSequenceId biases = *graph.value_sequence("biases", {bias, bias, bias});
    (void)*graph.value_sequence("no members", {});
    // The outer repeat uses every operand group, with two carried, one invariant and one iterated.
    // biases has three members, more than the two iterations need.
    const auto results = graph.repeat(
        {.count = 2, .carried = {sum, heads}, .invariant = {bias}, .iterated = {biases}},
        [](RepeatBody& body) -> Yields {
            const ValueId activated = body.gelu(body.carried()[0]).value();
            // The inner repeat takes the outer body's iterated entry as its invariant, so an
            // operand defined only inside a body must print and read back.
            const auto inner = body.repeat(
                {.count = 3, .carried = {activated}, .invariant = {body.iterated()[0]}},
                [](RepeatBody& inner) -> Yields {
                    return std::vector{inner.add(inner.carried()[0], inner.carried()[0]).value()};
                });
            // The body yields one value per carried operand, in order: the inner repeat's result
            // in place of sum, and heads unchanged.
            return std::vector{(*inner)[0], body.carried()[1]};
        });
    (void)*graph.relu(*graph.transpose(heads, {3, 0, 2, 1}));
    for (const float epsilon : {1e-5f, std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::max(), 0.1f}) {
        (void)*graph.layer_norm_with_options(x, bias, bias, {.axis = -1, .epsilon = epsilon});
    }
    // A [4, 6] scale fits the last two axes of the rank-3 x. Axis 1 and axis -2 name the same
    // axis, and each must print as it was written.
    const ValueId scale = *graph.parameter("scale", {4, 6});
    (void)*graph.layer_norm_with_options(x, scale, scale, {.axis = 1});
    (void)*graph.layer_norm_with_options(x, scale, scale, {.axis = -2});
    (void)graph.mark_output((*results)[1]);
    (void)graph.mark_output(x);
    expect_round_trip(graph);
    // An empty graph prints only the header line.
    expect_round_trip(ComputeGraph());
}

// Graphs built at random through every builder call, refusals included (they change nothing), all
// read back to the same text.
class RandomGraph {
  public:
    // The same seed gives the same graph, so the seed the test reports reproduces a failure.
    explicit RandomGraph(std::uint64_t seed) : random_(seed) {}

    ComputeGraph build() {
        ComputeGraph graph;
        // Each step adds one thing: an input, a sequence, an output mark or an operation. Refused
        // steps leave the graph unchanged.
        const std::size_t steps = random_.size_inclusive(1, 24);
        for (std::size_t step = 0; step < steps; ++step) {
            std::vector<ValueId> values;
            // Lists every existing value by probing ids from 0 until value_shape finds none. This
            // works because ids are handed out densely from 0.
            for (std::uint32_t number = 0; graph.value_shape(id(number)); ++number) {
                values.push_back(id(number));
            }
            // With no values yet, only an input can be added; otherwise an input is added only
            // when this draw is 0.
            if (values.empty() || random_.u8_below(0, 4) == 0) {
                const bool host = random_.boolean();
                (void)(host ? graph.host_input(name(), shape()) : graph.parameter(name(), shape()));
            } else if (random_.u8_below(0, 5) == 0) {
                // Every member is the same value, so the members always agree in shape; the count
                // may also be zero.
                std::vector<ValueId> members(random_.size_inclusive(0, 3), pick(values));
                (void)graph.value_sequence(name(), members);
            } else if (random_.u8_below(0, 6) == 0) {
                (void)graph.mark_output(pick(values));
            } else {
                append(graph, values, 0);
            }
        }
        return graph;
    }

  private:
    static ValueId id(std::uint32_t number) { return detail::make_id<ValueId>(number); }

    ValueId pick(const std::vector<ValueId>& values) {
        // values must not be empty; the index is drawn from 0 to size - 1.
        return values[random_.size_inclusive(0, values.size() - 1)];
    }

    std::string name() {
        // These pieces must each be escaped or carried through by the printer. Joining zero to
        // four of them also gives empty names, which the builder refuses.
        static const std::string pieces[] = {
            "a", "\"",  "\\", "\n", "#", "\xff", "\xc3\xa9", "\xe2\x80\xae", std::string(1, '\0'),
            " ", "\x7f"};
        std::string name;
        for (std::size_t length = random_.size_inclusive(0, 4); length > 0; --length) {
            name += pieces[random_.size_inclusive(0, std::size(pieces) - 1)];
        }
        return name;
    }

    TensorShape shape() {
        // The shapes share element counts and extents, so random views, adds and gemms between
        // picked values are sometimes accepted and sometimes refused.
        static const TensorShape shapes[] = {{}, {3}, {2, 3}, {3, 2}, {2, 2}, {2, 3, 2}, {1, 3}};
        return shapes[random_.size_inclusive(0, std::size(shapes) - 1)];
    }

    AttentionScale scale() {
        // Either the default scale, a drawn value offset by 0.5, or the smallest denormal, which
        // must print exactly.
        switch (random_.u8_below(0, 3)) {
            case 0:
                return AttentionScale();
            case 1:
                return AttentionScale::value(random_.unit_float() + 0.5f);
            default:
                return AttentionScale::value(std::numeric_limits<float>::denorm_min());
        }
    }

    // Mostly a permutation of three or fewer axes, sometimes a list that is none.
    Permutation permutation() {
        // {0, 0} repeats an axis, and {} or {0} fits few ranks, so random transposes are refused
        // as well as accepted.
        static const Permutation permutations[] = {{}, {0}, {1, 0}, {0, 1}, {2, 0, 1}, {0, 0}};
        return permutations[random_.size_inclusive(0, std::size(permutations) - 1)];
    }

    // Appends one operation of a random kind over `values` of `scope`; refusals are ignored.
    template <class Scope>
    void append(Scope& scope, const std::vector<ValueId>& values, std::size_t depth) {
        // Draw 9, a repeat, is possible only below depth 3, which bounds how deep random repeats
        // nest.
        switch (random_.u8_below(0, depth < 3 ? 10 : 9)) {
            case 0:
                (void)scope.gelu(pick(values));
                break;
            case 1:
                (void)scope.add(pick(values), pick(values));
                break;
            case 2:
                (void)scope.view(pick(values), shape());
                break;
            case 3:
                (void)scope.gemm_with_options(pick(values), pick(values),
                                              {random_.boolean(), random_.boolean()});
                break;
            case 4:
            case 5:
                (void)scope.flash_attention_with_options(pick(values), pick(values), pick(values),
                                                         {random_.boolean(), scale()});
                break;
            case 6:
                (void)scope.relu(pick(values));
                break;
            case 7:
                (void)scope.transpose(pick(values), permutation());
                break;
            case 8:
                (void)scope.layer_norm_with_options(
                    pick(values), pick(values), pick(values),
                    {static_cast<std::int32_t>(random_.u8_below(0, 4)) - 2,
                     random_.unit_float() + 1e-6f});
                break;
            default:
                append_repeat(scope, values, depth);
        }
    }

    template <class Scope>
    void append_repeat(Scope& scope, const std::vector<ValueId>& values, std::size_t depth) {
        // Repeat count 1 or 2, with one or two carried operands that are all the same value, and
        // zero or one invariant operand.
        RepeatInputs inputs{.count = random_.u32_inclusive(1, 2)};
        inputs.carried.resize(random_.size_inclusive(1, 2), pick(values));
        inputs.invariant.resize(random_.size_inclusive(0, 1), pick(values));
        // The sequences belong to the graph under the scope, whether that is the graph itself or
        // the graph a body builds into.
        const auto sequences = scope_graph(scope).sequences();
        if (!sequences.empty() && random_.boolean()) {
            inputs.iterated.push_back(
                sequences[random_.size_inclusive(0, sequences.size() - 1)].id);
        }
        (void)scope.repeat(inputs, [&](RepeatBody& body) -> Yields {
            std::vector<ValueId> own;
            // Inside a body, ids are probed from 0 in the same way as in build, so the body's own
            // values are listed.
            for (std::uint32_t number = 0; body.value_shape(id(number)); ++number) {
                own.push_back(id(number));
            }
            for (std::size_t step = random_.size_inclusive(0, 3); step > 0; --step) {
                append(body, own, depth + 1);
                own.clear();
                // The list is rebuilt after each append, because an accepted operation adds a
                // value and a refused one adds none.
                for (std::uint32_t number = 0; body.value_shape(id(number)); ++number) {
                    own.push_back(id(number));
                }
            }
            // Yielding the carried values unchanged always matches the carried shapes.
            std::vector<ValueId> yields(body.carried().begin(), body.carried().end());
            if (random_.boolean()) {
                // The body's last value: accepted when its shape is the first carried one's.
                yields[0] = own.back();
            }
            return yields;
        });
    }

    // These overloads let append_repeat reach the sequences whether its scope is the graph or a
    // body.
    static const ComputeGraph& scope_graph(const ComputeGraph& graph) { return graph; }
    static const ComputeGraph& scope_graph(const RepeatBody& body) { return body.graph(); }

    tests::Random random_;
};

TEST(GraphParse, ReadsBackRandomGraphs) {
    // 300 fixed seeds; a failure names its seed.
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        const ComputeGraph graph = RandomGraph(seed).build();
        const std::string text = to_text(graph);
        ASSERT_EQ(reprinted(text), text) << "seed " << seed;
    }
}

// A file may hold comments, blank lines, other spacing and escapes the printer does not write;
// what it reads is printed in the one canonical form.
TEST(GraphParse, AcceptsCommentsBlankLinesSpacingAndEveryEscape) {
    const std::string text =
        "# a graph\r\n"
        "\n"
        "zel-graph 1   # format\n"
        "input %0 \"\\u{41}\\x{42}\\u{e9}\\x{ff}\\u{1F600}\\0\":host[ 2 ,3 ]\n"
        "\t operation 0 : %1=Gelu( %0 ):[2,3]# done\n"
        "operation 1: %2 = Add(%1, %0) {broadcasting:  numpy} : [2, 3]\n"
        "operation 2: %3 = Gelu(%002) : [2, 3] # nearly as printed\n"
        "output %1\n";
    // Escapes of characters that need no escape come out as their UTF-8 bytes, while the lone 0xff
    // byte and NUL print as escapes again.
    EXPECT_EQ(reprinted(text),
              "zel-graph 1\n"
              "input %0 \"AB\xc3\xa9\\x{ff}\xf0\x9f\x98\x80\\0\": host [2, 3]\n"
              "operation 0: %1 = Gelu(%0) : [2, 3]\n"
              "operation 1: %2 = Add(%1, %0) {broadcasting: numpy} : [2, 3]\n"
              "operation 2: %3 = Gelu(%2) : [2, 3]\n"
              "output %1\n");
}

// Numbers of one to ten digits, followed by more of the line or ending it, in shapes of more
// extents than a line spelled as printed keeps in place.
TEST(GraphParse, ReadsNumbersOfEveryLength) {
    // Both long lines hold twelve extents. 4294967295 is the largest extent accepted; one more is
    // refused in a test below.
    const std::string text =
        "zel-graph 1\n"
        "input %0 \"x\": host [1, 22, 333, 4444, 55555, 666666, 7777777, 88888888, 999999999, "
        "4294967295, 10, 0]\n"
        "input %1 \"y\": host [4294967295]\n"
        "operation 0: %2 = Gelu(%0) : [1, 22, 333, 4444, 55555, 666666, 7777777, 88888888, "
        "999999999, 4294967295, 10, 0]\n";
    EXPECT_EQ(reprinted(text), text);
}

// A shape spelled as a shape read before reads the same as one never seen: spellings that start
// alike or differ in one byte, more distinct shapes than a reader keeps in mind, revisited after
// they left it, spellings of every length around the longest kept, shapes of more extents than kept
// in place, and blanks or a comment after a spelling in one place and not in another.
TEST(GraphParse, ReadsAShapeAlikeWhetherItsSpellingWasSeenBeforeOrNot) {
    const std::vector<TensorShape> shapes = {
        {},
        {2},
        {2, 3},
        {23},
        {24},
        {2, 34},
        {2, 3, 4},
        {512, 512},
        {512, 2048},
        {2048, 512},
        {16, 128, 64},
        {2, 128, 512},
        {2, 128, 513},
        {2, 128, 2048},
        {1, 2, 3, 4, 5, 6, 7, 8},
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
        {123456789, 123456789, 123, 123},   // 32 bytes spelled, the longest kept
        {123456789, 123456789, 123, 1234},  // 33
        {4294967295, 4294967295},           // ten digits, read one by one
    };
    // Three rounds revisit every spelling after many others. Each shape appears as an input's
    // shape, a Gelu result and a View option, so it is read in several positions.
    ComputeGraph graph;
    for (int round = 0; round < 3; ++round) {
        for (const TensorShape& shape : shapes) {
            const ValueId input = *graph.host_input("x", shape);
            ASSERT_TRUE(graph.gelu(input));
            ASSERT_TRUE(graph.view(input, shape));
        }
    }
    expect_round_trip(graph);

    // [3, 2] was read for %1 just before, and Gelu of the [2, 3] input gives [2, 3], so a
    // remembered spelling must not stand in for a different shape. Column 30 is the result shape's
    // '['.
    EXPECT_EQ(reprinted("zel-graph 1\n"
                        "input %0 \"a\": host [2, 3]\n"
                        "input %1 \"b\": host [3, 2]\n"
                        "operation 0: %2 = Gelu(%0) : [3, 2]\n"),
              "error 4:30: operation 0: result %2 has the shape [2, 3], not [3, 2]");
    // Trailing blanks, a tab and a comment after earlier [2, 3] spellings must not change how
    // later [2, 3] spellings are read.
    EXPECT_EQ(reprinted("zel-graph 1\n"
                        "input %0 \"a\": host [2, 3]  \n"
                        "input %1 \"b\": host [2, 3]\n"
                        "input %2 \"c\": host [2, 3]\t# c\n"
                        "operation 0: %3 = View(%2) {shape: [2, 3]} : [2, 3]  \n"),
              "zel-graph 1\n"
              "input %0 \"a\": host [2, 3]\n"
              "input %1 \"b\": host [2, 3]\n"
              "input %2 \"c\": host [2, 3]\n"
              "operation 0: %3 = View(%2) {shape: [2, 3]} : [2, 3]\n");
}

// A last line without its line feed, or with a carriage return alone, ending in each kind of
// token: read up to the text's end and no further, from memory and from a stream, also where the
// line is longer than the stream's first piece.
TEST(GraphParse, ReadsTheLastLineUpToTheEndOfTheText) {
    const std::string input = "zel-graph 1\ninput %0 \"x\": host [2, 3]";
    const std::string long_name(100000, 'n');
    // Each case is read both from memory and from a file stream, and both must give the same
    // printed form or error. An error at the end of the text points one column past its last byte,
    // as in "output %" at 3:9.
    const struct {
        std::string text;
        std::string printed;
    } cases[] = {
        {"zel-graph 1", "zel-graph 1\n"},
        {input, input + "\n"},
        {input + "\r", input + "\n"},
        {input + "\noperation 0: %1 = Gelu(%0) : [2, 3]",
         input + "\noperation 0: %1 = Gelu(%0) : [2, 3]\n"},
        {input + "\noutput %0", input + "\noutput %0\n"},
        {input + "\noutput %0 # the end", input + "\noutput %0\n"},
        {"zel-graph 1\ninput %0 \"" + long_name + "\": host [2, 3]",
         "zel-graph 1\ninput %0 \"" + long_name + "\": host [2, 3]\n"},
        {input + "\noutput %", "error 3:9: expected a value number"},
        {"zel-graph 1\ninput %0 \"x\": host [2, 3", "error 2:25: expected ']' after the extents"},
        {"zel-graph 1\noperation", "error 2:10: expected an operation number"},
    };
    const zel_test_support::TempDir directory;
    for (const auto& c : cases) {
        EXPECT_EQ(reprinted(c.text), c.printed) << c.text;
        // Binary mode passes the lone carriage return of one case to the reader without any
        // newline translation.
        std::FILE* stream = std::fopen(directory.write("cut", c.text).c_str(), "rb");
        const auto read = read_graph(stream);
        std::fclose(stream);
        EXPECT_EQ(read ? to_text(*read) : "error " + to_string(read.error()), c.printed) << c.text;
    }
}

// The text to parse, and the error it must give without the "error " prefix that reprinted adds.
struct ErrorCase {
    std::string text;
    std::string error;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(reprinted(c.text), "error " + c.error) << c.text;
    }
}

// Positions are line:column, both counted from 1, at the first byte that breaks the grammar. In
// "[2, 128 512]" that byte is the 5 at column 28, and in "zel-graph 2" it is the version at 1:11.
TEST(GraphParse, RefusesSyntaxErrorsWithTheirPlace) {
    const std::string head = "zel-graph 1\ninput %0 \"x\": host [2, 3]\n";
    // An escape naming a surrogate or a code point above 10FFFF is refused. So are raw control
    // bytes and bytes outside ASCII in a name, which must be written as escapes.
    expect_errors({
        {"", "1:1: empty text: a graph's text starts with the line 'zel-graph 1'"},
        {"# only a comment\n\n", "3:1: expected the line 'zel-graph 1' before the end of the text"},
        {"input %0 \"x\": host []\n", "1:1: expected the line 'zel-graph 1' first"},
        {"zel-graph 2\n", "1:11: format version 2 is not supported: this reader reads version 1"},
        {"zel-graph 1\ninput %0 \"x\": host [2, 128 512]\n",
         "2:28: expected ']' after the extents"},
        {"zel-graph 1\ninput %0 \"x\": host [2, ]\n", "2:24: expected an extent"},
        {"zel-graph 1\ninput %0 \"x\": host [2,", "2:23: expected an extent"},
        {"zel-graph 1\ninput %0 \"x\": host [2 3]\n", "2:23: expected ']' after the extents"},
        {"zel-graph 1\ninput %0 \"x\": device [2]\n", "2:15: expected host or parameter"},
        {"zel-graph 1\ninput % 0 \"x\": host [2]\n", "2:8: expected a value number"},
        {"zel-graph 1\ninput %0 x: host [2]\n", "2:10: expected '\"' before the name"},
        {"zel-graph 1\ninput %0 \"x: host [2]\n", "2:22: expected '\"' at the end of the name"},
        {"zel-graph 1\ninput %0 \"\\q\": host []\n", "2:11: unknown escape in a name: '\\q'"},
        {"zel-graph 1\ninput %0 \"\\u{d800}\": host []\n",
         "2:11: escape names no Unicode character: \\u{d800}"},
        {"zel-graph 1\ninput %0 \"\\u{110000}\": host []\n",
         "2:11: escape names no Unicode character: \\u{110000}"},
        {"zel-graph 1\ninput %0 \"\\x{100}\": host []\n",
         "2:11: expected \\x{hex} with 1 to 2 hexadecimal digits"},
        {"zel-graph 1\ninput %0 \"a\x01\": host []\n", "2:12: byte 0x01 must be escaped in a name"},
        {"zel-graph 1\ninput %0 \"a~\x7f\": host []\n",
         "2:13: byte 0x7f must be escaped in a name"},
        {"zel-graph 1\ninput %0 \"\xe2\x80\xae\": host []\n",
         "2:11: byte 0xe2 must be escaped in a name"},
        {"zel-graph 1\ninput %0 \"x\": host [2] extra\n", "2:24: expected the end of the line"},
        {"zel-graph 1\nfrobnicate\n", "2:1: expected input, operation, sequence or output"},
        {"zel-graph 1\n    yield %0\n", "2:5: 'yield' outside a repeat"},
        {head + "operation 0: %1 = Conv(%0) : [2, 3]\n", "3:19: unknown operation kind 'Conv'"},
        {head + "operation 0: %1 = GemmGelu(%0) : [2, 3]\n",
         "3:19: unknown operation kind 'GemmGelu'"},
        {head + "operation 0: %1 = Gelu(%0) : [2, 3] extra\n",
         "3:37: expected the end of the line"},
        {head + "operation 0: %1 = Gemm(%0) {transpose_left: false, transpose_right: false} : "
                "[2, 3]\n",
         "3:19: Gemm takes 2 operands, not 1"},
        {head + "operation 0: %1, %2 = Gelu(%0) : [2, 3]\n",
         "3:1: operation 0 lists 2 results; it has 1"},
        {head + "operation 0: %1 = Gelu(%0) : [2, 3], [2, 3]\n",
         "3:30: 2 result shapes for 1 results"},
        {head + "operation 0: %1 = Gemm(%0, %0) {transpose_left: false} : [2, 2]\n",
         "3:54: expected ',' between the options"},
        {head + "operation 0: %1 = Gemm(%0, %0) {transpose_right: false} : [2, 2]\n",
         "3:33: expected the option 'transpose_left'"},
        {head + "operation 0: %1 = Gemm(%0, %0) {transpose_left: no, transpose_right: no} : [2]\n",
         "3:49: expected true or false"},
        {head + "operation 0: %1 = Gemm(%0, %0) {transpose_left: truely, transpose_right: false} "
                ": [2]\n",
         "3:49: expected true or false"},
        {"zel-graph 1\ninput %0 \"x\": hostile [2]\n", "2:15: expected host or parameter"},
        {head + "operation 0: %1 = FlashAttention(%0, %0, %0) {causal: true, scale: fast} : [2]\n",
         "3:68: expected a scale: a number or inverse_sqrt_query_width"},
        {head + "operation 0: %1 = FlashAttention(%0, %0, %0) {causal: true, scale: 1e99} : [2]\n",
         "3:68: scale out of the range of a single-precision number"},
        {head + "operation 0: %1 = Transpose(%0) {permutation: 1, 0} : [3, 2]\n",
         "3:47: expected '[' before the permutation"},
        {head + "operation 0: %1 = Transpose(%0) {permutation: [1 0]} : [3, 2]\n",
         "3:50: expected ']' after the permutation"},
        {head + "operation 0: %1 = Transpose(%0) {permutation: [1, -1]} : [3, 2]\n",
         "3:51: expected an axis"},
        {head + "operation 0: %1 = LayerNorm(%0, %0, %0) {axis: last, epsilon: 1e-05} : [2, 3]\n",
         "3:48: expected an axis"},
        {head + "operation 0: %1 = LayerNorm(%0, %0, %0) {axis: -, epsilon: 1e-05} : [2, 3]\n",
         "3:49: expected an axis"},
        {head + "operation 0: %1 = LayerNorm(%0, %0, %0) {axis: -1, epsilon: small} : [2, 3]\n",
         "3:61: expected an epsilon: a number"},
        {head + "operation 0: %1 = LayerNorm(%0, %0, %0) {axis: -1, epsilon: 1e-99} : [2, 3]\n",
         "3:61: epsilon out of the range of a single-precision number"},
        {head + "operation 0: %1 = LayerNorm(%0, %0) {axis: -1, epsilon: 1e-05} : [2, 3]\n",
         "3:19: LayerNorm takes 3 operands, not 2"},
        {head + "operation 0: %1 = Relu(%0) {} : [2, 3]\n",
         "3:28: expected ':' before the result shapes"},
        {head + "operation 0: %1 = Repeat(%0) {count: 1, carried: 2, invariant: 0, iterated: []} "
                ": [2, 3]\n",
         "3:50: the carried and invariant operands (2 and 0) are not the 1 operands"},
        {head + "operation 0: %1 = Repeat(%0) {count: 1, carried: 1, invariant: 0, iterated: []} "
                ": [2, 3]\n",
         "4:1: expected the body of operation 0"},
        {head + "operation 0: %1 = Repeat(%0) {count: 1, carried: 1, invariant: 0, iterated: []} "
                ": [2, 3]\n    body(%0: [2, 3])\n",
         "5:1: expected 'yield' at the end of the body of operation 0"},
        {head + "operation 0: %1 = Repeat(%0) {count: 1, carried: 1, invariant: 0, iterated: []} "
                ": [2, 3]\n    body(%0: [2, 3], %1: [2])\n    yield %0\n",
         "4:22: the body of operation 0 has 1 arguments, not more"},
        {head + "operation 0: %1 = Repeat(%0) {count: 1, carried: 1, invariant: 0, iterated: []} "
                ": [2, 3]\n    body(%0: [3, 2])\n    yield %0\n",
         "4:14: argument %0 of the body of operation 0 has the shape [2, 3], not [3, 2]"},
        {head + "operation 0: %1 = Repeat(%0) {count: 1, carried: 1, invariant: 0, iterated: []} "
                ": [2, 3]\n    body(%0: [2, 3])\n    input %1 \"y\": host []\n",
         "5:5: expected an operation or 'yield' in the body of operation 0"},
    });
}

// Identifiers are the numbers the builder hands out, in the order it hands them out.
TEST(GraphParse, RefusesIdentifiersOutOfOrderOrOutOfRange) {
    // Values, operations and sequences are each numbered from 0 in their own count. Values count
    // inputs and results together, so after input %0 the first result must be %1.
    const std::string head = "zel-graph 1\ninput %0 \"x\": host [2, 3]\n";
    // A number that overflows is refused however many digits it has. The limit named depends on
    // the field: 4294967295 for value numbers, extents and repeat counts, 18446744073709551615 for
    // operand counts, and the signed 32-bit range for axes.
    expect_errors({
        {"zel-graph 1\ninput %1 \"x\": host [2]\n",
         "2:7: value %1 is out of order: the next value is %0"},
        {head + "input %0 \"y\": host [2]\n",
         "3:7: value %0 is out of order: the next value is %1"},
        {head + "operation 1: %1 = Gelu(%0) : [2, 3]\n",
         "3:11: operation 1 is out of order: the next operation is 0"},
        {head + "operation 0: %2 = Gelu(%0) : [2, 3]\n",
         "3:14: value %2 is out of order: the next value is %1"},
        {head + "sequence 1 \"s\": [%0]\n",
         "3:10: sequence 1 is out of order: the next sequence is 0"},
        {"zel-graph 1\ninput %4294967296 \"x\": host []\n",
         "2:8: number out of range: a value number is at most 4294967295"},
        {"zel-graph 1\ninput %0 \"x\": host [4294967296]\n",
         "2:21: number out of range: an extent is at most 4294967295"},
        {"zel-graph 1\ninput %0 \"x\": host [99999999999999999999999999]\n",
         "2:21: number out of range: an extent is at most 4294967295"},
        {head + "operation 0: %1 = Repeat(%0) {count: 1, carried: 18446744073709551616, invariant: "
                "0, iterated: []} : [2, 3]\n",
         "3:50: number out of range: a count is at most 18446744073709551615"},
        {head + "operation 0: %1 = Repeat(%0) {count: 4294967296, carried: 1, invariant: 0, "
                "iterated: []} : [2, 3]\n",
         "3:38: number out of range: a count is at most 4294967295"},
        {head + "operation 0: %1 = LayerNorm(%0, %0, %0) {axis: 2147483648, epsilon: 1} : [2, 3]\n",
         "3:48: number out of range: an axis is from -2147483648 to 2147483647"},
        {head +
             "operation 0: %1 = LayerNorm(%0, %0, %0) {axis: -2147483649, epsilon: 1} : [2, 3]\n",
         "3:48: number out of range: an axis is from -2147483648 to 2147483647"},
        {head + "operation 0: %1 = LayerNorm(%0, %0, %0) {axis: -99999999999999999999999, epsilon: "
                "1} : [2, 3]\n",
         "3:48: number out of range: an axis is from -2147483648 to 2147483647"},
    });
}

// What the graph refuses is reported at the statement that asked for it, in the graph's words.
TEST(GraphParse, ReportsRefusalsByTheGraph) {
    const std::string head = "zel-graph 1\ninput %0 \"x\": host [2, 3]\n";
    // A repeat header and body opening shared by the body cases below. Each case adds the body's
    // statements and its yield.
    const std::string repeat =
        head +
        "operation 0: %1 = Repeat(%0) {count: 2, carried: 1, invariant: 0, iterated: []} "
        ": [2, 3]\n    body(%0: [2, 3])\n";
    // A builder refusal is reported as the statement and the builder's error text, mostly at
    // column 1 of its line. A result shape that differs from the computed one is reported at that
    // shape. Refusals inside a body are reported at their own indented line. The last case accepts
    // the whole repeat and the next operation before output %7 fails.
    expect_errors({
        {"zel-graph 1\ninput %0 \"\": host [2]\n", "2:1: input %0: EmptyName"},
        {head + "operation 0: %1 = View(%0) {shape: [7]} : [7]\n",
         "3:1: operation 0: InvalidShape(\"view must preserve element count\")"},
        {head + "operation 0: %1 = Gelu(%5) : [2, 3]\n",
         "3:1: operation 0: UnknownValue(ValueId(5))"},
        {head + "operation 0: %1 = Gelu(%0) : [2, 128, 513]\n",
         "3:30: operation 0: result %1 has the shape [2, 3], not [2, 128, 513]"},
        {head + "operation 0: %1 = Gelu(%0) : [2, 4]\n",
         "3:30: operation 0: result %1 has the shape [2, 3], not [2, 4]"},
        {"zel-graph 1\ninput %0 \"x\": host [1, 2, 3, 4, 5, 6, 7, 8, 9]\noperation 0: %1 = "
         "Gelu(%0) : [1, 2, 3, 4, 5, 6, 7, 8, 8]\n",
         "3:30: operation 0: result %1 has the shape [1, 2, 3, 4, 5, 6, 7, 8, 9], not [1, 2, 3, 4, "
         "5, 6, 7, 8, 8]"},
        {head +
             "operation 0: %1 = FlashAttention(%0, %0, %0) {causal: false, scale: -1} : [2, 3]\n",
         "3:1: operation 0: InvalidShape(\"attention scale must be finite and positive\")"},
        {head +
             "operation 0: %1 = FlashAttention(%0, %0, %0) {causal: false, scale: nan} : [2, 3]\n",
         "3:1: operation 0: InvalidShape(\"attention scale must be finite and positive\")"},
        {head + "input %1 \"y\": host [3]\nsequence 0 \"s\": [%0, %1]\n",
         "4:1: sequence 0: SequenceShape { entry: 1 }"},
        {head + "output %9\n", "3:1: output %9: UnknownValue(ValueId(9))"},
        {head + "sequence 0 \"s\": [%0]\noperation 0: %1 = Repeat(%0) {count: 2, carried: 1, "
                "invariant: 0, iterated: [sequence 0]} : [2, 3]\n",
         "4:1: operation 0: ShortSequence { sequence: ValueSequenceId(0), available: 1, required: "
         "2 }"},
        {repeat + "    operation 0: %1 = View(%0) {shape: [6]} : [6]\n    yield %1\n",
         "6:5: operation 0: YieldShape { index: 0 }"},
        {repeat + "    operation 0: %1 = Gemm(%0, %0) {transpose_left: false, transpose_right: "
                  "false} : [2, 3]\n",
         "5:5: operation 0: InvalidShape(\"GEMM inner dimensions do not match\")"},
        {repeat + "    yield\n", "5:5: operation 0: YieldArity { expected: 1, actual: 0 }"},
        {repeat + "    yield %0\noperation 1: %2 = Gelu(%1) : [2, 3]\noutput %2\noutput %7\n",
         "8:1: output %7: UnknownValue(ValueId(7))"},
    });
}

// Input nobody meant as a graph: not text, a NUL byte, a line without end, repeats nested past
// the limit. Each is refused where it shows, after reading no more than the longest line allowed.
TEST(GraphParse, RefusesInputThatIsNotAGraphInBoundedMemory) {
    // Binary bytes fail on the first one. A NUL byte is refused inside a line. A line one byte
    // over max_line_length is refused at the column just past the limit, 16777217.
    expect_errors({
        {std::string("\x7f"
                     "ELF\x02\x01\x01\0\0",
                     9),
         "1:1: unexpected byte 0x7f"},
        {std::string("zel-graph 1\ninput %0 \"x\":\0host []\n", 31), "2:14: unexpected NUL byte"},
        {"zel-graph 1\n" + std::string(max_line_length + 1, 'a'),
         "2:16777217: line 2 is longer than 16777216 bytes"},
    });
    // An endless line, read in pieces.
    const auto endless = read_graph_file("/dev/zero");
    // /dev/zero never ends, so this returns only because the reader stops at the line limit.
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(to_string(endless.error()), "1:16777217: line 1 is longer than 16777216 bytes");

    // Builds depth nested repeats, each body indented four spaces more, then closes them with
    // yields from the innermost out.
    const auto nested = [](std::size_t depth) {
        std::string text = "zel-graph 1\ninput %0 \"x\": host []\n";
        std::string indent;
        for (std::size_t level = 0; level < depth; ++level) {
            text += indent +
                    "operation 0: %1 = Repeat(%0) {count: 1, carried: 1, invariant: 0, iterated: "
                    "[]} : []\n";
            indent += "    ";
            text += indent + "body(%0: [])\n";
        }
        for (std::size_t level = depth; level > 0; --level) {
            // One level of indentation comes off before each yield, so each yield sits at the
            // depth of the body it closes.
            indent.resize(indent.size() - 4);
            text += indent + "    yield %0\n";
        }
        return text;
    };
    const std::string deepest = nested(max_repeat_depth);
    EXPECT_EQ(reprinted(deepest), deepest);
    // The builder refuses the repeat one level too deep, so reading never recurses past the limit.
    EXPECT_EQ(reprinted(nested(max_repeat_depth + 1)),
              "error " + std::to_string(2 * max_repeat_depth + 3) + ":" +
                  std::to_string(4 * max_repeat_depth + 1) +
                  ": operation 0: InvalidShape(\"repeat nesting exceeds 64 levels\")");
}

// Reads one text through a path and through an already open FILE*. Open and read failures come
// back as errors rather than exceptions.
TEST(GraphParse, ReadsFilesAndStreams) {
    const zel_test_support::TempDir directory;
    const std::string text = "zel-graph 1\ninput %0 \"x\": host [2]\noutput %0\n";
    const auto path = directory.write("graph.zgraph", text);
    const auto from_file = read_graph_file(path);
    ASSERT_TRUE(from_file.has_value()) << from_file.error();
    EXPECT_EQ(to_text(*from_file), text);

    // A final line without its line feed, read from a stream.
    std::FILE* stream = std::fopen(directory.write("cut", "zel-graph 1\noutput %0").c_str(), "rb");
    // The last line has no line feed but is still parsed. It fails because value 0 is unknown, not
    // because the line end is missing.
    const auto cut = read_graph(stream);
    std::fclose(stream);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(to_string(cut.error()), "2:1: output %0: UnknownValue(ValueId(0))");

    // Failures carry the system's error text after "cannot open" or "cannot read". A directory
    // opens, but reading it fails.
    const auto missing = read_graph_file(directory.path() / "missing.zgraph");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(to_string(missing.error()), "cannot open: No such file or directory");
    const auto directory_itself = read_graph_file(directory.path());
    ASSERT_FALSE(directory_itself.has_value());
    EXPECT_EQ(to_string(directory_itself.error()), "cannot read: Is a directory");
}

}  // namespace
}  // namespace zel_codegen::graph
