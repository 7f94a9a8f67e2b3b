#pragma once

// The calling thread's processor time, user and kernel (page faults included), in seconds. The
// benchmarks time with it rather than the wall clock: the machine is shared, and the time another
// process holds the processor would otherwise count as ours. The peers' scripts time the same way.

#include <time.h>

namespace zel_bench {

inline double thread_seconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace zel_bench
