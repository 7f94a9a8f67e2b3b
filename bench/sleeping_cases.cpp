// Four cases that each sleep 50 ms: with four workers the whole run should take little more than
// one of them.

#include <chrono>
#include <thread>

#include "zel_harness/declared_cases.hpp"
#include "zel_harness/runner.hpp"

namespace {

void sleep_50_ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

ZEL_CASE(sleepers, first) {
    sleep_50_ms();
}

ZEL_CASE(sleepers, second) {
    sleep_50_ms();
}

ZEL_CASE(sleepers, third) {
    sleep_50_ms();
}

ZEL_CASE(sleepers, fourth) {
    sleep_50_ms();
}

void harness_main() {
    zel_harness::run_registry(zel_harness::declared_cases());
}

}  // namespace

int main(int argc, char** argv) {
    return zel_harness::start(argc, argv, harness_main);
}
