// A program on the case runner for the fault tests: a case that prints megabytes, and hundreds of
// instant cases, so that reports outgrow pipe buffers and workers outnumber the processors.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "zel_harness/declared_cases.hpp"
#include "zel_harness/runner.hpp"

namespace {

using zel_harness::CaseDescriptor;

constexpr int kManyCases = 300;

// 65536 lines of 64 bytes: 4 MiB, each line numbered so that a lost or repeated one shows.
ZEL_CASE(loud, megabytes) {
    char line[65];
    for (int number = 0; number < 65536; ++number) {
        std::snprintf(line, sizeof line, "line %05d %052d\n", number, 0);
        std::cout << line;
    }
}

// The first of the instant cases; the others are copies of it under the following numbers.
ZEL_CASE(many, case_000) {}

// The declared cases and the copies, in ascending byte order of name. Names and descriptors live as
// long as the program, as a registry's must.
const std::vector<const CaseDescriptor*>& registry() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        char name[32];
        for (int number = 1; number < kManyCases; ++number) {
            std::snprintf(name, sizeof name, "many::case_%03d", number);
            all.emplace_back(name);
        }
        return all;
    }();
    static const std::vector<CaseDescriptor> copies = [] {
        std::vector<CaseDescriptor> all;
        for (const std::string& name : names) {
            CaseDescriptor copy = zel_case_case_000;
            copy.name = name;
            all.push_back(copy);
        }
        return all;
    }();
    static const std::vector<const CaseDescriptor*> pointers = [] {
        const zel_harness::Registry declared = zel_harness::declared_cases();
        std::vector<const CaseDescriptor*> all(declared.begin(), declared.end());
        for (const CaseDescriptor& copy : copies) {
            all.push_back(&copy);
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
