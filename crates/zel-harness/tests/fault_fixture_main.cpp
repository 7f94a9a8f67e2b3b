// A program on the case runner for the fault tests: a case that prints megabytes, and hundreds of
// instant cases, so that reports outgrow pipe buffers and workers outnumber the processors.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "zel_harness/case.hpp"
#include "zel_harness/runner.hpp"

namespace {

using zel_harness::CaseDescriptor;

constexpr int kManyCases = 300;

// 65536 lines of 64 bytes: 4 MiB, each line numbered so that a lost or repeated one shows.
void megabytes() {
    char line[65];
    for (int number = 0; number < 65536; ++number) {
        std::snprintf(line, sizeof line, "line %05d %052d\n", number, 0);
        std::cout << line;
    }
}

void instant() {}

// Names and descriptors live as long as the program, as a registry's must.
std::vector<std::string> many_names() {
    std::vector<std::string> names;
    char name[32];
    for (int number = 0; number < kManyCases; ++number) {
        std::snprintf(name, sizeof name, "many::case_%03d", number);
        names.emplace_back(name);
    }
    return names;
}

const std::vector<const CaseDescriptor*>& registry() {
    static const std::vector<std::string> names = many_names();
    static const std::vector<CaseDescriptor> descriptors = [] {
        const auto described = [](std::string_view name, void (*function)()) {
            return CaseDescriptor{.name = name,
                                  .source_path = "crates/zel-harness/tests/fault_fixture_main.cpp",
                                  .function = function};
        };
        std::vector<CaseDescriptor> all = {described("loud::megabytes", megabytes)};
        for (const std::string& name : names) {
            all.push_back(described(name, instant));
        }
        return all;
    }();
    static const std::vector<const CaseDescriptor*> pointers = [] {
        std::vector<const CaseDescriptor*> all;
        for (const CaseDescriptor& descriptor : descriptors) {
            all.push_back(&descriptor);
        }
        return all;
    }();
    return pointers;
}

void harness_main() {
    zel_harness::run_registry(registry());
}

}  // namespace

int main(int argc, char** argv) {
    return zel_harness::start(argc, argv, harness_main);
}
