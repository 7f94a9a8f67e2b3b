#include "graph/mod/identifier_supply.hpp"

#include <stdexcept>
#include <string>

namespace zel_codegen::graph {

void identifiers_exhausted(const char* kind) {
    throw std::length_error(std::string("ComputeGraph: every ") + kind +
                            " identifier has been handed out");
}

}  // namespace zel_codegen::graph
