// The self-check program: its entry hands the graph layer's property checks, the cases the program
// declares, to the case runner.

#include "zel_harness/declared_cases.hpp"
#include "zel_harness/runner.hpp"

namespace {

void harness_main() {
    zel_harness::run_registry(zel_harness::declared_cases());
}

}  // namespace

int main(int argc, char** argv) {
    return zel_harness::start(argc, argv, harness_main);
}
