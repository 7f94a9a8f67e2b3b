#pragma once

// Reads the runner's machine-readable reports with real parsers: the json and xml modules of
// the Python the build found, run as a subprocess.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zel_test_support/process.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness::testing {

// What `script` prints when run by the Python the build found with the path of a file holding
// `document` as its one argument. A script that fails (a parser refused the document) fails the
// test.
inline std::string python_reading(std::string_view script, const std::string& document) {
    const zel_test_support::TempDir dir;
    const std::string path = dir.write("document.txt", document).string();
    const zel_test_support::Process python =
        zel_test_support::run_program(ZEL_PYTHON3, {"-c", std::string(script), path});
    EXPECT_EQ(python.status, 0) << python.err << "\nthe document:\n" << document;
    return python.out;
}

// Python that makes a captured failure report the same from run to run: thread id and place of
// the failed check hidden, the backtrace hint (only in the process's first report) dropped.
inline constexpr std::string_view kPythonTidy = R"(
import re
def tidy(value):
    if not isinstance(value, str):
        return value
    value = re.sub(r"' \(\d+\) failed at [^\n]*:\d+:\d+:\n", "' (TID) failed at PLACE:\n", value)
    return re.sub(r"note: run with ZEL_BACKTRACE=1[^\n]*\n", "", value)
)";

}  // namespace zel_harness::testing
