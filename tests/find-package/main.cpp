// Builds one attention block through every builder operation, using the installed public headers
// only, and checks the shapes the graph inferred and that the headers' version is the one the
// package describes (ZEL_EXPECTED_VERSION, from the build that found the package).

#include <zel_codegen/graph.hpp>
#include <zel_codegen/version.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>

namespace {

using zel_codegen::Expected;
using namespace zel_codegen::graph;

// Checks that the installed headers report the version the package describes, and that its major,
// minor and patch parts agree with it. It then builds an attention block: a projection, a split
// into heads, causal flash attention and a merge back. Along the way it checks the shapes the
// graph inferred and that a gemm with mismatched inner extents is refused with InvalidShape.
// require and expect print the failed step and exit with failure at once, so main reaches its end
// only when every step held.
ValueId require(const Expected<ValueId, GraphError>& value, const char* what) {
    if (!value) {
        std::cerr << what << " failed: " << value.error() << '\n';
        std::exit(EXIT_FAILURE);
    }
    return *value;
}

void expect(bool holds, const std::string& what) {
    if (!holds) {
        std::cerr << "expected " << what << '\n';
        std::exit(EXIT_FAILURE);
    }
}

}  // namespace

int main() {
    expect(std::string(zel_codegen::version) == ZEL_EXPECTED_VERSION,
           std::string("version ") + ZEL_EXPECTED_VERSION + ", not " + zel_codegen::version);
    // For example, parts 1, 2 and 3 must make up exactly "1.2.3".
    expect(zel_codegen::version == std::to_string(ZEL_CODEGEN_VERSION_MAJOR) + "." +
                                       std::to_string(ZEL_CODEGEN_VERSION_MINOR) + "." +
                                       std::to_string(ZEL_CODEGEN_VERSION_PATCH),
           "the version's parts to make up the version");

    ComputeGraph graph;
    const ValueId x = require(graph.host_input("x", {2, 128, 512}), "host_input");
    const ValueId wq = require(graph.parameter("wq", {512, 512}), "parameter");
    const ValueId q = require(graph.gemm_with_options(x, wq, GemmOptions{}), "gemm_with_options");
    // The split keeps the element count: 2 * 128 * 512 and 16 * 128 * 64 are both 131072.
    const ValueId heads = require(graph.view(q, {16, 128, 64}), "view");
    AttentionOptions options;
    options.causal = true;
    // 0.125 is 1 / sqrt(64), where 64 is the last extent of each head.
    options.scale = AttentionScale::value(0.125f);
    const ValueId attended =
        require(graph.flash_attention_with_options(heads, heads, heads, options),
                "flash_attention_with_options");
    // The merge is the same count of elements taken back, so the result matches x's shape.
    const ValueId merged = require(graph.view(attended, {2, 128, 512}), "view");

    expect(graph.value_shape(heads) == TensorShape{16, 128, 64}, "heads of [16, 128, 64]");
    expect(graph.value_shape(merged) == TensorShape{2, 128, 512}, "a result of [2, 128, 512]");
    expect(graph.value_shape(attended)->rank() == 3, "a readable shape");

    // merged is [2, 128, 512] and heads is [16, 128, 64], so the extents 512 and 128 do not line
    // up.
    const auto refused = graph.gemm_with_options(merged, heads, GemmOptions{});
    expect(!refused && std::holds_alternative<InvalidShape>(refused.error()),
           "the inner extents 512 and 128 to be refused");

    std::cout << "attention block: " << graph.value_shape(merged) << '\n';
    return EXIT_SUCCESS;
}
