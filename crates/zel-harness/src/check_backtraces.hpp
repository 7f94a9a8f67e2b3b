#pragma once

namespace zel_harness::detail {

// Whether a check that fails on the calling thread captures a backtrace: the thread works for a
// case of a run that asked for backtraces (ZEL_BACKTRACE). Outside cases there are none.
bool checks_capture_backtraces() noexcept;

}  // namespace zel_harness::detail
