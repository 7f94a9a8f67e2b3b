/*
 * Tests Expected, a type that holds either a value or an error, through the same interface as
 * std::expected. A value or an unexpected(...) builds it, and reaching the wrong side through
 * value() throws BadExpectedAccess. Results chain through and_then, transform, or_else and
 * value_or. The helpers parse and half supply successes and failures to chain, and parse's
 * move-only payload checks that rvalue chains move their contents. The void specialization is
 * checked for both holding and chaining.
 */
#include "zel_codegen/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zel_codegen {
namespace {

// The value is a unique_ptr, which cannot be copied, so every line that takes it out compiles only
// when it moves.
Expected<std::unique_ptr<int>, std::string> parse(bool succeed) {
    if (!succeed) {
        // A string literal goes into unexpected here, so returning it relies on converting that
        // payload to the declared std::string error type.
        return unexpected("refused");
    }
    return std::make_unique<int>(42);
}

TEST(Expected, HoldsAValueOrAnError) {
    auto value = parse(true);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(static_cast<bool>(value));
    EXPECT_EQ(**value, 42);
    EXPECT_EQ(*value.value(), 42);
    // value() on an rvalue hands the pointer out by move; the lvalue form used above only gives
    // access.
    std::unique_ptr<int> taken = std::move(value).value();
    EXPECT_EQ(*taken, 42);

    auto error = parse(false);
    ASSERT_FALSE(error.has_value());
    EXPECT_FALSE(static_cast<bool>(error));
    EXPECT_EQ(error.error(), "refused");
    // Asking for the value of an error throws instead of returning anything.
    EXPECT_THROW((void)error.value(), BadExpectedAccess);
}

TEST(Expected, OfVoidHoldsSuccessOrAnError) {
    // Built with no arguments, an Expected of void holds success.
    const Expected<void, std::string> success;
    EXPECT_TRUE(success.has_value());
    EXPECT_NO_THROW(success.value());

    const Expected<void, std::string> failure = unexpected(std::string("refused"));
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error(), "refused");
    EXPECT_THROW(failure.value(), BadExpectedAccess);
}

// Fails on odd numbers with a message naming the number. In a chain, 12 becomes 6 and then 3, and
// the next step fails with "3 is odd".
Expected<int, std::string> half(int number) {
    if (number % 2 != 0) {
        return unexpected(std::to_string(number) + " is odd");
    }
    return number / 2;
}

using Number = Expected<int, std::string>;

TEST(Expected, ChainsAsStdExpectedDoes) {
    // Class template argument deduction gives Unexpected the type of its argument, here
    // std::string.
    static_assert(std::is_same_v<decltype(Unexpected(std::string("x"))), Unexpected<std::string>>);

    // and_then passes the value on and an error through; it may change the value type.
    EXPECT_EQ(Number(12).and_then(half).and_then(half).value(), 3);
    // The third half receives 3 and fails; its message becomes the chain's error.
    EXPECT_EQ(Number(12).and_then(half).and_then(half).and_then(half).error(), "3 is odd");
    const auto described = half(8).and_then(
        [](int number) -> Expected<std::string, std::string> { return std::to_string(number); });
    EXPECT_EQ(*described, "4");

    // transform makes the function's result the value, void included.
    EXPECT_EQ(half(8).transform([](int number) { return number * 10; }).value(), 40);
    EXPECT_EQ(half(7).transform([](int number) { return number * 10; }).error(), "7 is odd");
    int seen = 0;
    // A function returning nothing turns the result into an Expected of void. seen shows it ran
    // with 6 halved to 3.
    const Expected<void, std::string> ignored =
        half(6).transform([&](int number) { seen = number; });
    EXPECT_TRUE(ignored.has_value());
    EXPECT_EQ(seen, 3);

    // or_else passes the error on and a value through; it may change the error type.
    const auto recovered = half(7).or_else([](const std::string& error) -> Expected<int, int> {
        // "7 is odd" has 8 characters, so the new int error is 8.
        return unexpected(static_cast<int>(error.size()));
    });
    EXPECT_EQ(recovered.error(), 8);
    // On a value, or_else does not call its function, and 3 passes into the Expected<int, int>
    // result.
    EXPECT_EQ(half(6).or_else([](const std::string&) -> Expected<int, int> { return 0; }).value(),
              3);

    // value_or gives the value, or the fallback.
    EXPECT_EQ(half(6).value_or(-1), 3);
    EXPECT_EQ(half(5).value_or(-1), -1);

    // Values that only move are moved along an rvalue chain.
    auto moved = parse(true)
                     .transform([](std::unique_ptr<int> value) { return *value + 1; })
                     .and_then([](int value) -> Expected<std::unique_ptr<int>, std::string> {
                         return std::make_unique<int>(value);
                     });
    EXPECT_EQ(**moved, 43);
    // On an rvalue holding an error, value_or takes the fallback by value, so a freshly made
    // unique_ptr can be passed.
    EXPECT_EQ(*parse(false).value_or(std::make_unique<int>(7)), 7);
    // std::move selects the rvalue value_or, which moves the held pointer out; the fallback
    // nullptr is not used.
    EXPECT_EQ(*std::move(moved).value_or(nullptr), 43);
}

TEST(Expected, OfVoidChainsWithoutAValue) {
    const Expected<void, std::string> success;
    const Expected<void, std::string> failure = unexpected(std::string("refused"));

    // With no value to hand on, and_then and transform on an Expected of void call functions that
    // take no arguments.
    EXPECT_EQ(success.and_then([] { return half(4); }).value(), 2);
    EXPECT_EQ(failure.and_then([] { return half(4); }).error(), "refused");
    EXPECT_EQ(success.transform([] { return 5; }).value(), 5);
    EXPECT_EQ(failure.transform([] { return 5; }).error(), "refused");
    // Here the recovery function returns success, so the result converts to true although the
    // source held an error.
    EXPECT_TRUE(failure.or_else([](const std::string&) { return Expected<void, int>(); }));
    EXPECT_EQ(
        success.or_else([](const std::string&) -> Expected<void, int> { return unexpected(1); })
            .has_value(),
        true);
}

}  // namespace
}  // namespace zel_codegen
