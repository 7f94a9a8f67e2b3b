#pragma once

#include <sstream>
#include <string>
#include <utility>

namespace zel_codegen::graph {

// The text that operator<< writes for `item`: one definition of every to_string.
template <class T>
std::string text_form(const T& item) {
    std::ostringstream out;
    out << item;
    return std::move(out).str();
}

}  // namespace zel_codegen::graph
