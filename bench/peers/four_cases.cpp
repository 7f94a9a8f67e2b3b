// The self-check program's four case bodies as cases of a peer runner, to set that runner's
// overhead beside ours: compiled once per peer, with ZEL_PEER_GTEST, ZEL_PEER_CATCH2 or
// ZEL_PEER_DOCTEST naming the one it is for. A failed check throws, which each peer reports as a
// failed case.

#if defined(ZEL_PEER_GTEST)
#include <gtest/gtest.h>
#define ZEL_PEER_CASE(name) TEST(graph_tests, name)
#elif defined(ZEL_PEER_CATCH2)
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>
#define ZEL_PEER_CASE(name) TEST_CASE("graph::tests::" #name)
#elif defined(ZEL_PEER_DOCTEST)
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
#define ZEL_PEER_CASE(name) TEST_CASE("graph::tests::" #name)
#else
#error "define the peer runner this file is for"
#endif

#include "../selfcheck_bodies.hpp"

namespace bodies = zel_codegen::graph::tests;

ZEL_PEER_CASE(randomized_attention_preserves_query_and_value_axes) {
    bodies::randomized_attention_preserves_query_and_value_axes();
}

ZEL_PEER_CASE(randomized_batched_gemm_preserves_matrix_axes_and_broadcasts_batch) {
    bodies::randomized_batched_gemm_preserves_matrix_axes_and_broadcasts_batch();
}

ZEL_PEER_CASE(randomized_views_preserve_element_count) {
    bodies::randomized_views_preserve_element_count();
}

ZEL_PEER_CASE(randomized_views_reject_element_count_changes) {
    bodies::randomized_views_reject_element_count_changes();
}
