/*
 * Gives value and sequence identifiers a printed form such as ValueId(7): the type name, then the
 * decimal number in parentheses. Both to_string overloads return text_form of the identifier.
 */
#include "zel_codegen/graph/ids.hpp"

#include <ostream>

#include "graph/mod/decimal.hpp"
#include "graph/mod/text_form.hpp"

namespace zel_codegen::graph {

namespace {

// Writes TYPE(N) and returns the stream so a caller can keep writing to it.
std::ostream& write_identifier(std::ostream& out, const char* type, std::uint32_t number) {
    out << type << '(';
    write_decimal(out, number);
    return out << ')';
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ValueId value) {
    return write_identifier(out, "ValueId", value.number());
}

std::ostream& operator<<(std::ostream& out, ValueSequenceId sequence) {
    return write_identifier(out, "ValueSequenceId", sequence.number());
}

std::string to_string(ValueId value) {
    return text_form(value);
}
std::string to_string(ValueSequenceId sequence) {
    return text_form(sequence);
}

}  // namespace zel_codegen::graph
