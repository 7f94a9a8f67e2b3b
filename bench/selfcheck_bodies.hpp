#pragma once

// The self-check program's four case bodies (crates/zel-codegen/src/graph/tests.cpp), for the
// programs that run them without our runner: the plain floor and the peer runners.
namespace zel_codegen::graph::tests {
void randomized_attention_preserves_query_and_value_axes();
void randomized_batched_gemm_preserves_matrix_axes_and_broadcasts_batch();
void randomized_views_preserve_element_count();
void randomized_views_reject_element_count_changes();
}  // namespace zel_codegen::graph::tests
