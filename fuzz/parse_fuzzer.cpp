// Arbitrary bytes as a graph's text: reading never crashes, hangs or reads past the text, a refusal
// names a place inside it, and a text that reads as a graph prints to a text that reads back to
// the same graph, printed the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zel_codegen/graph.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "parse fuzzer: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zel_codegen::graph;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto graph = parse_graph(text);
    if (!graph) {
        std::uint64_t lines = 1;
        for (const char byte : text) {
            lines += byte == '\n' ? 1 : 0;
        }
        const ParseError& error = graph.error();
        if (error.line == 0 || error.line > lines + 1 || error.column == 0 ||
            error.message.empty()) {
            fault("a refusal without a place in the text", to_string(error));
        }
        return 0;
    }
    const std::string printed = to_text(*graph);
    const auto again = parse_graph(printed);
    if (!again) {
        fault("the printed text does not read back", to_string(again.error()) + "\n" + printed);
    }
    if (to_text(*again) != printed) {
        fault("the printed text reads back to another graph", printed);
    }
    return 0;
}
