// Evaluates a small graph through the installed evaluator: its headers, its library and the
// matrix library it brings along.

#include <zel_codegen/eval.hpp>
#include <zel_codegen/graph.hpp>

#include <cstdlib>
#include <iostream>
#include <vector>

// Builds a graph that multiplies a [1, 2] host input by a [2, 1] parameter, evaluates it on the
// values {1, 2} and {3, 4}, and exits with failure if building, evaluating or the printed result
// goes wrong.
int main() {
    using namespace zel_codegen::graph;
    using zel_codegen::eval::Tensor;

    ComputeGraph graph;
    const ValueId a = *graph.host_input("a", {1, 2});
    const ValueId b = *graph.parameter("b", {2, 1});
    if (!graph.mark_output(*graph.gemm_with_options(a, b, {}))) {
        return EXIT_FAILURE;
    }
    const std::vector<float> a_values = {1, 2};
    const std::vector<float> b_values = {3, 4};
    const std::vector<Tensor> inputs = {*Tensor::view_of({1, 2}, a_values),
                                        *Tensor::view_of({2, 1}, b_values)};
    const auto evaluation = zel_codegen::eval::evaluate(graph, std::span<const Tensor>(inputs));
    // The single output is 1 * 3 + 2 * 4 = 11, with shape [1, 1], so this exact string is
    // expected.
    if (!evaluation || to_string(evaluation->values.at(0)) != "Tensor([1, 1], [[11]])") {
        std::cerr << "expected [1, 2] . [2, 1] to be [[11]]\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
