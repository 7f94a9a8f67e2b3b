#pragma once

#include <csignal>
#include <memory>

namespace zel_harness::detail {

// Gives the calling thread a stack of its own for signal handlers while this lives, so that a
// handler installed with SA_ONSTACK runs even when the thread has overflowed its stack. The thread
// gets its previous signal stack back when this is destroyed, on the same thread.
class SignalStack {
  public:
    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

  private:
    std::unique_ptr<char[]> memory_;
    stack_t previous_{};
    bool installed_ = false;
};

}  // namespace zel_harness::detail
