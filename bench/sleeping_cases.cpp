// Four cases that each sleep 50 ms: with four workers the whole run should take little more than
// one of them.

#include <chrono>
#include <thread>

#include "zel_harness/case.hpp"
#include "zel_harness/runner.hpp"

namespace {

void sleep_50_ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

constexpr zel_harness::CaseDescriptor sleeping(std::string_view name) {
    return {.name = name,
            .source_path = "bench/sleeping_cases.cpp",
            .start_line = 11,
            .start_col = 6,
            .end_line = 11,
            .end_col = 17,
            .function = sleep_50_ms};
}

constexpr zel_harness::CaseDescriptor first = sleeping("sleepers::first");
constexpr zel_harness::CaseDescriptor fourth = sleeping("sleepers::fourth");
constexpr zel_harness::CaseDescriptor second = sleeping("sleepers::second");
constexpr zel_harness::CaseDescriptor third = sleeping("sleepers::third");

// In ascending byte order of name, as a registry must be.
constexpr const zel_harness::CaseDescriptor* registry[] = {&first, &fourth, &second, &third};

void harness_main() {
    zel_harness::run_registry(registry);
}

}  // namespace

int main(int argc, char** argv) {
    return zel_harness::start(argc, argv, harness_main);
}
