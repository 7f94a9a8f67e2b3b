#pragma once

#include <string>
#include <string_view>

namespace zel_harness::detail {

// `bytes` with every maximal invalid UTF-8 sequence replaced by U+FFFD, so that text a case
// printed can be shown whatever it wrote.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace zel_harness::detail
