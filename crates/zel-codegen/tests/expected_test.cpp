#include "zel_codegen/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zel_codegen {
namespace {

Expected<std::unique_ptr<int>, std::string> parse(bool succeed) {
    if (!succeed) {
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
    std::unique_ptr<int> taken = std::move(value).value();
    EXPECT_EQ(*taken, 42);

    auto error = parse(false);
    ASSERT_FALSE(error.has_value());
    EXPECT_FALSE(static_cast<bool>(error));
    EXPECT_EQ(error.error(), "refused");
    EXPECT_THROW((void)error.value(), BadExpectedAccess);
}

TEST(Expected, OfVoidHoldsSuccessOrAnError) {
    const Expected<void, std::string> success;
    EXPECT_TRUE(success.has_value());
    EXPECT_NO_THROW(success.value());

    const Expected<void, std::string> failure = unexpected(std::string("refused"));
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error(), "refused");
    EXPECT_THROW(failure.value(), BadExpectedAccess);
}

}  // namespace
}  // namespace zel_codegen
