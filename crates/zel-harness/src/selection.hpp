#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "zel_harness/case.hpp"

namespace zel_harness::detail {

// What the run does with a selected case.
enum class Disposition {
    run,           // call it on a thread of its own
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
    std::vector<SelectedCase> cases;  // in registry order
    std::size_t filtered_out = 0;     // cases dropped by filters, skip filters or --ignored
};

// Applies the filters, the skip filters and the handling of ignored cases and of --bench.
Selection select_cases(Registry registry, const Options& options);

}  // namespace zel_harness::detail
