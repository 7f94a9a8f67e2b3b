// The self-check program: its entry hands the graph layer's property checks to the case runner.

#include "graph/tests.hpp"
#include "zel_harness/runner.hpp"

namespace {

void harness_main() {
    zel_harness::run_registry(zel_codegen::graph::tests::registry());
}

}  // namespace

int main(int argc, char** argv) {
    return zel_harness::start(argc, argv, harness_main);
}
