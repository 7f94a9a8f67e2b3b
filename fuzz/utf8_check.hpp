#pragma once

#include <string_view>

namespace zel_fuzz {

// Whether `text` is valid UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace zel_fuzz
