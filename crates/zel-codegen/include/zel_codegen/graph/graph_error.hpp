#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

#include "zel_codegen/graph/ids.hpp"

namespace zel_codegen::graph {

// A name that must not be empty was empty.
struct EmptyName {
    friend bool operator==(const EmptyName&, const EmptyName&) = default;
};

// An operand that the graph does not know.
struct UnknownValue {
    ValueId value;

    friend bool operator==(const UnknownValue&, const UnknownValue&) = default;
};

// A value sequence that the graph does not know.
struct UnknownSequence {
    ValueSequenceId sequence;

    friend bool operator==(const UnknownSequence&, const UnknownSequence&) = default;
};

// A repetition with nothing to repeat.
struct EmptyRepeat {
    friend bool operator==(const EmptyRepeat&, const EmptyRepeat&) = default;
};

// A value sequence holds fewer values than a repetition requires.
struct ShortSequence {
    ValueSequenceId sequence;
    std::uint64_t available;
    std::uint32_t required;

    friend bool operator==(const ShortSequence&, const ShortSequence&) = default;
};

// A region yields a different number of values than its repetition carries.
struct YieldArity {
    std::uint64_t expected;
    std::uint64_t actual;

    friend bool operator==(const YieldArity&, const YieldArity&) = default;
};

// A shape rule refused the shapes of its inputs; the message says why.
struct InvalidShape {
    std::string message;

    friend bool operator==(const InvalidShape&, const InvalidShape&) = default;
};

// The entry at this position of a value sequence has an unsuitable shape.
struct SequenceShape {
    std::uint64_t entry;

    friend bool operator==(const SequenceShape&, const SequenceShape&) = default;
};

// The yielded value at this position has an unsuitable shape.
struct YieldShape {
    std::uint64_t index;

    friend bool operator==(const YieldShape&, const YieldShape&) = default;
};

// The one error of the graph layer. Callers tell the alternatives apart by type
// (std::holds_alternative, std::get_if, std::visit). An error travels back to the caller exactly as
// it was raised, and a request that ends in one has changed nothing. Two errors are equal when
// they are the same alternative with equal fields.
using GraphError = std::variant<EmptyName, UnknownValue, UnknownSequence, EmptyRepeat,
                                ShortSequence, YieldArity, InvalidShape, SequenceShape, YieldShape>;

// Debugging text form, built from the alternative's name and its fields:
//   EmptyName
//   UnknownValue(ValueId(3))
//   InvalidShape("wrong input arity")
//   ShortSequence { sequence: ValueSequenceId(1), available: 2, required: 3 }
// The InvalidShape message is quoted; inside it a double quote, a backslash and control characters
// are escaped as \" \\ \n \r \t \0, and any other control character (U+0000 to U+001F, U+007F to
// U+009F) as \u{hex}, for example \u{1b}. Every other byte is written as it is.
std::ostream& operator<<(std::ostream& out, const GraphError& error);
std::string to_string(const GraphError& error);

}  // namespace zel_codegen::graph
