/*
 * Turns a failed check into a thrown CheckFailure. Each helper builds its message and hands it to
 * `fail` with the place. `fail` adds a backtrace only when the calling thread's run asked for
 * them.
 */
#include "zel_harness/check.hpp"

#include "backtrace.hpp"
#include "check_backtraces.hpp"

namespace zel_harness {

void fail(std::string message, const SourceLocation& where) {
    throw CheckFailure(std::move(message), where,
                       detail::checks_capture_backtraces() ? detail::capture_backtrace(0) : "");
}

namespace detail {

void fail_condition(const char* condition, const SourceLocation& where) {
    fail(std::string("assertion failed: ") + condition, where);
}

void fail_equality(const SourceLocation& where, const std::string& left, const std::string& right,
                   const std::optional<std::string>& note) {
    std::string message = "equality check failed";
    if (note) {
        message += ": " + *note;
    }
    // Example: a note "sizes" with sides 1 and 2 gives "equality check failed: sizes", then "
    // left: 1" and " right: 2" on lines of their own, padded so the colons line up.
    fail(message + "\n  left: " + left + "\n right: " + right, where);
}

void fail_error_result(const SourceLocation& where, const std::string& error) {
    fail("expected a success, found an error: " + error, where);
}

void fail_absent_value(const SourceLocation& where) {
    fail("expected a value, found none", where);
}

}  // namespace detail
}  // namespace zel_harness
