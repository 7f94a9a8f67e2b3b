#include <iostream>
#include <mutex>
#include <streambuf>

#include "case_context.hpp"
#include "check_backtraces.hpp"
#include "failure_report.hpp"
#include "process_end_guard.hpp"

namespace zel_harness::detail {
namespace {

thread_local std::shared_ptr<CaseContext> this_thread_case;

CaseContext* capturing_case() {
    CaseContext* context = this_thread_case.get();
    return context != nullptr && context->captures() ? context : nullptr;
}

// A stream buffer without a buffer of its own, shared by every thread that writes to its
// stream: each write goes at once to the writing thread's case or to the console buffer, so no
// state of this object changes after construction.
class DispatchingBuffer final : public std::streambuf {
  public:
    explicit DispatchingBuffer(std::streambuf* console) : console_(console) {}

  protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        const char byte = traits_type::to_char_type(ch);
        if (CaseContext* context = capturing_case()) {
            context->append({&byte, 1});
            return ch;
        }
        return console_->sputc(byte);
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (CaseContext* context = capturing_case()) {
            context->append({bytes, static_cast<std::size_t>(count)});
            return count;
        }
        return console_->sputn(bytes, count);
    }

    int sync() override { return capturing_case() != nullptr ? 0 : console_->pubsync(); }

  private:
    std::streambuf* const console_;
};

void dispatch(std::ostream& stream) {
    // Never freed: the streams flush through it until the very end of the process.
    stream.rdbuf(new DispatchingBuffer(stream.rdbuf()));
}

}  // namespace

std::shared_ptr<CaseContext> current_case() {
    return this_thread_case;
}

bool checks_capture_backtraces() noexcept {
    return this_thread_case != nullptr && this_thread_case->backtraces();
}

namespace {

// Tells the guard of the process's end which case the calling thread now works for.
void tell_process_end_guard() {
    set_thread_case(this_thread_case != nullptr ? &this_thread_case->descriptor() : nullptr);
}

}  // namespace

CaseScope::CaseScope(std::shared_ptr<CaseContext> context)
    : previous_(std::exchange(this_thread_case, std::move(context))) {
    tell_process_end_guard();
}

CaseScope::~CaseScope() {
    this_thread_case = std::move(previous_);
    tell_process_end_guard();
}

void report_helper_failure(std::exception_ptr failure) noexcept {
    const SourceLocation outside_cases = ZEL_SOURCE_LOCATION();
    CaseContext* context = this_thread_case.get();
    std::string message;
    try {
        message = context != nullptr
                      ? report_thread_failure(failure, context->where(), context->backtraces())
                      : report_thread_failure(failure, outside_cases, false);
    } catch (...) {
        // Out of memory while writing the report: the case still fails, without the message.
    }
    if (context != nullptr) {
        context->note_helper_failure(std::move(message));
    }
}

void install_capture() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        dispatch(std::cout);
        dispatch(std::cerr);
        dispatch(std::clog);
    });
}

}  // namespace zel_harness::detail
