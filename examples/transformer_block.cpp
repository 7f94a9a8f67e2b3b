// Builds one transformer block, then writes its text form to standard output and its Graphviz DOT
// form to the file named by the first argument (standard output without one). Render the picture
// with: dot -Tsvg transformer-block.dot -o transformer-block.svg

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "transformer_block_graph.hpp"
#include "zel_codegen/graph.hpp"

using namespace zel_codegen::graph;

int main(int argc, char** argv) {
    ComputeGraph graph;
    const auto block = zel_examples::build_transformer_block(graph);
    if (!block) {
        std::cerr << "the block was refused: " << block.error() << '\n';
        return EXIT_FAILURE;
    }
    write_text(std::cout, graph);

    if (argc < 2) {
        std::cout << '\n';
        write_dot(std::cout, graph);
        return EXIT_SUCCESS;
    }
    std::ofstream dot(argv[1]);
    write_dot(dot, graph);
    dot.close();
    if (!dot) {
        std::cerr << "cannot write " << argv[1] << '\n';
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
