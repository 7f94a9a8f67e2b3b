// Running one case: its thread's name, what it prints, and how its failures come back.
#include <pthread.h>

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>
#include <thread>

#include "case_context.hpp"
#include "case_execution.hpp"
#include "run_support.hpp"
#include "thread_name.hpp"
#include "zel_harness/capture.hpp"
#include "zel_harness/check.hpp"

namespace zel_harness::detail {
namespace {

using testing::normalised;
using testing::test_case;

// Captures `run` by reference and joins before returning, so the result is complete when it is
// read. Every call here passes false as the third argument to run_case.
CaseRun run_on_own_thread(const CaseDescriptor& descriptor, bool capture = true) {
    install_capture();
    CaseRun run{};
    std::thread([&] { run = run_case(descriptor, capture, false); }).join();
    return run;
}

TEST(CaseExecution, CapturesTheStandardStreamsOfTheCaseAndOfTheThreadsItStarts) {
    static constexpr CaseDescriptor printing = test_case("capture::printing", [] {
        std::cout << "to cout " << 1 << std::endl;
        std::cerr << "to cerr\n";
        std::clog << "to clog\n";
        zel_harness::spawn_inheriting_capture([] { std::cout << "from a helper\n"; }).join();
        std::cout.put('!');
    });
    const CaseRun run = run_on_own_thread(printing);
    EXPECT_EQ(run.outcome, Outcome::passed);
    // Output from cout, cerr and clog, and from a spawn_inheriting_capture helper, lands in one
    // string in the order it was written. This includes the final '!', which is put without a
    // flush.
    EXPECT_EQ(run.output, "to cout 1\nto cerr\nto clog\nfrom a helper\n!");
}

void chatty(int id) {
    for (int line = 0; line < 200; ++line) {
        std::cout << "case " << id << " line " << line << "\n";
    }
}

TEST(CaseExecution, ParallelCasesKeepTheirOutputApart) {
    install_capture();
    static constexpr CaseDescriptor first = test_case("capture::first", [] { chatty(1); });
    static constexpr CaseDescriptor second = test_case("capture::second", [] { chatty(2); });
    // Two cases run at the same time on separate threads. Each case's 200 lines must come back
    // whole and unmixed, which shows that capture is kept apart per case.
    CaseRun runs[2];
    std::thread one([&] { runs[0] = run_case(first, true, false); });
    std::thread two([&] { runs[1] = run_case(second, true, false); });
    one.join();
    two.join();
    for (int id = 1; id <= 2; ++id) {
        std::string expected;
        for (int line = 0; line < 200; ++line) {
            expected += "case " + std::to_string(id) + " line " + std::to_string(line) + "\n";
        }
        EXPECT_EQ(runs[id - 1].output, expected);
    }
}

// These are globals because the case body is a lambda without captures and has no other way to
// hand values back to the test.
std::string seen_name;
char seen_os_name[16];

TEST(CaseExecution, NamesTheThreadAfterTheCase) {
    static constexpr CaseDescriptor named =
        test_case("graph::tests::randomized_views_preserve_element_count", [] {
            seen_name = thread_name();
            pthread_getname_np(pthread_self(), seen_os_name, sizeof seen_os_name);
        });
    run_on_own_thread(named);
    EXPECT_EQ(seen_name, "graph::tests::randomized_views_preserve_element_count");
    // The OS name keeps only the first 15 bytes of the case name, which is what the 16-byte buffer
    // holds with its terminator.
    EXPECT_STREQ(seen_os_name, "graph::tests::r");

    EXPECT_EQ(os_thread_name("short"), "short");
    EXPECT_EQ(os_thread_name("exactly_15_byte"), "exactly_15_byte");
    // "é" is two bytes, the second at offset 15: it is dropped whole.
    EXPECT_EQ(os_thread_name("fourteen_bytes\xC3\xA9tail"), "fourteen_bytes");
}

TEST(CaseExecution, EveryKindOfEscapingFailureFailsTheCaseWithItsReport) {
    struct Failing {
        CaseDescriptor descriptor;
        std::string report;
    };
    // A standard exception thrown by the case, and one thrown on a helper thread it spawned, each
    // fail the case. The helper's report names its thread '<unnamed>', not the case.
    const Failing cases[] = {
        {test_case("capture::standard_exception",
                   [] { throw std::invalid_argument("rank 3 is not 2"); }),
         "\nthread 'capture::standard_exception' (TID) failed at "
         "crates/zel-harness/tests/run_support.hpp:3:8:\nrank 3 is not 2\n"},
        {test_case("capture::helper_failure",
                   [] {
                       zel_harness::spawn_inheriting_capture([] {
                           throw std::runtime_error("helper gave up");
                       }).join();
                   }),
         "\nthread '<unnamed>' (TID) failed at crates/zel-harness/tests/run_support.hpp:3:8:\n"
         "helper gave up\n"},
    };
    for (const Failing& failing : cases) {
        // SCOPED_TRACE tags each expectation with the case name, since both cases share one loop.
        SCOPED_TRACE(failing.descriptor.name);
        const CaseRun run = run_on_own_thread(failing.descriptor);
        EXPECT_EQ(run.outcome, Outcome::failed);
        EXPECT_EQ(normalised(run.output, true), failing.report);
    }
}

}  // namespace
}  // namespace zel_harness::detail
