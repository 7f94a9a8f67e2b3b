#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "zel_harness/case.hpp"

namespace zel_harness::detail {

// What the run does with a selected case.
enum class Disposition {
    run,           // call it, on a thread named after it
    ignore,        // report it "ignored" without calling it
    compile_only,  // report it passed without calling it: compiling it was its whole check
};

struct SelectedCase {
    const CaseDescriptor* descriptor;
    Disposition disposition;
    // With Disposition::ignore: the reason shown after "ignored", when the case gives one.
    std::optional<std::string_view> ignore_message;
};

struct Selection {
    std::vector<SelectedCase> cases;  // in the order they start: registry order unless shuffled
    std::size_t filtered_out = 0;     // cases dropped by filters, skip filters, --ignored or
                                      // --exclude-should-fail
    std::optional<std::uint64_t> shuffle_seed;  // the seed of the shuffled order
};

// Applies the filters, the skip filters, --exclude-should-fail and the handling of ignored cases
// and of --bench. The cases stay in registry order.
Selection select_cases(Registry registry, const Options& options);

// The selected cases that are to be called: those of Disposition::run.
std::size_t cases_to_run(const Selection& selection);

}  // namespace zel_harness::detail
