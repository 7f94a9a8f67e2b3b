#include "graph/mod/line_cursor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zel_codegen::graph {
namespace {

// Up to eight digits followed by every byte there is, then bytes whose sum with a small number
// carries: the run ends at the first byte that is not a digit, and its digits read as their value.
TEST(EightDigits, ReadsTheDigitsBeforeAnyOtherByte) {
    const std::string digits = "98765432";
    for (std::size_t count = 0; count < 8; ++count) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::string bytes =
                digits.substr(0, count) + static_cast<char>(byte) + std::string(8, '\xff');
            const std::size_t expected = count + (is_digit(static_cast<char>(byte)) ? 1 : 0);
            const detail::DigitRun run = detail::eight_digits(bytes.data());
            ASSERT_EQ(run.count, expected) << count << " digits, then byte " << byte;
            if (expected > 0 && expected < 8) {
                EXPECT_EQ(run.value, std::stoull(bytes.substr(0, expected)))
                    << count << " digits, then byte " << byte;
            }
        }
    }
}

}  // namespace
}  // namespace zel_codegen::graph
