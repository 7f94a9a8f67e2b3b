/*
 * Checks json_string, and xml_text in both content and attribute mode, against a table in which
 * each row gives one input and its three expected escapings. The rows pin what each form keeps and
 * what it rewrites.
 */
#include "text_escape.hpp"

#include <gtest/gtest.h>

namespace zel_harness::detail {
namespace {

struct Escaped {
    std::string text;
    std::string json;
    std::string xml_content;
    std::string xml_attribute;
};

TEST(TextEscape, EveryTextBecomesSafeForJsonAndXml) {
    const Escaped cases[] = {
        {"plain", "\"plain\"", "plain", "plain"},
        {"a \"b\" \\ c", R"("a \"b\" \\ c")", "a \"b\" \\ c", "a &quot;b&quot; \\ c"},
        {"<&>'", "\"<&>'\"", "&lt;&amp;&gt;'", "&lt;&amp;&gt;'"},
        {"\t\n\r", R"("\t\n\r")", "\t\n&#13;", "&#9;&#10;&#13;"},
        {std::string("\x00\x01\x1b\x7f", 4), R"("\u0000\u0001\u001b\u007f")",
         "\\u{00}\\u{01}\\u{1B}\x7f", "\\u{00}\\u{01}\\u{1B}\x7f"},
        // Invalid UTF-8 becomes U+FFFD; valid sequences pass through.
        {"\xff\xc3(\xc3\xa9", "\"\xEF\xBF\xBD\xEF\xBF\xBD(\xc3\xa9\"",
         "\xEF\xBF\xBD\xEF\xBF\xBD(\xc3\xa9", "\xEF\xBF\xBD\xEF\xBF\xBD(\xc3\xa9"},
        // Well-formed, but not characters XML may hold.
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\"\xEF\xBF\xBE\xEF\xBF\xBF\"", "\\u{FFFE}\\u{FFFF}",
         "\\u{FFFE}\\u{FFFF}"},
    };
    for (const Escaped& escaped : cases) {
        SCOPED_TRACE(escaped.json);
        EXPECT_EQ(json_string(escaped.text), escaped.json);
        EXPECT_EQ(xml_text(escaped.text, false), escaped.xml_content);
        EXPECT_EQ(xml_text(escaped.text, true), escaped.xml_attribute);
    }
}

}  // namespace
}  // namespace zel_harness::detail
