/*
 * Holds the shared identifier limit that appends check, and raises the out-of-line error once it
 * is reached.
 */
#include "graph/mod/identifier_supply.hpp"

#include <stdexcept>
#include <string>

namespace zel_codegen::graph {

std::uint32_t identifier_capacity = 4294967295;

void identifiers_exhausted(const char* kind) {
    throw std::length_error(std::string("ComputeGraph: every ") + kind +
                            " identifier has been handed out");
}

}  // namespace zel_codegen::graph
