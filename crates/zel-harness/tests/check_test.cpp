/*
 * Tests the harness's check macros. Each failing check throws a CheckFailure that carries its
 * message and the source location where the macro invocation starts. Each passing check hands back
 * the value it unwrapped, by reference when given an lvalue. failure_of runs a body and returns
 * the CheckFailure it throws, recording a gtest failure when nothing is thrown. The k*Line
 * constants fix the expected lines through __LINE__ offsets, so each check must stay at its offset
 * from its constant.
 */
#include "zel_harness/check.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace zel_harness {
namespace {

// An expected-like result, as the graph layer returns them.
template <class T>
class Result {
  public:
    // Result mimics an expected-like type through has_value, operator* and error, which is what
    // ZEL_REQUIRE_OK is exercised against here. The rvalue operator* lets a temporary's value be
    // moved out.
    static Result success(T value) { return Result(std::move(value), {}); }
    static Result failure(std::string error) { return Result(std::nullopt, std::move(error)); }
    bool has_value() const { return value_.has_value(); }
    T& operator*() & { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    const std::string& error() const { return error_; }

  private:
    Result(std::optional<T> value, std::string error)
        : value_(std::move(value)), error_(std::move(error)) {}
    std::optional<T> value_;
    std::string error_;
};

struct Shape {
    int rows;
    int cols;
    bool operator==(const Shape&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Shape& shape) {
    return out << "[" << shape.rows << ", " << shape.cols << "]";
}

template <class Body>
CheckFailure failure_of(Body body) {
    try {
        body();
    } catch (const CheckFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "the check passed";
    // Reached only when no CheckFailure was thrown. The empty failure lets the caller's
    // comparisons still run and fail as well.
    return CheckFailure("", {}, "");
}

// Each check stands alone on its line at column 5, as clang-format lays out a statement.
constexpr std::uint32_t kConditionLine = __LINE__ + 2;
void failed_condition(int rows) {
    ZEL_CHECK(rows > 1 && rows < 3);
}

constexpr std::uint32_t kEqualityLine = __LINE__ + 2;
void failed_equality(int index) {
    ZEL_CHECK_EQ(Shape{2, 3}, (Shape{3, 2}), "random case ", index);
}

constexpr std::uint32_t kPlainEqualityLine = __LINE__ + 2;
void failed_plain_equality() {
    ZEL_CHECK_EQ(7u, 8u);
}

constexpr std::uint32_t kErrorLine = __LINE__ + 2;
void failed_success() {
    [[maybe_unused]] const int value = ZEL_REQUIRE_OK(Result<int>::failure("wrong input arity"));
}

// The offset is + 3 because the check sits three lines below, after the declaration of `absent`.
constexpr std::uint32_t kAbsentLine = __LINE__ + 3;
void failed_presence() {
    const std::optional<Shape> absent;
    [[maybe_unused]] const Shape shape = ZEL_REQUIRE_SOME(absent);
}

TEST(Checks, FailWithTheirMessageAtTheStartOfTheirInvocation) {
    struct Expected {
        CheckFailure failure;
        std::string message;
        std::uint32_t line;
        std::uint32_t column;
    };
    // Columns differ by form. A check written as a statement starts at column 5, while
    // ZEL_REQUIRE_OK and ZEL_REQUIRE_SOME start where they appear inside the initialiser, at
    // columns 40 and 42.
    const Expected cases[] = {
        {failure_of([] { failed_condition(4); }), "assertion failed: rows > 1 && rows < 3",
         kConditionLine, 5},
        {failure_of([] { failed_equality(17); }),
         "equality check failed: random case 17\n  left: [2, 3]\n right: [3, 2]", kEqualityLine, 5},
        {failure_of(failed_plain_equality), "equality check failed\n  left: 7\n right: 8",
         kPlainEqualityLine, 5},
        {failure_of(failed_success), "expected a success, found an error: wrong input arity",
         kErrorLine, 40},
        {failure_of(failed_presence), "expected a value, found none", kAbsentLine, 42},
    };
    for (const Expected& expected : cases) {
        SCOPED_TRACE(expected.message);
        EXPECT_EQ(expected.failure.message(), expected.message);
        EXPECT_EQ(expected.failure.where().file, "crates/zel-harness/tests/check_test.cpp");
        EXPECT_EQ(expected.failure.where().line, expected.line);
        EXPECT_EQ(expected.failure.where().column, expected.column);
    }
}

TEST(Checks, PassingChecksHandBackTheValues) {
    ZEL_CHECK(1 + 1 == 2);
    ZEL_CHECK_EQ(Shape{1, 2}, (Shape{1, 2}), "never shown");

    EXPECT_EQ(ZEL_REQUIRE_OK(Result<std::string>::success("moved out")), "moved out");
    Result<Shape> named = Result<Shape>::success({4, 5});
    // Given an lvalue Result, ZEL_REQUIRE_OK yields a reference into it, which the address
    // comparison confirms; a temporary yields its moved-out value.
    Shape& inside = ZEL_REQUIRE_OK(named);
    EXPECT_EQ(&inside, &*named);

    std::optional<int> present = 3;
    EXPECT_EQ(&ZEL_REQUIRE_SOME(present), &*present);
    EXPECT_EQ(ZEL_REQUIRE_SOME(std::optional<int>(9)), 9);
    // ZEL_REQUIRE_SOME also takes pointers: a unique_ptr yields its pointee, and a null raw
    // pointer fails with the same message as an empty optional.
    const auto owned = std::make_unique<int>(11);
    EXPECT_EQ(&ZEL_REQUIRE_SOME(owned), owned.get());
    const int* none = nullptr;
    EXPECT_EQ(failure_of([&] { ZEL_REQUIRE_SOME(none); }).message(),
              "expected a value, found none");
}

TEST(Checks, AFailureIsNotAStandardExceptionThatACaseMightSwallow) {
    bool swallowed = false;
    // A CheckFailure must pass through a catch of std::exception. That way a case that catches
    // standard exceptions still fails when a check inside it does.
    const CheckFailure failure = failure_of([&] {
        try {
            ZEL_FAIL("stopped at step ", 3);
        } catch (const std::exception&) {
            swallowed = true;
        }
    });
    EXPECT_FALSE(swallowed);
    EXPECT_EQ(failure.message(), "stopped at step 3");
}

}  // namespace
}  // namespace zel_harness
