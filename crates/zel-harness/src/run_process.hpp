#pragma once

#include "zel_harness/runner.hpp"

namespace zel_harness::detail {

// run() for the whole process, on its standard output and standard error, with the reports kept
// honest when a case ends the process (ProcessEndGuard). Returns the exit status.
int run_process(Registry registry, const RunContext& context);

}  // namespace zel_harness::detail
