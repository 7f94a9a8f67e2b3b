#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "zel_codegen/export.hpp"

namespace zel_codegen::graph {

template <class Tag>
class Identifier;

namespace detail {
// Makes an identifier from its number. Only the graph module hands identifiers out (and its tests
// name them); this is its door, not part of the library's interface.
template <class Id>
constexpr Id make_id(std::uint32_t number) noexcept;
}  // namespace detail

// A small number that names a node of a graph. Each kind of node has an identifier type of its own,
// so a value's identifier is never accepted where an operation's is expected. Callers receive
// identifiers from a graph and hand them back to it; they can read the number but not make one.
// Identifiers order by number, so ValueId 2 comes before ValueId 10.
template <class Tag>
class Identifier {
  public:
    constexpr std::uint32_t number() const noexcept { return number_; }

    friend constexpr bool operator==(const Identifier&, const Identifier&) noexcept = default;
    friend constexpr auto operator<=>(const Identifier&, const Identifier&) noexcept = default;

  private:
    constexpr explicit Identifier(std::uint32_t number) noexcept : number_(number) {}

    template <class Id>
    friend constexpr Id detail::make_id(std::uint32_t number) noexcept;

    std::uint32_t number_;
};

template <class Id>
constexpr Id detail::make_id(std::uint32_t number) noexcept {
    return Id(number);
}

struct ValueTag;
struct OperationTag;
struct ValueSequenceTag;

// A value (a tensor) of a graph: a graph input or an operation's result.
using ValueId = Identifier<ValueTag>;
// An operation of a graph.
using OperationId = Identifier<OperationTag>;
// A named sequence of values of a graph.
using ValueSequenceId = Identifier<ValueSequenceTag>;

// Text forms: ValueId(7), ValueSequenceId(0). Operation identifiers have none.
ZEL_CODEGEN_API std::ostream& operator<<(std::ostream& out, ValueId value);
ZEL_CODEGEN_API std::ostream& operator<<(std::ostream& out, ValueSequenceId sequence);
ZEL_CODEGEN_API std::string to_string(ValueId value);
ZEL_CODEGEN_API std::string to_string(ValueSequenceId sequence);

}  // namespace zel_codegen::graph
