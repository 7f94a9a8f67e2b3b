// Runs whose report or log file cannot be written: no case starts after the error, the broken
// output receives nothing more, and no report that can still write claims success.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "python_parser.hpp"
#include "run_support.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness {
namespace {

using testing::normalised;
using testing::python_reading;
using testing::test_case;

std::atomic<int> cases_started{0};

void counted() {
    ++cases_started;
}

constexpr CaseDescriptor kFirst = test_case("outputs::first", counted);
constexpr CaseDescriptor kSecond = test_case("outputs::second", counted);
constexpr CaseDescriptor kThird = test_case("outputs::third", counted);
constexpr const CaseDescriptor* kRegistry[] = {&kFirst, &kSecond, &kThird};

const std::string kWarning = testing::kLogfileWarning;

// Standard output that takes everything until a write containing `trigger`, and fails from then on.
class OutputFailingAt final : public Output {
  public:
    explicit OutputFailingAt(std::string trigger) : trigger_(std::move(trigger)) {}

    std::error_code write(std::string_view bytes) override {
        if (failed_ || bytes.find(trigger_) != std::string_view::npos) {
            writes_after_failure += failed_ ? 1 : 0;
            failed_ = true;
            return {ENOSPC, std::system_category()};
        }
        text += bytes;
        return {};
    }

    std::string text;
    int writes_after_failure = 0;

  private:
    std::string trigger_;
    bool failed_ = false;
};

struct Ended {
    int status;
    std::string err;
    int cases_started;
};

// One serial run in the given report form, with the log file at `log`.
Ended run_with(const std::string& format, const std::string& log, Output& out) {
    RunContext context{
        .args = {"harness", "-Z", "unstable-options", "--format", format, "--test-threads", "1",
                 "--logfile", log},
        .environment =
            [](std::string_view name) {
                return name == "ZEL_UNSTABLE" ? std::optional<std::string>("1") : std::nullopt;
            },
    };
    testing::StringOutput err;
    cases_started = 0;
    const int status = run(kRegistry, context, out, err);
    return {status, err.text, cases_started.load()};
}

bool is_document(const std::string& format) {
    return format == "json" || format == "junit";
}

// The lines of json and the element tree of junit, each reduced to what the test compares.
constexpr std::string_view kJsonSummary = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    event = json.loads(line)
    event.pop("seconds", None)
    print(json.dumps(event, sort_keys=True))
)";
constexpr std::string_view kJunitSummary = R"(
import sys, xml.etree.ElementTree as tree
suite = tree.parse(sys.argv[1]).getroot().find("testsuite")
print(suite.get("tests"), suite.get("failures"), suite.get("errors"), suite.findtext("system-err"))
)";

TEST(OutputError, ALogFileThatFailsEndsTheReportOnStandardOutputAsAFailedRun) {
    struct Form {
        std::string format;
        std::string report;  // normalised, or as a parser reads it
    };
    const Form forms[] = {
        {"pretty", kWarning + "\nrunning 3 tests\ntest outputs::first ... ok\n" +
                       testing::summary_line(false, 1, 0, 0, 0)},
        {"terse", kWarning + "\nrunning 3 tests\n." + testing::summary_line(false, 1, 0, 0, 0)},
        {"json",
         R"json({"case_count": 3, "event": "run_started"}
{"event": "case_started", "name": "outputs::first"}
{"event": "case_finished", "name": "outputs::first", "outcome": "passed"}
{"event": "run_finished", "failed": 0, "filtered_out": 0, "ignored": 0, "measured": 0, "outcome": "failed", "output_error": ")json" +
             testing::os_error(ENOSPC) + R"json(", "passed": 1}
)json"},
        {"junit", "1 0 1 io error: " + testing::os_error(ENOSPC) + "\n"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.format);
        testing::StringOutput out;
        const Ended run = run_with(form.format, "/dev/full", out);
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.cases_started, 1);
        EXPECT_EQ(run.err, (is_document(form.format) ? kWarning + "\n" : "") +
                               testing::output_error_line(ENOSPC));
        if (form.format == "json") {
            EXPECT_EQ(python_reading(kJsonSummary, out.text), form.report);
        } else if (form.format == "junit") {
            EXPECT_EQ(python_reading(kJunitSummary, out.text), form.report);
        } else {
            EXPECT_EQ(normalised(out.text), form.report);
        }
    }
}

TEST(OutputError, StandardOutputThatFailsGetsNothingMoreAndNoFurtherCaseStarts) {
    struct Form {
        std::string format;
        std::string failing_write;  // a text of the write that fails
        std::string log;            // what the log file holds afterwards
        int cases_started;
    };
    // The document of junit is written whole at the end, after every case ran.
    const Form forms[] = {
        {"pretty", "ok", "ok outputs::first\n", 1},
        {"terse", ".", "ok outputs::first\n", 1},
        {"json", "case_finished", "ok outputs::first\n", 1},
        {"junit", "<?xml", "ok outputs::first\nok outputs::second\nok outputs::third\n", 3},
    };
    const zel_test_support::TempDir dir;
    const std::string log = (dir.path() / "run.log").string();
    for (const Form& form : forms) {
        SCOPED_TRACE(form.format);
        OutputFailingAt out(form.failing_write);
        const Ended run = run_with(form.format, log, out);
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.cases_started, form.cases_started);
        EXPECT_EQ(out.writes_after_failure, 0) << out.text;
        EXPECT_EQ(out.text.find("test result"), std::string::npos);
        EXPECT_EQ(run.err, (is_document(form.format) ? kWarning + "\n" : "") +
                               testing::output_error_line(ENOSPC));
        std::ifstream file(log);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), form.log);
    }
}

TEST(OutputError, StandardOutputThatFailsAtTheWarningIsTheErrorReportedAndNoLogFileIsCreated) {
    const zel_test_support::TempDir dir;
    // A log file that could be created, and one that could not for an error of its own.
    for (const char* name : {"run.log", "missing/run.log"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path log = dir.path() / name;
        OutputFailingAt out("deprecated");
        const Ended run = run_with("pretty", log.string(), out);
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.cases_started, 0);
        EXPECT_EQ(run.err, testing::output_error_line(ENOSPC));
        EXPECT_FALSE(std::filesystem::exists(log));
    }
}

}  // namespace
}  // namespace zel_harness
