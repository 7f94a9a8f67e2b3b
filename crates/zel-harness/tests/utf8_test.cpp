#include "utf8.hpp"

#include <gtest/gtest.h>

namespace zel_harness::detail {
namespace {

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii\n", "plain ascii\n"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\x80\x80", r + r},                  // stray continuation bytes
        {"\xC0\xAF", r + r},                  // overlong lead byte
        {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xE2\x82"
         "x",
         r + "x"},            // truncated, then more text: one replacement
        {"\xF0\x9F\x98", r},  // truncated at the end
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(replace_invalid_utf8(bytes), text) << ::testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace zel_harness::detail
