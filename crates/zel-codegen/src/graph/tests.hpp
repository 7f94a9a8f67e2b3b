#pragma once

#include "zel_harness/case.hpp"

namespace zel_codegen::graph::tests {

// The graph layer's property checks, in ascending byte order of name.
zel_harness::Registry registry();

}  // namespace zel_codegen::graph::tests
