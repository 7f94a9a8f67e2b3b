#include "../src/backtrace.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace zel_harness::detail {
namespace {

namespace fs = std::filesystem;

// Local functions: only the executable's own symbol table names them. The empty asm after each
// call keeps the call from becoming a jump that would drop the frame.
constexpr int kCaptureLine = __LINE__ + 2;
[[gnu::noinline]] std::string backtrace_from_inner_frame(std::size_t skip_frames) {
    std::string trace = capture_backtrace(skip_frames);
    asm volatile("" ::: "memory");
    return trace;
}

[[gnu::noinline]] std::string backtrace_from_outer_frame(std::size_t skip_frames) {
    std::string trace = backtrace_from_inner_frame(skip_frames);
    asm volatile("" ::: "memory");
    return trace;
}

// Qualified names only: compilers differ in the tags they add between name and parameters.
constexpr std::string_view kInner =
    "zel_harness::detail::(anonymous namespace)::backtrace_from_inner_frame";
constexpr std::string_view kOuter =
    "zel_harness::detail::(anonymous namespace)::backtrace_from_outer_frame";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "at module+0xoffset" in a line, and what follows it.
struct ModuleOffset {
    std::string module;
    bool hexadecimal;   // the offset is hexadecimal digits
    std::string after;  // ", file:line", or nothing
};

ModuleOffset module_offset(const std::string& line) {
    const std::string_view rest = std::string_view(line).substr(line.rfind(" at ") + 4);
    const std::size_t plus = rest.find("+0x");
    const std::size_t end = std::min(rest.find(", "), rest.size());
    if (plus == std::string_view::npos || end <= plus + 3) {
        return {};
    }
    const std::string_view digits = rest.substr(plus + 3, end - plus - 3);
    return {std::string(rest.substr(0, plus)),
            digits.find_first_not_of("0123456789abcdef") == std::string_view::npos,
            std::string(rest.substr(end))};
}

TEST(CaptureBacktrace, NamesEachFrameInnermostFirstWithItsLine) {
#if !ZEL_HARNESS_LIBDW
    GTEST_SKIP() << "built without libdw";
#endif
    const std::vector<std::string> lines = lines_of(backtrace_from_outer_frame(0));
    ASSERT_GE(lines.size(), 3u);
    const std::string executable = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_TRUE(lines[0].starts_with("   0: " + std::string(kInner))) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("   1: " + std::string(kOuter))) << lines[1];
    // The innermost frames are in the test executable, at the line of their call.
    const ModuleOffset inner = module_offset(lines[0]);
    EXPECT_EQ(inner.module, executable) << lines[0];
    EXPECT_TRUE(inner.hexadecimal) << lines[0];
    EXPECT_TRUE(inner.after.starts_with(", ") &&
                inner.after.ends_with("backtrace_test.cpp:" + std::to_string(kCaptureLine)))
        << lines[0];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string index = std::to_string(i) + ": ";
        index.insert(0, index.size() < 6 ? 6 - index.size() : 0, ' ');
        EXPECT_TRUE(lines[i].starts_with(index) && lines[i].find(" at ") != std::string::npos)
            << lines[i];
    }
}

// A backtrace reads debug information from this machine's files alone: no client for debug
// information servers is loaded, and nothing is downloaded, even for the frames of a module whose
// debug information is not installed (the thread's start in the C++ library, on most machines).
TEST(CaptureBacktrace, LoadsNoClientOfDebugInformationServers) {
    std::string trace;
    std::thread([&trace] { trace = backtrace_from_outer_frame(0); }).join();
    EXPECT_NE(trace.find(kInner), std::string::npos) << trace;
    std::ifstream maps("/proc/self/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
    EXPECT_EQ(mapped.find("libdebuginfod"), std::string::npos);
}

// Without debug information, a function the executable does not export goes unnamed and without
// a line; one that a shared library exports is named.
TEST(DescribeFrame, WithoutDebugInformationNamesOnlyExportedFunctions) {
    const auto local = reinterpret_cast<std::uintptr_t>(&backtrace_from_inner_frame);
    const std::string executable = fs::read_symlink("/proc/self/exe").filename().string();
    const std::string plain = describe_frame(local, false);
    EXPECT_TRUE(plain.starts_with("<unknown> at " + executable + "+0x")) << plain;
    EXPECT_EQ(module_offset(plain).after, "") << plain;

    const auto exported = reinterpret_cast<std::uintptr_t>(&::dladdr1);
    EXPECT_NE(describe_frame(exported, false).find("dladdr1 at libc.so"), std::string::npos)
        << describe_frame(exported, false);
}

TEST(CaptureBacktrace, SkipsTheRequestedFrames) {
    const std::vector<std::string> lines = lines_of(backtrace_from_outer_frame(1));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("   0: " + std::string(kOuter))) << lines[0];
}

TEST(CaptureBacktrace, NamesSharedLibraryFramesByTheirExportedSymbols) {
    // The main thread was started by the C library's exported entry.
    EXPECT_NE(backtrace_from_outer_frame(0).find("__libc_start_main at libc.so"),
              std::string::npos);
}

TEST(CaptureBacktrace, WorksFromConcurrentThreads) {
    std::vector<std::string> traces(4);
    std::vector<std::thread> threads;
    for (std::string& trace : traces) {
        threads.emplace_back([&trace] { trace = backtrace_from_outer_frame(0); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& trace : traces) {
        EXPECT_NE(trace.find(kInner), std::string::npos) << trace;
    }
}

}  // namespace
}  // namespace zel_harness::detail
