// A program on the case runner whose registry holds one case of every kind the runner has to
// handle; the runner's tests start it as a subprocess and read its streams and exit status.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "zel_harness/capture.hpp"
#include "zel_harness/case.hpp"
#include "zel_harness/check.hpp"
#include "zel_harness/runner.hpp"

namespace fixture {

void failing_assertion() {
    ZEL_CHECK(1 + 1 == 3);
}

void failing_equality() {
    std::cout << "before the check\n";
    ZEL_CHECK_EQ(2 + 2, 5, "random case ", 17);
}

void passing() {
    ZEL_CHECK_EQ(2 + 2, 4);
}

void printing() {
    std::cout << "printed to stdout\n";
    std::cerr << "printed to stderr\n";
    std::clog << "printed to clog\n";
    zel_harness::spawn_inheriting_capture([] {
        std::cout << "printed by a helper thread\n";
    }).join();
}

void should_fail_and_fails() {
    ZEL_FAIL("an expected failure");
}

void should_fail_but_passes() {}

void slow() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

void throwing() {
    throw std::out_of_range("index 7 is out of range");
}

void aborts() {
    std::cout << "about to abort\n";
    std::abort();
}

void exits() {
    std::exit(0);
}

}  // namespace fixture

namespace {

using zel_harness::CaseDescriptor;

constexpr CaseDescriptor case_named(std::string_view name, void (*function)()) {
    return {.name = name,
            .source_path = "crates/zel-harness/tests/fixture_main.cpp",
            .start_line = 1,
            .start_col = 1,
            .end_line = 1,
            .end_col = 1,
            .function = function};
}

constexpr CaseDescriptor kFailingAssertion =
    case_named("fixture::failing_assertion", fixture::failing_assertion);
constexpr CaseDescriptor kFailingEquality =
    case_named("fixture::failing_equality", fixture::failing_equality);
constexpr CaseDescriptor kIgnored = [] {
    CaseDescriptor descriptor = case_named("fixture::ignored", fixture::passing);
    descriptor.ignore = true;
    return descriptor;
}();
constexpr CaseDescriptor kIgnoredWithReason = [] {
    CaseDescriptor descriptor = case_named("fixture::ignored_with_reason", fixture::passing);
    descriptor.ignore = true;
    descriptor.ignore_message = "needs a network";
    return descriptor;
}();
constexpr CaseDescriptor kPassing = case_named("fixture::passing", fixture::passing);
constexpr CaseDescriptor kPrinting = case_named("fixture::printing", fixture::printing);
constexpr CaseDescriptor kShouldFailAndFails = [] {
    CaseDescriptor descriptor =
        case_named("fixture::should_fail_and_fails", fixture::should_fail_and_fails);
    descriptor.expected = {.should_fail = true, .failure_contains = "expected failure"};
    return descriptor;
}();
constexpr CaseDescriptor kShouldFailButPasses = [] {
    CaseDescriptor descriptor =
        case_named("fixture::should_fail_but_passes", fixture::should_fail_but_passes);
    descriptor.expected = {.should_fail = true};
    return descriptor;
}();
constexpr CaseDescriptor kSlow = case_named("fixture::slow", fixture::slow);
constexpr CaseDescriptor kThrowing = case_named("fixture::throwing", fixture::throwing);

constexpr const CaseDescriptor* kRegistry[] = {
    &kFailingAssertion,
    &kFailingEquality,
    &kIgnored,
    &kIgnoredWithReason,
    &kPassing,
    &kPrinting,
    &kShouldFailAndFails,
    &kShouldFailButPasses,
    &kSlow,
    &kThrowing,
};

// Cases that end the whole process, in a registry of their own behind a passing case, run only
// when ZEL_HARNESS_FIXTURE_ENDS_PROCESS is set.
constexpr CaseDescriptor kAborts = case_named("late::aborts", fixture::aborts);
constexpr CaseDescriptor kExits = case_named("late::exits", fixture::exits);
constexpr const CaseDescriptor* kRegistryEndingTheProcess[] = {&kPassing, &kAborts, &kExits};

void harness_main() {
    if (std::getenv("ZEL_HARNESS_FIXTURE_ENDS_PROCESS") != nullptr) {
        zel_harness::run_registry(kRegistryEndingTheProcess);
    } else {
        zel_harness::run_registry(kRegistry);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return zel_harness::start(argc, argv, harness_main);
}
