#pragma once

#include <string>

#include "zel_harness/check.hpp"

namespace zel_harness::detail {

// An environment variable whose value a run cannot use. The run stops before it starts, with a
// failure report of its thread that shows `message` at `where`, the place that judged the value.
struct VariableError {
    std::string message;
    SourceLocation where;
};

}  // namespace zel_harness::detail
