#include "zel_codegen/graph/ids.hpp"

#include <ostream>

#include "graph/mod/text_form.hpp"

namespace zel_codegen::graph {

std::ostream& operator<<(std::ostream& out, ValueId value) {
    return out << "ValueId(" << value.number() << ')';
}

std::ostream& operator<<(std::ostream& out, ValueSequenceId sequence) {
    return out << "ValueSequenceId(" << sequence.number() << ')';
}

std::string to_string(ValueId value) {
    return text_form(value);
}
std::string to_string(ValueSequenceId sequence) {
    return text_form(sequence);
}

}  // namespace zel_codegen::graph
