/*
 * Renders each GraphError alternative as one line of text that looks like a debug print: a bare
 * name for errors without data, a name with the offending id in parentheses, or a name followed by
 * braced "key: number" fields. operator<< hands the error to std::visit, which calls the Writer
 * overload for whichever alternative the variant holds, and to_string passes the error to
 * text_form.
 */
#include "zel_codegen/graph/graph_error.hpp"

#include <ostream>

#include "graph/mod/decimal.hpp"
#include "graph/mod/quoted_text.hpp"
#include "graph/mod/text_form.hpp"

namespace zel_codegen::graph {
namespace {

struct Writer {
    std::ostream& out;

    // " name: number", the form of every numeric field.
    void field(const char* name, std::uint64_t number) const {
        out << ' ' << name << ": ";
        write_decimal(out, number);
    }

    void operator()(const EmptyName&) const { out << "EmptyName"; }
    void operator()(const UnknownValue& error) const {
        out << "UnknownValue(" << error.value << ')';
    }
    void operator()(const UnknownSequence& error) const {
        out << "UnknownSequence(" << error.sequence << ')';
    }
    void operator()(const EmptyRepeat&) const { out << "EmptyRepeat"; }
    void operator()(const ShortSequence& error) const {
        out << "ShortSequence { sequence: " << error.sequence << ',';
        field("available", error.available);
        out << ',';
        field("required", error.required);
        out << " }";
    }
    void operator()(const YieldArity& error) const {
        out << "YieldArity {";
        field("expected", error.expected);
        out << ',';
        field("actual", error.actual);
        out << " }";
    }
    void operator()(const InvalidShape& error) const {
        out << "InvalidShape(";
        // Only this alternative carries free text, so it is written through write_quoted rather
        // than directly; every other field is an id or a decimal count.
        write_quoted(out, error.message);
        out << ')';
    }
    void operator()(const SequenceShape& error) const {
        out << "SequenceShape {";
        field("entry", error.entry);
        out << " }";
    }
    void operator()(const YieldShape& error) const {
        out << "YieldShape {";
        field("index", error.index);
        out << " }";
    }
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const GraphError& error) {
    std::visit(Writer{out}, error);
    return out;
}

std::string to_string(const GraphError& error) {
    return text_form(error);
}

}  // namespace zel_codegen::graph
