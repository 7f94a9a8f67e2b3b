#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace zel_codegen::eval {

// Why an evaluation, or the making of a tensor for one, was refused. Nothing is evaluated once an
// error is found: every input is checked before the first operation runs.
enum class EvalErrorKind : std::uint8_t {
    // The inputs given by position are not one per graph input.
    InputCount,
    // A graph input that no named tensor binds.
    MissingInput,
    // A named tensor whose name no graph input has.
    UnknownInput,
    // Two named tensors of the same name.
    DuplicateInput,
    // A name that several graph inputs share, so that binding by name cannot tell them apart.
    AmbiguousInput,
    // A tensor whose shape differs from its graph input's.
    InputShape,
    // A caller's buffer whose length differs from the element count of its shape.
    BufferLength,
    // A requested value that the graph does not have.
    UnknownValue,
    // A tensor, or the scratch of an operation, too large to hold in memory; or an extent too large
    // to hand to the matrix library.
    TooLarge,
};

struct EvalError {
    EvalErrorKind kind;
    std::string message;

    friend bool operator==(const EvalError&, const EvalError&) = default;
};

// Text form: the message alone.
std::ostream& operator<<(std::ostream& out, const EvalError& error);

}  // namespace zel_codegen::eval
