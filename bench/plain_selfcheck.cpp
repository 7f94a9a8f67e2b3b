// The floor of the self-check program's runner: the same four case bodies, called in sequence by a
// plain main, with no selection, workers, capture or report.
//
//   zel-codegen-selfcheck-plain           every case
//   zel-codegen-selfcheck-plain --list    print the case names
//   zel-codegen-selfcheck-plain NAME      the case whose full name is NAME

#include <cstdio>
#include <string_view>

#include "selfcheck_bodies.hpp"
#include "zel_harness/check.hpp"

namespace {

namespace tests = zel_codegen::graph::tests;

struct Case {
    std::string_view name;
    void (*body)();
};

constexpr Case cases[] = {
    {"graph::tests::randomized_attention_preserves_query_and_value_axes",
     tests::randomized_attention_preserves_query_and_value_axes},
    {"graph::tests::randomized_batched_gemm_preserves_matrix_axes_and_broadcasts_batch",
     tests::randomized_batched_gemm_preserves_matrix_axes_and_broadcasts_batch},
    {"graph::tests::randomized_views_preserve_element_count",
     tests::randomized_views_preserve_element_count},
    {"graph::tests::randomized_views_reject_element_count_changes",
     tests::randomized_views_reject_element_count_changes},
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view argument = argc > 1 ? argv[1] : "";
    try {
        for (const Case& each : cases) {
            if (argument == "--list") {
                std::printf("%.*s: test\n", static_cast<int>(each.name.size()), each.name.data());
            } else if (argument.empty() || argument == each.name) {
                each.body();
            }
        }
    } catch (const zel_harness::CheckFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().c_str());
        return 101;
    }
    return 0;
}
