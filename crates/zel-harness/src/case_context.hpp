#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zel_harness/capture.hpp"
#include "zel_harness/case.hpp"
#include "zel_harness/source_location.hpp"

namespace zel_harness::detail {

// What the threads of one case share: where their standard-stream output goes, whether their
// failed checks capture backtraces, and how the first of its helper threads that failed failed.
class CaseContext {
  public:
    // With `capture`, output is collected here; without, it goes to the console. With
    // `backtraces`, a failed check captures the frames that led to it.
    CaseContext(const CaseDescriptor& descriptor, bool capture, bool backtraces)
        : descriptor_(descriptor),
          capture_(capture),
          backtraces_(backtraces),
          where_{descriptor.source_path, descriptor.start_line, descriptor.start_col} {}

    const CaseDescriptor& descriptor() const { return descriptor_; }
    bool captures() const { return capture_; }
    bool backtraces() const { return backtraces_; }
    // The case function, the place reported for an exception that did not come from a check.
    const SourceLocation& where() const { return where_; }
    void append(std::string_view bytes) {
        const std::lock_guard lock(mutex_);
        output_ += bytes;
    }
    // The output collected so far; the collection starts over empty.
    std::string take_output() {
        const std::lock_guard lock(mutex_);
        return std::exchange(output_, {});
    }

    void note_helper_failure(std::string message) {
        const std::lock_guard lock(mutex_);
        if (!helper_failure_) {
            helper_failure_ = std::move(message);
        }
    }
    // The message of the first helper thread that failed.
    std::optional<std::string> helper_failure() {
        const std::lock_guard lock(mutex_);
        return helper_failure_;
    }

  private:
    const CaseDescriptor& descriptor_;
    const bool capture_;
    const bool backtraces_;
    const SourceLocation where_;
    std::mutex mutex_;
    std::string output_;
    std::optional<std::string> helper_failure_;
};

// Routes std::cout, std::cerr and std::clog through the capture: from then on a write goes to the
// collection of the writing thread's case when that case captures, else to the console as
// before. Safe to call more than once; the first call must come before threads write.
void install_capture();

}  // namespace zel_harness::detail
