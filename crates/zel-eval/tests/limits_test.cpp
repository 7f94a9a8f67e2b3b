#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <cblas.h>

#include "eval_test_support.hpp"

// Whether a sanitizer's allocator serves this build: it stops the program on a request it cannot
// serve rather than refuse it, and maps more address space than any limit a test could set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_EVAL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_EVAL_SANITIZED 1
#endif
#endif

namespace zel_eval_tests {
namespace {

#ifdef ZEL_EVAL_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

using namespace zel_codegen::graph;
using zel_codegen::eval::EvalError;
using zel_codegen::eval::EvalErrorKind;
using zel_codegen::eval::evaluate;

ComputeGraph gemm_graph(const TensorShape& left, const TensorShape& right) {
    ComputeGraph graph;
    const ValueId a = *graph.host_input("left", left);
    const ValueId b = *graph.host_input("right", right);
    EXPECT_TRUE(graph.mark_output(*graph.gemm_with_options(a, b, {})).has_value());
    return graph;
}

ComputeGraph attention_graph(const TensorShape& query, const TensorShape& key,
                             const TensorShape& value) {
    ComputeGraph graph;
    const ValueId q = *graph.host_input("q", query);
    const ValueId k = *graph.host_input("k", key);
    const ValueId v = *graph.host_input("v", value);
    EXPECT_TRUE(graph.mark_output(*graph.flash_attention_with_options(q, k, v, {})).has_value());
    return graph;
}

// The bytes of address space this process has mapped.
std::uint64_t mapped_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    const bool read = statm != nullptr && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm != nullptr) {
        std::fclose(statm);
    }
    return read ? pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs `body` in a child process whose address space may grow by `headroom` bytes past what it
// has mapped when it starts, so that running out of memory is certain and happens at the same
// point whatever the machine's memory and overcommit policy. Returns the child's exit status:
// `body`'s return value; 100 when the limit could not be set, 101 when `body` threw; -1 when the
// child did not exit by itself (an abort, for one).
template <class Body>
int exit_status_with_headroom(std::uint64_t headroom, const Body& body) {
    const pid_t child = fork();
    if (child == 0) {
        const std::uint64_t limit = mapped_bytes() + headroom;
        const rlimit address_space{limit, limit};
        if (mapped_bytes() == 0 || setrlimit(RLIMIT_AS, &address_space) != 0) {
            _exit(100);
        }
        try {
            _exit(body());
        } catch (...) {
            _exit(101);
        }
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(Evaluate, RefusesAResultTooLargeToHold) {
    // Products over an empty inner axis: empty operands, enormous results. The second one's 2^60
    // bytes lie past any processor's address space, so no system can grant them.
    struct Case {
        std::uint32_t rows;
        std::uint32_t columns;
        const char* message;
    };
    const Case cases[] = {
        {4294967295u, 4294967295u,
         "a tensor of shape [4294967295, 4294967295] has too many elements"},
        {1u << 30, 1u << 28, "no memory for 1152921504606846976 bytes of tensor elements"},
    };
    for (const Case& c : cases) {
        if (sanitized && c.rows == 1u << 30) {
            continue;  // the sanitizers' allocators stop the program rather than refuse
        }
        const std::vector<Tensor> inputs = {*Tensor::zeros({c.rows, 0}),
                                            *Tensor::zeros({0, c.columns})};
        const auto evaluation =
            evaluate(gemm_graph({c.rows, 0}, {0, c.columns}), std::span<const Tensor>(inputs));
        ASSERT_FALSE(evaluation.has_value());
        EXPECT_EQ(evaluation.error(), (EvalError{EvalErrorKind::TooLarge, c.message}));
    }
}

TEST(Evaluate, RefusesAnExtentTheMatrixLibraryCannotTake) {
    // Operands of 2^31 elements along the axis the product sums over, viewed over address space
    // that is reserved and never touched: the refusal comes before any element is read.
    constexpr std::uint64_t long_axis = std::uint64_t{1} << 31;
    if (sizeof(blasint) > 4) {
        GTEST_SKIP() << "this matrix library takes 64-bit extents";
    }
    void* reserved = mmap(nullptr, long_axis * sizeof(float), PROT_READ,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const std::span<const float> zeros(static_cast<const float*>(reserved), long_axis);
    const std::uint32_t extent = long_axis;
    const EvalError refusal{EvalErrorKind::TooLarge,
                            "a matrix extent of 2147483648 exceeds what the matrix library takes"};
    const std::vector<Tensor> product = {*Tensor::view_of({1, extent}, zeros),
                                         *Tensor::view_of({extent, 1}, zeros)};
    const auto gemm =
        evaluate(gemm_graph({1, extent}, {extent, 1}), std::span<const Tensor>(product));
    const std::vector<Tensor> attention = {*Tensor::view_of({1, extent}, zeros),
                                           *Tensor::view_of({1, extent}, zeros),
                                           tensor({1, 1}, {1})};
    const auto attended = evaluate(attention_graph({1, extent}, {1, extent}, {1, 1}),
                                   std::span<const Tensor>(attention));
    munmap(reserved, long_axis * sizeof(float));
    ASSERT_FALSE(gemm.has_value());
    EXPECT_EQ(gemm.error(), refusal);
    ASSERT_FALSE(attended.has_value());
    EXPECT_EQ(attended.error(), refusal);
}

TEST(Evaluate, TakesNoMemoryPerBatchIndexBeyondTheResult) {
    if (sanitized) {
        GTEST_SKIP() << "a sanitizer's runtime maps more address space than the limit allows";
    }
    // Attention whose result is empty, over a batch of 2^32 - 1 indices: nothing to compute and
    // nothing to allocate.
    const std::vector<Tensor> empty = {*Tensor::zeros({4294967295u, 1, 0}),
                                       *Tensor::zeros({1, 1, 0}), *Tensor::zeros({1, 1, 0})};
    const ComputeGraph attention = attention_graph({4294967295u, 1, 0}, {1, 1, 0}, {1, 1, 0});
    EXPECT_EQ(exit_status_with_headroom(
                  64 << 20,
                  [&] {
                      const auto evaluation = evaluate(attention, std::span<const Tensor>(empty));
                      return evaluation.has_value() && evaluation->values[0].values().empty() ? 0
                                                                                              : 1;
                  }),
              0);

    // A product at each of 2^20 batch indices, whose 4 MiB result fits in a headroom of 16 MiB,
    // which has no room for two lists of 8 bytes per batch index beside it.
    constexpr std::uint32_t batch = 1u << 20;
    std::vector<float> columns(batch);
    for (std::uint32_t index = 0; index < batch; ++index) {
        columns[index] = static_cast<float>(index % 1000);
    }
    const std::vector<Tensor> operands = {tensor({1, 1, 1}, {2}),
                                          *Tensor::view_of({batch, 1, 1}, columns)};
    const ComputeGraph product = gemm_graph({1, 1, 1}, {batch, 1, 1});
    // The matrix library maps its buffers at its first product: before the limit, not under it.
    const std::vector<Tensor> small = {tensor({1, 1}, {1}), tensor({1, 1}, {1})};
    ASSERT_TRUE(evaluate(gemm_graph({1, 1}, {1, 1}), std::span<const Tensor>(small)).has_value());
    EXPECT_EQ(exit_status_with_headroom(16 << 20,
                                        [&] {
                                            const auto evaluation = evaluate(
                                                product, std::span<const Tensor>(operands));
                                            if (!evaluation) {
                                                return 1;
                                            }
                                            const auto values = evaluation->values[0].values();
                                            for (std::uint32_t index = 0; index < batch; ++index) {
                                                if (values[index] != 2 * columns[index]) {
                                                    return 2;
                                                }
                                            }
                                            return 0;
                                        }),
              0);
}

}  // namespace
}  // namespace zel_eval_tests
