#pragma once

#include <string>
#include <string_view>

namespace zel_harness::detail {

// Texts of a run (case names, captured output, messages) made safe for the machine-readable
// reports. Both first replace bytes that are not valid UTF-8 with U+FFFD, as the console does.

// `text` as a JSON string literal, quotes included: control characters become escapes.
std::string json_string(std::string_view text);

// `text` as XML character data, for an element's content or (with `in_attribute`) a quoted
// attribute value. Characters XML cannot hold at all (control characters other than tab, line
// feed and carriage return; U+FFFE and U+FFFF) are written visibly as "\u{XX}".
std::string xml_text(std::string_view text, bool in_attribute);

}  // namespace zel_harness::detail
