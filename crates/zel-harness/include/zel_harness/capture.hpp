#pragma once

#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace zel_harness {

namespace detail {

class CaseContext;

// The case the calling thread works for; null outside cases.
std::shared_ptr<CaseContext> current_case();

// Makes the calling thread work for `context` until the scope ends.
class CaseScope {
  public:
    explicit CaseScope(std::shared_ptr<CaseContext> context);
    ~CaseScope();
    CaseScope(const CaseScope&) = delete;
    CaseScope& operator=(const CaseScope&) = delete;

  private:
    std::shared_ptr<CaseContext> previous_;
};

// Writes the failure report of the calling thread for `failure` and marks its case failed.
void report_helper_failure(std::exception_ptr failure) noexcept;

}  // namespace detail

// Starts a thread that works for the calling thread's case: what it writes to std::cout,
// std::cerr and std::clog lands in that case's captured output, and a failed check or an
// exception escaping `function` is reported there and fails the case. Join it before the case
// returns; what it writes after that is lost.
template <class Function>
std::thread spawn_inheriting_capture(Function&& function) {
    return std::thread(
        [context = detail::current_case(), function = std::forward<Function>(function)]() mutable {
            detail::CaseScope scope(std::move(context));
            try {
                function();
            } catch (...) {
                detail::report_helper_failure(std::current_exception());
            }
        });
}

}  // namespace zel_harness
