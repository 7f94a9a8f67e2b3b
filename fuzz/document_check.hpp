#pragma once

#include <string>
#include <string_view>

// Small strict readers of what the fuzzers' targets write, written for the fuzzers: the runner's
// machine-readable documents and the graph's DOT form. Each document reader gives the first thing
// a conforming parser would refuse, in words, or the empty string.
namespace zel_fuzz {

// Whether `text` is valid UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

// Lines of JSON, each one object: strings of valid UTF-8 without raw control characters and with
// only the escapes JSON defines, numbers in JSON's grammar, and nothing after the object.
std::string json_lines_problem(std::string_view text);

// A well-formed XML document: a declaration, one root element whose tags nest and match, quoted
// attribute values, only the predefined and numeric character references, and only characters
// XML allows, in valid UTF-8.
std::string xml_problem(std::string_view text);

}  // namespace zel_fuzz
