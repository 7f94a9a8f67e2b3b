/*
 * Parses the graph text format into a ComputeGraph, one statement per line: a header naming the
 * format and its version, then inputs, operations, sequences and outputs. Each statement is added
 * to the graph as soon as it is read, so the graph's own checks refuse bad statements and the
 * refusal is reported at the statement's place. Value and operation numbers must follow each
 * other; a scope's Numbering tracks them, and a repeat's body is read recursively, with a
 * Numbering of its own, inside the callback that the scope's repeat call runs. Inputs and
 * operations are first matched against the exact spelling the printer emits, then re-read token by
 * token for precise messages. A failure records a ParseError in error_ and returns false, and
 * every caller passes that up.
 */
#include "zel_codegen/graph/graph_parse.hpp"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "graph/mod/decimal.hpp"
#include "graph/mod/line_cursor.hpp"
#include "graph/mod/line_source.hpp"
#include "graph/mod/operation_text.hpp"
#include "graph/mod/text_form.hpp"
#include "zel_codegen/graph/graph_text.hpp"
#include "zel_codegen/graph/kind_view.hpp"
#include "zel_codegen/graph/operation_kind.hpp"
#include "zel_codegen/graph/repeat_body.hpp"

namespace zel_codegen::graph {
namespace {

// The cast does not shorten anything for numbers the cursor read as 32-bit values; read_arguments
// also passes a body argument's index.
ValueId value_numbered(std::uint64_t number) {
    return detail::make_id<ValueId>(static_cast<std::uint32_t>(number));
}

std::string number_text(std::uint64_t number) {
    return std::to_string(number);
}

// A temporary TensorShape is built only so that error messages show extents in the same form the
// printer uses.
std::string extents_text(std::span<const std::uint32_t> extents) {
    std::ostringstream out;
    write_extents(out, TensorShape(extents));
    return std::move(out).str();
}

// Whether a shape's extents are those written: compared in a plain loop, as the lists are short.
bool same_extents(const Extents& extents, std::span<const std::uint32_t> written) noexcept {
    // Comparing the sizes first keeps the index loop within both lists.
    if (extents.size() != written.size()) {
        return false;
    }
    for (std::size_t index = 0; index < written.size(); ++index) {
        if (extents[index] != written[index]) {
            return false;
        }
    }
    return true;
}

// Where a statement starts, to report a refusal of what it asked for.
struct Place {
    std::uint64_t line;
    std::uint64_t column;
};

// The numbers a scope (the graph, or a repeat's body) hands out next.
struct Numbering {
    // The graph starts at 0 for both counters. A body's values start after its arguments, as
    // read_body sets next_value to the argument count.
    std::uint64_t next_value = 0;
    std::uint64_t next_operation = 0;
};

// What an operation line says, before the scope is asked to append it.
struct OperationLine {
    Place place;
    // The operation number as written, which is checked against Numbering::next_operation.
    std::uint32_t number = 0;
    // How many result values the line lists: always 1 on a spelled line; on other lines it must
    // equal the carried count for a repeat and 1 for every other kind.
    std::uint64_t results = 0;
    OperationKind kind = OperationKind::Gemm;
    std::vector<ValueId> operands;
    GemmOptions gemm;
    Extents view_shape;
    AttentionOptions attention;
    TransposeOptions transpose;
    LayerNormOptions layer_norm;
    RepeatInputs repeat;
    // The invariant count as written. read_repeat_options refuses it unless it equals the operands
    // left after the carried ones.
    std::uint64_t invariant = 0;
    // The result shapes as written, and where each starts. A line spelled as the printer writes
    // it keeps its one shape in place.
    bool spelled = false;
    ShortExtents spelled_shape;
    std::uint64_t spelled_column = 0;
    std::vector<Extents> shapes;
    std::vector<std::uint64_t> shape_columns;

    // A spelled line has exactly one result, so on that path the index is not used.
    std::span<const std::uint32_t> shape(std::size_t index) const noexcept {
        return spelled ? spelled_shape.span() : std::span<const std::uint32_t>(shapes[index]);
    }
    std::uint64_t shape_column(std::size_t index) const noexcept {
        return spelled ? spelled_column : shape_columns[index];
    }
};

// Reads a graph's text statement by statement, adding each to the graph as it is read.
class GraphReader {
  public:
    explicit GraphReader(LineSource& lines) : lines_(lines) {}

    // The method is rvalue-qualified because it moves graph_ out, and it is called on a temporary.
    // The loop stops when no statement is left, or when a read fails. error_ then tells the two
    // cases apart.
    Expected<ComputeGraph, ParseError> read() && {
        if (read_format_line()) {
            while (next_statement() && read_graph_statement()) {
            }
        }
        if (error_) {
            return unexpected(std::move(*error_));
        }
        return std::move(graph_);
    }

  private:
    // Moves the cursor to the next line that holds a statement, past blank and comment lines;
    // false at the end of the text or on an error.
    bool next_statement() {
        std::string_view line;
        // LineSource and LineCursor both receive error_, so a failure inside them ends this loop
        // with error_ set. A line that leaves the cursor at its end is skipped.
        while (lines_.next(line, error_)) {
            cursor_ = LineCursor(line, lines_.line_number(), error_);
            if (!cursor_.at_end()) {
                return true;
            }
        }
        return false;
    }

    Place here() { return Place{cursor_.line_number(), cursor_.column()}; }

    // Fails on a word that is not the one expected; when no word came at all, the message may
    // name what came instead.
    bool fail_word(Place place, std::string_view word, std::string message) {
        // With no word read there is nothing to point at, so fail_expected is used. It can
        // describe what actually stands at the cursor.
        return word.empty() ? cursor_.fail_expected(std::move(message))
                            : fail(place, std::move(message));
    }

    bool fail(Place place, std::string message) {
        error_ = ParseError{place.line, place.column, std::move(message)};
        return false;
    }

    // Fails at the end of the text.
    bool fail_at_end(std::string message) {
        // If next_statement stopped because reading failed, that earlier error is kept instead of
        // a vague end-of-text message.
        if (error_) {
            return false;
        }
        // The end of the text is placed at column 1 of the line after the last line read.
        return fail(Place{lines_.line_number() + 1, 1}, std::move(message));
    }

    bool read_format_line() {
        const std::string expected =
            std::string(graph_format_name) + ' ' + number_text(graph_format_version);
        if (!next_statement()) {
            // Empty input gets its own message, so a blank file is not reported as a header that
            // is missing partway through.
            return fail_at_end(
                lines_.empty()
                    ? "empty text: a graph's text starts with the line '" + expected + "'"
                    : "expected the line '" + expected + "' before the end of the text");
        }
        const Place place = here();
        const std::string_view word = cursor_.word();
        if (word != graph_format_name) {
            return fail_word(place, word, "expected the line '" + expected + "' first");
        }
        const Place version_place = here();
        std::uint32_t version = 0;
        // number32 records its own error, so a false result is simply passed on.
        if (!cursor_.number32(version, "the format's version")) {
            return false;
        }
        if (version != graph_format_version) {
            return fail(version_place, "format version " + number_text(version) +
                                           " is not supported: this reader reads version " +
                                           number_text(graph_format_version));
        }
        // Anything after the version, such as a second number, is refused.
        return cursor_.expect_end();
    }

    bool read_graph_statement() {
        // The place is taken before the keyword, so any refusal of the statement points at its
        // first word.
        const Place place = here();
        // The two statements of nearly every line are taken by name; a word is read only for
        // the rest.
        if (cursor_.take("operation")) {
            return read_operation(graph_, graph_numbering_, place, 0);
        }
        if (cursor_.take("input")) {
            return read_input(place);
        }
        const std::string_view word = cursor_.word();
        if (word == "sequence") {
            return read_sequence(place);
        }
        if (word == "output") {
            return read_output(place);
        }
        // These words are accepted only by read_body, so they are reported as misplaced rather
        // than as unknown.
        if (word == "body" || word == "yield") {
            return fail(place, "'" + std::string(word) + "' outside a repeat");
        }
        return fail_word(place, word, "expected input, operation, sequence or output");
    }

    // Checks that the text's value number is the one the scope hands out next.
    bool expect_value_number(std::uint32_t number, std::uint64_t next, Place place) {
        // For example, after inputs %0 to %2 the next value is 3, so a line that declares %5 fails
        // here.
        if (number != next) {
            return fail(place, "value %" + number_text(number) +
                                   " is out of order: the next value is %" + number_text(next));
        }
        return true;
    }

    bool read_input(Place place) {
        std::uint32_t number = 0;
        bool host = false;
        std::string_view name;
        // The fast reader puts the cursor back on a miss, so the token reader starts again at the
        // value.
        if (!read_spelled_input_line(number, host, name) && !read_input_line(number, host, name)) {
            return false;
        }
        // shape_ is moved into the graph. The next input line refills its extents before it is
        // used again.
        auto added = host ? graph_.host_input(name, std::move(shape_))
                          : graph_.parameter(name, std::move(shape_));
        if (!added) {
            // The graph's refusal is reported with the value number from the text, at the start of
            // the statement.
            return fail(place, "input %" + number_text(number) + ": " + to_string(added.error()));
        }
        // The counter continues from the id the graph assigned, and that id already passed the
        // order check.
        graph_numbering_.next_value = std::uint64_t{added->number()} + 1;
        return true;
    }

    // Reads, from its value on, an input line spelled exactly as the printer writes it, with a name
    // of printable ASCII, in a single pass that records no error; false, with the cursor back
    // where it was, on any other line, which is then read token by token.
    bool read_spelled_input_line(std::uint32_t& number, bool& host, std::string_view& name) {
        const char* const start = cursor_.mark();
        // The assignment to host inside the condition records which keyword matched. If "host "
        // does not match, host stays false and "parameter " is tried. A value out of order also
        // fails here, so the token reader can report it properly.
        if (cursor_.take_spelled("%") && cursor_.take_short_number(number) &&
            number == graph_numbering_.next_value && cursor_.take_spelled(" \"") &&
            cursor_.take_spelled_name(name) && cursor_.take_spelled(": ") &&
            ((host = cursor_.take_spelled("host ")) || cursor_.take_spelled("parameter ")) &&
            cursor_.spelled_extents(shape_.extents, recent_extents_) && cursor_.at_end())
            [[likely]] {
            return true;
        }
        cursor_.back_to(start);
        return false;
    }

    bool read_input_line(std::uint32_t& number, bool& host, std::string_view& name) {
        const Place value_place = here();
        if (!cursor_.value(number) ||
            !expect_value_number(number, graph_numbering_.next_value, value_place) ||
            !cursor_.name(name_) || !cursor_.expect(':', "after the input's name")) {
            return false;
        }
        const Place kind_place = here();
        const std::string_view kind = cursor_.word();
        if (kind != "host" && kind != "parameter") {
            return fail_word(kind_place, kind, "expected host or parameter");
        }
        host = kind == "host";
        // name refers to the reader's scratch string name_, which stays valid until the next name
        // is read. The graph receives it right after this returns.
        name = name_;
        return cursor_.extents(shape_.extents) && cursor_.expect_end();
    }

    // An immediate closing character gives an empty list. Otherwise values are separated by
    // commas, and a trailing comma is refused because a value must follow each comma. The value
    // numbers are not checked here; the graph checks them when the operation is appended.
    bool read_value_list(std::vector<ValueId>& values, char close, std::string_view where) {
        values.clear();
        if (cursor_.accept(close)) {
            return true;
        }
        for (;;) {
            std::uint32_t number = 0;
            if (!cursor_.value(number)) {
                return false;
            }
            values.push_back(value_numbered(number));
            if (!cursor_.accept(',')) {
                return cursor_.expect(close, where);
            }
        }
    }

    bool read_sequence(Place place) {
        const Place number_place = here();
        std::uint32_t number = 0;
        if (!cursor_.number32(number, "a sequence number")) {
            return false;
        }
        // Sequences are numbered from 0 in the order they are declared. The graph's current count
        // is therefore the only number accepted.
        const std::size_t next = graph_.sequences().size();
        if (number != next) {
            return fail(number_place, "sequence " + number_text(number) +
                                          " is out of order: the next sequence is " +
                                          number_text(next));
        }
        std::vector<ValueId> members;
        if (!cursor_.name(name_) || !cursor_.expect(':', "after the sequence's name") ||
            !cursor_.expect('[', "before the members") ||
            !read_value_list(members, ']', "after the members") || !cursor_.expect_end()) {
            return false;
        }
        // The members are checked by the graph, which refuses unknown values.
        auto added = graph_.value_sequence(name_, std::move(members));
        if (!added) {
            return fail(place, "sequence " + number_text(number) + ": " + to_string(added.error()));
        }
        return true;
    }

    bool read_output(Place place) {
        std::uint32_t number = 0;
        if (!cursor_.value(number) || !cursor_.expect_end()) {
            return false;
        }
        // mark_output accepts a value that is already an output and does not list it a second
        // time. A repeated output line is therefore harmless.
        auto marked = graph_.mark_output(value_numbered(number));
        if (!marked) {
            return fail(place, "output %" + number_text(number) + ": " + to_string(marked.error()));
        }
        return true;
    }

    bool read_kind(OperationLine& line) {
        const Place place = here();
        // Kind names are tried in the order of operation_kinds, and the first one the cursor takes
        // is the one used.
        for (const KindTraits& kind : operation_kinds) {
            if (cursor_.take(kind.name)) {
                line.kind = kind.kind;
                return cursor_.expect('(', "before the operands") &&
                       read_value_list(line.operands, ')', "after the operands") &&
                       expect_operand_count(line, kind, place);
            }
        }
        const std::string_view word = cursor_.word();
        // The unknown word is cut to 64 characters, so a very long token cannot bloat the message.
        return fail_word(place, word,
                         word.empty()
                             ? "expected an operation kind"
                             : "unknown operation kind '" + std::string(word.substr(0, 64)) + "'");
    }

    bool expect_operand_count(const OperationLine& line, const KindTraits& kind, Place place) {
        // A kind whose operands field is empty accepts any number of operands.
        if (kind.operands && line.operands.size() != *kind.operands) {
            return fail(place, std::string(kind.name) + " takes " + number_text(*kind.operands) +
                                   " operands, not " + number_text(line.operands.size()));
        }
        return true;
    }

    // Each entry must be written as "sequence N". Whether N exists is left to the scope's repeat
    // call.
    bool read_sequence_list(std::vector<ValueSequenceId>& sequences) {
        sequences.clear();
        if (!cursor_.expect('[', "before the iterated sequences")) {
            return false;
        }
        if (cursor_.accept(']')) {
            return true;
        }
        for (;;) {
            std::uint32_t number = 0;
            if (cursor_.word() != "sequence") {
                return cursor_.fail_expected("expected a sequence such as 'sequence 0'");
            }
            if (!cursor_.number32(number, "a sequence number")) {
                return false;
            }
            sequences.push_back(detail::make_id<ValueSequenceId>(number));
            if (!cursor_.accept(',')) {
                return cursor_.expect(']', "after the iterated sequences");
            }
        }
    }

    // Every option is required and must appear in the order shown. Gelu and Relu take no braces at
    // all. The return after the switch is reached only for a kind value outside the enumeration.
    bool read_options(OperationLine& line) {
        switch (line.kind) {
            case OperationKind::Gelu:
            case OperationKind::Relu:
                return true;
            case OperationKind::Gemm:
                return cursor_.expect('{', "before the options") &&
                       cursor_.expect_key("transpose_left") &&
                       cursor_.flag(line.gemm.transpose_left) &&
                       cursor_.expect(',', "between the options") &&
                       cursor_.expect_key("transpose_right") &&
                       cursor_.flag(line.gemm.transpose_right) &&
                       cursor_.expect('}', "after the options");
            case OperationKind::Add:
                return cursor_.expect('{', "before the options") &&
                       cursor_.expect_key("broadcasting") && read_broadcasting() &&
                       cursor_.expect('}', "after the options");
            case OperationKind::View:
                return cursor_.expect('{', "before the options") && cursor_.expect_key("shape") &&
                       cursor_.extents(line.view_shape) && cursor_.expect('}', "after the options");
            case OperationKind::FlashAttention:
                return cursor_.expect('{', "before the options") && cursor_.expect_key("causal") &&
                       cursor_.flag(line.attention.causal) &&
                       cursor_.expect(',', "between the options") && cursor_.expect_key("scale") &&
                       cursor_.scale(line.attention.scale) &&
                       cursor_.expect('}', "after the options");
            case OperationKind::Repeat:
                return read_repeat_options(line);
            case OperationKind::Transpose:
                return cursor_.expect('{', "before the options") &&
                       cursor_.expect_key("permutation") &&
                       cursor_.permutation(line.transpose.permutation) &&
                       cursor_.expect('}', "after the options");
            case OperationKind::LayerNorm:
                return cursor_.expect('{', "before the options") && cursor_.expect_key("axis") &&
                       cursor_.integer32(line.layer_norm.axis, "an axis") &&
                       cursor_.expect(',', "between the options") &&
                       cursor_.expect_key("epsilon") &&
                       cursor_.single(line.layer_norm.epsilon, "expected an epsilon: a number",
                                      "epsilon") &&
                       cursor_.expect('}', "after the options");
        }
        return false;
    }

    bool read_broadcasting() {
        const Place place = here();
        if (const std::string_view word = cursor_.word(); word != "numpy") {
            return fail_word(place, word, "expected numpy");
        }
        return true;
    }

    bool read_repeat_options(OperationLine& line) {
        std::uint64_t carried = 0;
        if (!cursor_.expect('{', "before the options") || !cursor_.expect_key("count") ||
            !cursor_.number32(line.repeat.count, "a count") ||
            !cursor_.expect(',', "between the options") || !cursor_.expect_key("carried")) {
            return false;
        }
        const Place counts_place = here();
        // Both counts are read as 64-bit values, so a huge number produces the mismatch message
        // below rather than a parse failure.
        if (!cursor_.number(std::numeric_limits<std::uint64_t>::max(), carried, "a count") ||
            !cursor_.expect(',', "between the options") || !cursor_.expect_key("invariant") ||
            !cursor_.number(std::numeric_limits<std::uint64_t>::max(), line.invariant, "a count") ||
            !cursor_.expect(',', "between the options") || !cursor_.expect_key("iterated") ||
            !read_sequence_list(line.repeat.iterated) ||
            !cursor_.expect('}', "after the options")) {
            return false;
        }
        // Testing carried first keeps operands.size() - carried from wrapping. For example, with 5
        // operands, carried 2 and invariant 3 pass, while carried 2 and invariant 2, or carried 6,
        // fail.
        if (carried > line.operands.size() || line.invariant != line.operands.size() - carried) {
            return fail(counts_place, "the carried and invariant operands (" +
                                          number_text(carried) + " and " +
                                          number_text(line.invariant) + ") are not the " +
                                          number_text(line.operands.size()) + " operands");
        }
        // The first carried operands become the carried values, and the rest in order become the
        // invariant ones.
        line.repeat.carried.assign(line.operands.begin(),
                                   line.operands.begin() + static_cast<std::ptrdiff_t>(carried));
        line.repeat.invariant.assign(line.operands.begin() + static_cast<std::ptrdiff_t>(carried),
                                     line.operands.end());
        return true;
    }

    // The vectors in line_ keep their capacity from earlier lines. They are grown only when a line
    // has more shapes than before, then trimmed to this line's count.
    bool read_result_shapes(OperationLine& line) {
        if (!cursor_.expect(':', "before the result shapes")) {
            return false;
        }
        std::size_t count = 0;
        do {
            if (line.shapes.size() <= count) {
                line.shapes.emplace_back();
            }
            if (line.shape_columns.size() <= count) {
                line.shape_columns.emplace_back();
            }
            line.shape_columns[count] = cursor_.column();
            if (!cursor_.extents(line.shapes[count])) {
                return false;
            }
            ++count;
        } while (cursor_.accept(','));
        line.shapes.resize(count);
        line.shape_columns.resize(count);
        if (count != line.results) {
            // A wrong count is reported at the column of the first shape.
            return fail(Place{line.place.line, line.shape_columns[0]},
                        number_text(count) + " result shapes for " + number_text(line.results) +
                            " results");
        }
        return cursor_.expect_end();
    }

    // Reads an operation line, then asks `scope` to append what it says (a repeat reads its body
    // on the way) and compares the results with what the line says.
    template <class Scope>
    bool read_operation(Scope& scope, Numbering& numbering, Place place, std::size_t depth) {
        // A repeat's line is read into a record of its own, as its body's lines are read before
        // its results can be compared; every other line reuses one record.
        std::unique_ptr<OperationLine> own_line;
        // The reused record is filled by one of the two readers below. On a miss, the spelled
        // reader leaves fields that the token reader then overwrites.
        OperationLine* line = &line_;
        if (!read_spelled_operation_line(*line, numbering, place) &&
            !read_operation_line(*line, numbering, place)) {
            return false;
        }
        if (line->kind != OperationKind::Repeat) {
            // One result, taken as it comes: no list of results is made for it.
            Expected<ValueId, GraphError> result = append_single(scope, *line);
            if (!result) {
                return fail_operation(*line, place, result.error());
            }
            // The single result is viewed as a span of one, so the same check serves operations
            // with one or many results.
            return check_results(scope, *line, std::span(&*result, 1), numbering);
        }
        own_line = std::make_unique<OperationLine>(std::move(line_));
        line = own_line.get();
        // Set once a repeat's body is read: what the scope refuses after that is the yield's fault.
        std::optional<Place> yield_place;
        Expected<ResultList, GraphError> results =
            append_repeat(scope, *line, depth + 1, yield_place);
        if (!results) {
            // error_ already set means the body's own lines failed to read. That recorded message
            // is kept and the scope's error is dropped.
            if (error_) {
                return false;
            }
            // yield_place is set only after the body was read in full. Refusals before that point
            // at the repeat's line, and later ones at the yield.
            return fail_operation(*line, yield_place ? *yield_place : place, results.error());
        }
        return check_results(scope, *line, std::span(results->data(), results->size()), numbering);
    }

    [[gnu::cold]] bool fail_operation(const OperationLine& line, Place place,
                                      const GraphError& error) {
        return fail(place, "operation " + number_text(line.number) + ": " + to_string(error));
    }

    // Compares the shapes the scope inferred with those the line wrote, then counts the results.
    template <class Scope>
    bool check_results(const Scope& scope, const OperationLine& line,
                       std::span<const ValueId> results, Numbering& numbering) {
        for (std::size_t index = 0; index < results.size(); ++index) {
            // The results were just appended by this scope, so each one has a shape.
            const TensorShape& inferred = *scope.value_shape(results[index]);
            if (!same_extents(inferred.extents, line.shape(index))) [[unlikely]] {
                return fail(Place{line.place.line, line.shape_column(index)},
                            "operation " + number_text(line.number) + ": result %" +
                                number_text(results[index].number()) + " has the shape " +
                                extents_text(inferred.extents) + ", not " +
                                extents_text(line.shape(index)));
            }
        }
        // The next value follows the last result. For example, results %7 and %8 leave next_value
        // at 9.
        numbering.next_value = std::uint64_t{results.back().number()} + 1;
        ++numbering.next_operation;
        return true;
    }

    // Reads, from its number on, an operation line of one result spelled exactly as the printer
    // writes it, in a single pass that records no error; false, with the cursor back where it
    // was, on any other line, which is then read token by token.
    bool read_spelled_operation_line(OperationLine& line, const Numbering& numbering, Place place) {
        const char* const start = cursor_.mark();
        if (spelled_operation_line(line, numbering)) [[likely]] {
            line.place = place;
            line.results = 1;
            line.spelled = true;
            return true;
        }
        cursor_.back_to(start);
        return false;
    }

    // The number must be the scope's next operation and the single result its next value. Any
    // mismatch returns false without an error, so the token reader can report the exact problem.
    bool spelled_operation_line(OperationLine& line, const Numbering& numbering) {
        std::uint32_t result = 0;
        if (!cursor_.take_short_number(line.number) || line.number != numbering.next_operation ||
            !cursor_.take_spelled(": %") || !cursor_.take_short_number(result) ||
            result != numbering.next_value || !cursor_.take_spelled(" = ") ||
            !spelled_kind_and_operands(line) || !spelled_options(line) ||
            !cursor_.take_spelled(" : ")) {
            return false;
        }
        // The column is recorded before the shape, so a shape mismatch found by check_results can
        // point at it.
        line.spelled_column = cursor_.column();
        return cursor_.spelled_extents(line.spelled_shape, recent_extents_) && cursor_.at_end();
    }

    // Only these five kinds have a fast spelling. Every other kind falls through to the token
    // reader.
    bool spelled_kind_and_operands(OperationLine& line) {
        // Each name a literal, compared in place.
        if (cursor_.take_spelled("Gemm(%")) {
            line.kind = OperationKind::Gemm;
        } else if (cursor_.take_spelled("View(%")) {
            line.kind = OperationKind::View;
        } else if (cursor_.take_spelled("Add(%")) {
            line.kind = OperationKind::Add;
        } else if (cursor_.take_spelled("Gelu(%")) {
            line.kind = OperationKind::Gelu;
        } else if (cursor_.take_spelled("FlashAttention(%")) {
            line.kind = OperationKind::FlashAttention;
        } else {
            return false;
        }
        line.operands.clear();
        for (;;) {
            std::uint32_t number = 0;
            if (!cursor_.take_short_number(number)) {
                return false;
            }
            line.operands.push_back(value_numbered(number));
            if (!cursor_.take_spelled(", %")) {
                // A wrong operand count makes the line fall back, so expect_operand_count can
                // report it with a message.
                return cursor_.take_spelled(")") &&
                       line.operands.size() == kind_traits(line.kind).operands;
            }
        }
    }

    bool spelled_options(OperationLine& line) {
        switch (line.kind) {
            case OperationKind::Gelu:
                return true;
            case OperationKind::Gemm:
                return cursor_.take_spelled(" {transpose_left: ") &&
                       cursor_.take_spelled_flag(line.gemm.transpose_left) &&
                       cursor_.take_spelled(", transpose_right: ") &&
                       cursor_.take_spelled_flag(line.gemm.transpose_right) &&
                       cursor_.take_spelled("}");
            case OperationKind::Add:
                return cursor_.take_spelled(" {broadcasting: numpy}");
            case OperationKind::View:
                return cursor_.take_spelled(" {shape: ") &&
                       cursor_.spelled_extents(line.view_shape, recent_extents_) &&
                       cursor_.take_spelled("}");
            case OperationKind::FlashAttention:
                // A scale written as a number is read token by token.
                line.attention.scale = AttentionScale();
                return cursor_.take_spelled(" {causal: ") &&
                       cursor_.take_spelled_flag(line.attention.causal) &&
                       cursor_.take_spelled(", scale: inverse_sqrt_query_width}");
            // No fast spelling sets these kinds, so these cases return false.
            case OperationKind::Repeat:
            case OperationKind::Transpose:
            case OperationKind::LayerNorm:
            case OperationKind::Relu:
                break;
        }
        return false;
    }

    bool read_operation_line(OperationLine& line, const Numbering& numbering, Place place) {
        line.place = place;
        line.spelled = false;
        const Place number_place = here();
        if (!cursor_.number32(line.number, "an operation number")) {
            return false;
        }
        if (line.number != numbering.next_operation) {
            return fail(number_place, "operation " + number_text(line.number) +
                                          " is out of order: the next operation is " +
                                          number_text(numbering.next_operation));
        }
        if (!cursor_.expect(':', "after the operation number")) {
            return false;
        }
        line.results = 0;
        do {
            const Place value_place = here();
            std::uint32_t number = 0;
            if (!cursor_.value(number) ||
                !expect_value_number(number, numbering.next_value + line.results, value_place)) {
                return false;
            }
            ++line.results;
        } while (cursor_.accept(','));
        if (!cursor_.expect('=', "after the results") || !read_kind(line) || !read_options(line)) {
            return false;
        }
        // A repeat yields one result per carried operand; every other kind yields exactly one
        // result.
        const std::uint64_t results_wanted =
            line.kind == OperationKind::Repeat ? line.repeat.carried.size() : 1;
        if (line.results != results_wanted) {
            return fail(place, "operation " + number_text(line.number) + " lists " +
                                   number_text(line.results) + " results; it has " +
                                   number_text(results_wanted));
        }
        return read_result_shapes(line);
    }

    // Every kind but a repeat, which has a body to read.
    template <class Scope>
    Expected<ValueId, GraphError> append_single(Scope& scope, const OperationLine& line) {
        const std::vector<ValueId>& operands = line.operands;
        switch (line.kind) {
            case OperationKind::Gemm:
                return scope.gemm_with_options(operands[0], operands[1], line.gemm);
            case OperationKind::Gelu:
                return scope.gelu(operands[0]);
            case OperationKind::Add:
                return scope.add(operands[0], operands[1]);
            case OperationKind::View:
                return scope.view(operands[0], TensorShape(line.view_shape));
            case OperationKind::FlashAttention:
                return scope.flash_attention_with_options(operands[0], operands[1], operands[2],
                                                          line.attention);
            case OperationKind::Transpose:
                return scope.transpose(operands[0], line.transpose.permutation);
            case OperationKind::LayerNorm:
                return scope.layer_norm_with_options(operands[0], operands[1], operands[2],
                                                     line.layer_norm);
            case OperationKind::Relu:
                return scope.relu(operands[0]);
            case OperationKind::Repeat:
                break;
        }
        // read_operation sends Repeat lines to append_repeat, so this return is reached only for a
        // kind outside the switch.
        return unexpected(GraphError(EmptyRepeat{}));
    }

    // The body's lines are read while the scope builds the repeat. A syntax error in them ends
    // the body with a stand-in GraphError, which the caller sets aside for the recorded error.
    template <class Scope>
    Expected<ResultList, GraphError> append_repeat(Scope& scope, const OperationLine& line,
                                                   std::size_t depth,
                                                   std::optional<Place>& yield_place) {
        // The callback runs while the scope builds the repeat. It reads the body's lines through
        // the same reader and cursor, which advance past the yield line before the scope checks
        // the yields.
        return scope.repeat(line.repeat,
                            [&](RepeatBody& body) -> Expected<std::vector<ValueId>, GraphError> {
                                std::vector<ValueId> yields;
                                Place yields_written{};
                                if (!read_body(body, line, depth, yields, yields_written)) {
                                    return unexpected(GraphError(EmptyRepeat{}));
                                }
                                yield_place = yields_written;
                                return yields;
                            });
    }

    // The first statement must be "body(...)". After it come operation lines with the body's own
    // numbering, and a "yield" line ends the body. Nested repeats recurse through read_operation.
    bool read_body(RepeatBody& body, const OperationLine& repeat, std::size_t depth,
                   std::vector<ValueId>& yields, Place& yield_place) {
        const std::string of_operation = " of operation " + number_text(repeat.number);
        if (!next_statement()) {
            return fail_at_end("expected the body" + of_operation);
        }
        const Place body_place = here();
        if (const std::string_view word = cursor_.word(); word != "body") {
            return fail_word(body_place, word, "expected the body" + of_operation);
        }
        if (!cursor_.expect('(', "before the body's arguments") ||
            !read_arguments(body, of_operation) || !cursor_.expect_end()) {
            return false;
        }
        const std::size_t arguments =
            body.carried().size() + body.invariant().size() + body.iterated().size();
        // For example, 2 carried, 1 invariant and 1 iterated arguments are %0 to %3, so the body's
        // first result is %4 and its first operation is 0.
        Numbering numbering{arguments, 0};
        for (;;) {
            if (!next_statement()) {
                return fail_at_end("expected 'yield' at the end of the body" + of_operation);
            }
            const Place place = here();
            if (cursor_.take("operation")) {
                // The body is passed as the scope, so its operations are appended to the body and
                // checked against its values.
                if (!read_operation(body, numbering, place, depth)) {
                    return false;
                }
                continue;
            }
            const std::string_view word = cursor_.word();
            if (word == "yield") {
                yield_place = place;
                // A bare "yield" yields no values. The scope then compares that empty list with
                // what the repeat expects.
                if (cursor_.at_end()) {
                    yields.clear();
                    return true;
                }
                do {
                    std::uint32_t number = 0;
                    if (!cursor_.value(number)) {
                        return false;
                    }
                    yields.push_back(value_numbered(number));
                } while (cursor_.accept(','));
                return cursor_.expect_end();
            }
            return fail_word(place, word,
                             "expected an operation or 'yield' in the body" + of_operation);
        }
    }

    // The arguments a body is given, each with the shape the scope gave it.
    bool read_arguments(RepeatBody& body, const std::string& of_operation) {
        // Arguments are written as "%i: [extents]" with i counting from 0. Each written shape must
        // equal the shape the scope already gave that argument.
        const std::size_t count =
            body.carried().size() + body.invariant().size() + body.iterated().size();
        std::size_t index = 0;
        if (!cursor_.accept(')')) {
            for (;;) {
                const Place place = here();
                std::uint32_t number = 0;
                if (!cursor_.value(number) || !expect_value_number(number, index, place)) {
                    return false;
                }
                // The order check comes first, so an extra argument that is numbered correctly
                // gets this specific message.
                if (index == count) {
                    return fail(place, "the body" + of_operation + " has " + number_text(count) +
                                           " arguments, not more");
                }
                if (!cursor_.expect(':', "after the argument")) {
                    return false;
                }
                const Place shape_place = here();
                if (!cursor_.extents(extents_)) {
                    return false;
                }
                // index is below count here, so the body has this argument.
                const TensorShape& given = *body.value_shape(value_numbered(index));
                if (given.extents != extents_) {
                    return fail(shape_place, "argument %" + number_text(index) + " of the body" +
                                                 of_operation + " has the shape " +
                                                 extents_text(given.extents) + ", not " +
                                                 extents_text(extents_));
                }
                ++index;
                if (!cursor_.accept(',')) {
                    if (!cursor_.expect(')', "after the body's arguments")) {
                        return false;
                    }
                    break;
                }
            }
        }
        // Too few arguments, including none at all, are caught here at the place where the list
        // ended.
        if (index != count) {
            return fail(here(), "the body" + of_operation + " has " + number_text(count) +
                                    " arguments, not " + number_text(index));
        }
        return true;
    }

    LineSource& lines_;
    LineCursor cursor_;
    // Set by the first failure. Every reader then returns false until read() ends.
    std::optional<ParseError> error_;
    ComputeGraph graph_;
    Numbering graph_numbering_;
    // Scratch space, reused from line to line.
    OperationLine line_;
    // Scratch string for names. The string_views handed on for input names point into it.
    std::string name_;
    Extents extents_;
    TensorShape shape_;
    RecentExtents recent_extents_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const ParseError& error) {
    // A line of 0 marks an error that has no place in the text, such as a file that could not be
    // opened. The position prefix is then left out.
    if (error.line != 0) {
        write_decimal(out, error.line);
        out << ':';
        write_decimal(out, error.column);
        out << ": ";
    }
    return out << error.message;
}

std::string to_string(const ParseError& error) {
    return text_form(error);
}

Expected<ComputeGraph, ParseError> parse_graph(std::string_view text) {
    LineSource lines(text);
    // A temporary reader is built for each call, which is what the rvalue-qualified read requires.
    return GraphReader(lines).read();
}

Expected<ComputeGraph, ParseError> read_graph(std::FILE* stream) {
    LineSource lines(stream);
    return GraphReader(lines).read();
}

Expected<ComputeGraph, ParseError> read_graph_file(const std::filesystem::path& path) {
    // The file is opened in binary mode, and the unique_ptr closes it with fclose on every return
    // path.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        // errno is read right after the failed fopen, before any other call can change it.
        return unexpected(ParseError{0, 0, std::string("cannot open: ") + std::strerror(errno)});
    }
    return read_graph(file.get());
}

}  // namespace zel_codegen::graph
