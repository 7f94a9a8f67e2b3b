#pragma once

#include <string>
#include <string_view>

// The runner's machine-readable reports read back by real parsers, nlohmann's JSON and libxml2.
// Each gives the first thing its parser refused, in words, or the empty string.
namespace zel_fuzz {

// Lines of JSON, each one object, each line ended.
std::string json_lines_problem(std::string_view text);

// A well-formed XML document that opens with its declaration.
std::string xml_problem(std::string_view text);

}  // namespace zel_fuzz
