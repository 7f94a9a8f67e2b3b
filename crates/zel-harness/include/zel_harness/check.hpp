#pragma once

// Checks that stop a case: each one throws a CheckFailure carrying its message and the place of
// the check, and the thread running the case turns that into its failure report.
//
//   ZEL_CHECK(condition)               "assertion failed: <source text of condition>"
//   ZEL_CHECK_EQ(left, right, note...) left == right, or a report of both sides; the note parts
//                                      are streamed together ("random case ", i)
//   ZEL_REQUIRE_OK(expected)           the value of a success (has_value(), operator*, error())
//   ZEL_REQUIRE_SOME(optional)         the value of an optional or the target of a pointer
//   ZEL_FAIL(message parts...)         fails with the message
//
// Values appear in messages through their operator<<.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <version>

#include "zel_harness/source_location.hpp"
#if !defined(__clang__) && defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace zel_harness {

// What a failed check throws. Deliberately not a std::exception, so that a case's own
// `catch (const std::exception&)` does not swallow it.
class CheckFailure {
  public:
    CheckFailure(std::string message, SourceLocation where, std::string backtrace)
        : message_(std::move(message)), where_(where), backtrace_(std::move(backtrace)) {}

    const std::string& message() const noexcept { return message_; }
    const SourceLocation& where() const noexcept { return where_; }
    // Frames of the failed check, captured only when ZEL_BACKTRACE asks for them.
    const std::string& backtrace() const noexcept { return backtrace_; }

  private:
    std::string message_;
    SourceLocation where_;
    std::string backtrace_;
};

// Stops the calling thread with `message` reported at `where`.
[[noreturn]] void fail(std::string message, const SourceLocation& where);

namespace detail {

// The place of a check: the start of its macro invocation, whose full text the macro passes in.
//
// g++ gives a defaulted std::source_location the start of the macro invocation around the call.
// clang 14 has no std::source_location with libstdc++, and its __builtin_LINE/__builtin_COLUMN
// give the invocation's closing parenthesis, so the start column is found by stepping back over
// the invocation's text. That text is stringized, so it has the length of the source when the
// invocation sits on one line spaced as clang-format spaces it. The one limit: on clang, a check
// spread over several lines is reported at its last line, with an approximate column.
#if defined(__clang__) && __has_builtin(__builtin_LINE) && __has_builtin(__builtin_COLUMN)
template <std::size_t Length>
constexpr SourceLocation check_location(const char (&)[Length], std::string_view file,
                                        std::uint32_t line = __builtin_LINE(),
                                        std::uint32_t end_column = __builtin_COLUMN()) {
    const std::uint32_t back = Length - 2;  // from the closing parenthesis to the first character
    return {file, line, end_column > back ? end_column - back : 1};
}
#elif defined(__cpp_lib_source_location)
template <std::size_t Length>
constexpr SourceLocation check_location(
    const char (&)[Length], std::string_view file,
    std::source_location here = std::source_location::current()) {
    return {file, here.line(), here.column()};
}
#else
#error \
    "checks need the column of their invocation: clang's __builtin_COLUMN or std::source_location"
#endif

[[noreturn]] void fail_condition(const char* condition, const SourceLocation& where);
[[noreturn]] void fail_equality(const SourceLocation& where, const std::string& left,
                                const std::string& right, const std::optional<std::string>& note);
[[noreturn]] void fail_error_result(const SourceLocation& where, const std::string& error);
[[noreturn]] void fail_absent_value(const SourceLocation& where);

template <class... Parts>
std::string text_of(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

template <class Left, class Right, class... Note>
void check_equal(const SourceLocation& where, const Left& left, const Right& right,
                 const Note&... note) {
    if (left == right) {
        return;
    }
    std::optional<std::string> note_text;
    if constexpr (sizeof...(Note) > 0) {
        note_text = text_of(note...);
    }
    fail_equality(where, text_of(left), text_of(right), note_text);
}

// What `*holder` designates: a reference when that outlives the holder (a pointer's target, a
// named optional), else the value moved out of the temporary holder.
template <class Holder>
decltype(auto) contents(Holder&& holder) {
    using Contents = decltype(*std::forward<Holder>(holder));
    if constexpr (std::is_lvalue_reference_v<Contents>) {
        return *std::forward<Holder>(holder);
    } else {
        return std::remove_cvref_t<Contents>(*std::forward<Holder>(holder));
    }
}

template <class Result>
decltype(auto) require_ok(const SourceLocation& where, Result&& result) {
    if (!result.has_value()) {
        fail_error_result(where, text_of(result.error()));
    }
    return contents(std::forward<Result>(result));
}

template <class Holder>
decltype(auto) require_some(const SourceLocation& where, Holder&& holder) {
    if (!holder) {
        fail_absent_value(where);
    }
    return contents(std::forward<Holder>(holder));
}

}  // namespace detail
}  // namespace zel_harness

#define ZEL_HARNESS_LOCATION_OF(invocation) \
    ::zel_harness::detail::check_location(invocation, __FILE__)

// The place where this macro is written.
#define ZEL_SOURCE_LOCATION() ZEL_HARNESS_LOCATION_OF("ZEL_SOURCE_LOCATION()")

// Stops the calling thread with the message its parts stream to.
#define ZEL_FAIL(...)                                                \
    ::zel_harness::fail(::zel_harness::detail::text_of(__VA_ARGS__), \
                        ZEL_HARNESS_LOCATION_OF("ZEL_FAIL(" #__VA_ARGS__ ")"))

#define ZEL_CHECK(...)                                      \
    ((__VA_ARGS__) ? void()                                 \
                   : ::zel_harness::detail::fail_condition( \
                         #__VA_ARGS__, ZEL_HARNESS_LOCATION_OF("ZEL_CHECK(" #__VA_ARGS__ ")")))

#define ZEL_CHECK_EQ(...)                                                                         \
    ::zel_harness::detail::check_equal(ZEL_HARNESS_LOCATION_OF("ZEL_CHECK_EQ(" #__VA_ARGS__ ")"), \
                                       __VA_ARGS__)

#define ZEL_REQUIRE_OK(...)                                                                        \
    ::zel_harness::detail::require_ok(ZEL_HARNESS_LOCATION_OF("ZEL_REQUIRE_OK(" #__VA_ARGS__ ")"), \
                                      __VA_ARGS__)

#define ZEL_REQUIRE_SOME(...)            \
    ::zel_harness::detail::require_some( \
        ZEL_HARNESS_LOCATION_OF("ZEL_REQUIRE_SOME(" #__VA_ARGS__ ")"), __VA_ARGS__)
