#include "signal_stack.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace zel_harness::detail {
namespace {

// Room for the process-end guard's handler, whose writes run through the report's prepared
// endings, with a margin for sanitizer-instrumented frames.
constexpr std::size_t kLeastSize = 64 * 1024;

std::size_t stack_size() {
    const long system_least = ::sysconf(_SC_SIGSTKSZ);
    return std::max(kLeastSize, system_least > 0 ? static_cast<std::size_t>(system_least) : 0);
}

}  // namespace

SignalStack::SignalStack() {
    const std::size_t size = stack_size();
    memory_.reset(new char[size]);
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = size;
    installed_ = ::sigaltstack(&stack, &previous_) == 0;
}

SignalStack::~SignalStack() {
    if (installed_) {
        ::sigaltstack(&previous_, nullptr);
    }
}

}  // namespace zel_harness::detail
