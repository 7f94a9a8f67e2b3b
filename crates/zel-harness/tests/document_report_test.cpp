// The json and junit reports, read back by real parsers.
#include <gtest/gtest.h>

#include <iostream>

#include "python_parser.hpp"
#include "run_support.hpp"
#include "zel_harness/check.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness {
namespace {

using testing::python_reading;
using testing::run_in_process;
using testing::test_case;

// Prints what every report has to escape: quotes, a backslash, markup, control characters and
// bytes that are not UTF-8.
void fails_with_awkward_output() {
    // \xff and \xfe are not valid UTF-8, and \x1b is a control character. The expected reports
    // show the first two replaced with U+FFFD and the control character escaped.
    std::cout << "tab\t\"quoted\" back\\slash <&> \x1b[1m \xff\xfe end\r\n";
    ZEL_FAIL("a \"quoted\" <message> & more");
}

constexpr CaseDescriptor kAwkward = test_case("doc::awkward", fails_with_awkward_output);
// An immediately invoked lambda sets ignore and its message on top of what test_case builds, so
// the descriptor stays constexpr.
constexpr CaseDescriptor kIgnored = [] {
    CaseDescriptor descriptor = test_case("doc::ignored", [] {});
    descriptor.ignore = true;
    descriptor.ignore_message = "needs \"a\" network";
    return descriptor;
}();
constexpr CaseDescriptor kPasses =
    test_case("doc::passes", [] { std::cout << "shown on request\n"; });
// A doc case whose name has no "::". The junit report files it under the suite's name, harness, as
// its classname.
constexpr CaseDescriptor kTopLevel = [] {
    CaseDescriptor descriptor = test_case("top_level", [] {});
    descriptor.kind = CaseKind::doc;
    return descriptor;
}();
// With one worker, a run reports the cases in this order.
constexpr const CaseDescriptor* kRegistry[] = {&kAwkward, &kIgnored, &kPasses, &kTopLevel};

// Every run here passes this environment together with -Z unstable-options, which unstable()
// prepends.
const std::map<std::string, std::string> kUnlocked = {{"ZEL_UNSTABLE", "1"}};

// Prepends the flag pair so that each call lists only its own options.
std::vector<std::string> unstable(std::vector<std::string> args) {
    args.insert(args.begin(), {"-Z", "unstable-options"});
    return args;
}

// Each line parsed on its own and written back with sorted keys, durations as "S".
const std::string kJsonLines = std::string(testing::kPythonTidy) + R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    event = json.loads(line)
    for key in event:
        event[key] = "S" if key == "seconds" and event["event"] != "case_still_running" else tidy(event[key])
    print(json.dumps(event, sort_keys=True))
)";

// Status 101 marks a run with a failed case, and nothing goes to standard error.
TEST(JsonReport, ARunIsOneObjectPerLineAndEvent) {
    const auto result = run_in_process(
        kRegistry, unstable({"--format", "json", "--report-time", "--test-threads", "1"}),
        kUnlocked);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    // The failed case's output holds what it printed, followed by its failure report. The ignored
    // case carries ignore_message and no seconds. The passing cases carry no output because
    // --show-output is not given.
    EXPECT_EQ(python_reading(kJsonLines, result.out),
              R"({"case_count": 4, "event": "run_started"}
{"event": "case_started", "name": "doc::awkward"}
{"event": "case_finished", "failure": "a \"quoted\" <message> & more", "name": "doc::awkward", "outcome": "failed", "output": "tab\t\"quoted\" back\\slash <&> \u001b[1m \ufffd\ufffd end\r\n\nthread 'doc::awkward' (TID) failed at PLACE:\na \"quoted\" <message> & more\n", "seconds": "S"}
{"event": "case_started", "name": "doc::ignored"}
{"event": "case_finished", "ignore_message": "needs \"a\" network", "name": "doc::ignored", "outcome": "ignored"}
{"event": "case_started", "name": "doc::passes"}
{"event": "case_finished", "name": "doc::passes", "outcome": "passed", "seconds": "S"}
{"event": "case_started", "name": "top_level"}
{"event": "case_finished", "name": "top_level", "outcome": "passed", "seconds": "S"}
{"event": "run_finished", "failed": 1, "filtered_out": 0, "ignored": 1, "measured": 0, "outcome": "failed", "passed": 2, "seconds": "S"}
)");
}

TEST(JsonReport, OutputOfPassingCasesTimesAndTheSeedAppearOnRequest) {
    // The largest 64-bit seed, 18446744073709551615, must come back in run_started as an exact
    // integer. The filter "passes" keeps one case and counts the other three as filtered_out.
    const auto shown = run_in_process(kRegistry,
                                      unstable({"--format=json", "--show-output", "--shuffle-seed",
                                                "18446744073709551615", "passes"}),
                                      kUnlocked);
    EXPECT_EQ(shown.status, 0);
    // Without --report-time, case_finished carries no seconds; only run_finished does.
    EXPECT_EQ(python_reading(kJsonLines, shown.out),
              R"({"case_count": 1, "event": "run_started", "shuffle_seed": 18446744073709551615}
{"event": "case_started", "name": "doc::passes"}
{"event": "case_finished", "name": "doc::passes", "outcome": "passed", "output": "shown on request\n"}
{"event": "run_finished", "failed": 0, "filtered_out": 3, "ignored": 0, "measured": 0, "outcome": "ok", "passed": 1, "seconds": "S"}
)");
}

TEST(JsonReport, AListingDescribesEachCase) {
    // --skip awk drops doc::awkward. Each listed case gives its kind, its ignore flag and its
    // source span, which is the same for every case built with test_case.
    const auto result = run_in_process(
        kRegistry, unstable({"--format", "json", "--list", "--skip", "awk"}), kUnlocked);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        python_reading(kJsonLines, result.out),
        R"({"end_col": 12, "end_line": 3, "event": "case_listed", "ignore": true, "ignore_message": "needs \"a\" network", "kind": "unit", "name": "doc::ignored", "source_path": "crates/zel-harness/tests/run_support.hpp", "start_col": 8, "start_line": 3}
{"end_col": 12, "end_line": 3, "event": "case_listed", "ignore": false, "kind": "unit", "name": "doc::passes", "source_path": "crates/zel-harness/tests/run_support.hpp", "start_col": 8, "start_line": 3}
{"end_col": 12, "end_line": 3, "event": "case_listed", "ignore": false, "kind": "doc", "name": "top_level", "source_path": "crates/zel-harness/tests/run_support.hpp", "start_col": 8, "start_line": 3}
)");
}

// The document as a tree: one line per element with its sorted attributes (times as "T") and its
// text, when it has no child elements.
const std::string kXmlTree = std::string(testing::kPythonTidy) + R"(
import json, sys, xml.etree.ElementTree as tree
def show(element, depth):
    line = "  " * depth + element.tag
    for name, value in sorted(element.attrib.items()):
        line += " " + name + "=" + json.dumps("T" if name == "time" else value)
    if len(element) == 0 and element.text:
        line += " " + json.dumps(tidy(element.text))
    print(line)
    for child in element:
        show(child, depth + 1)
show(tree.parse(sys.argv[1]).getroot(), 0)
)";

TEST(JunitReport, ARunIsOneDocumentWithACaseElementPerCase) {
    const auto result = run_in_process(
        kRegistry, unstable({"--format", "junit", "--show-output", "--test-threads", "2"}),
        kUnlocked);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, "");
    // With two workers the cases are reported as they complete; the tree is compared sorted.
    std::string tree = python_reading(kXmlTree, result.out);
    // Only the two suite lines are required at the start. Each testcase subtree is then looked up
    // anywhere after them, because the order in which cases finish varies.
    EXPECT_EQ(tree.rfind("testsuites errors=\"0\" failures=\"1\" skipped=\"1\" tests=\"4\" "
                         "time=\"T\"\n"
                         "  testsuite errors=\"0\" failures=\"1\" name=\"harness\" skipped=\"1\" "
                         "tests=\"4\" time=\"T\"\n",
                         0),
              0u)
        << tree;
    for (const char* element : {
             R"(    testcase classname="doc" name="awkward" time="T"
      failure message="a \"quoted\" <message> & more" "tab\t\"quoted\" back\\slash <&> \\u{1B}[1m \ufffd\ufffd end\r\n\nthread 'doc::awkward' (TID) failed at PLACE:\na \"quoted\" <message> & more\n"
)",
             R"(    testcase classname="doc" name="ignored" time="T"
      skipped message="needs \"a\" network"
)",
             R"(    testcase classname="doc" name="passes" time="T"
      system-out "shown on request\n"
)",
             R"(    testcase classname="harness" name="top_level" time="T"
)",
         }) {
        // Each expected subtree must appear as one block of consecutive lines with its
        // indentation.
        EXPECT_NE(tree.find(element), std::string::npos) << element << "\nnot in\n" << tree;
    }
}

TEST(JunitReport, AShuffledRunNamesItsSeedAsAProperty) {
    const auto result = run_in_process(
        kRegistry, unstable({"--format", "junit", "--shuffle-seed", "9", "top_level"}), kUnlocked);
    // A shuffle seed becomes a properties element ahead of the testcase elements, and the filter
    // top_level leaves a single test.
    EXPECT_EQ(python_reading(kXmlTree, result.out),
              "testsuites errors=\"0\" failures=\"0\" skipped=\"0\" tests=\"1\" time=\"T\"\n"
              "  testsuite errors=\"0\" failures=\"0\" name=\"harness\" skipped=\"0\" tests=\"1\" "
              "time=\"T\"\n"
              "    properties\n"
              "      property name=\"shuffle_seed\" value=\"9\"\n"
              "    testcase classname=\"harness\" name=\"top_level\" time=\"T\"\n");
}

TEST(DocumentReport, TheLogFileWarningGoesToStandardErrorToKeepTheDocumentWhole) {
    const zel_test_support::TempDir dir;
    const std::string log = (dir.path() / "run.log").string();
    // Both document formats are checked in turn against one log path.
    for (const char* format : {"json", "junit"}) {
        SCOPED_TRACE(format);
        const auto result = run_in_process(
            kRegistry, unstable({"--format", format, "--logfile", log, "top_level"}), kUnlocked);
        EXPECT_EQ(result.status, 0);
        // The warning is the whole of standard error, and the parse below shows that standard
        // output holds only the document.
        EXPECT_EQ(result.err, testing::kLogfileWarning + "\n");
        // The parsers accept the whole of standard output.
        EXPECT_FALSE(
            python_reading(std::string(format) == "json" ? kJsonLines : kXmlTree, result.out)
                .empty());
    }
}

TEST(JunitReport, AFailureWithoutCaptureCarriesItsReasonAndAListingStaysPlain) {
    // Without capture no output is recorded, so the failure element carries the reason both as its
    // message attribute and as its text.
    static constexpr CaseDescriptor fails =
        test_case("plain::fails", [] { ZEL_FAIL("no <luck>"); });
    static constexpr const CaseDescriptor* registry[] = {&fails};
    const auto uncaptured =
        run_in_process(registry, unstable({"--format", "junit", "--no-capture"}), kUnlocked);
    EXPECT_NE(
        python_reading(kXmlTree, uncaptured.out).find(R"(failure message="no <luck>" "no <luck>")"),
        std::string::npos)
        << uncaptured.out;

    // The "doc::" filter keeps the three doc cases, and the ignored one is listed like the others.
    const auto listing =
        run_in_process(kRegistry, unstable({"--format", "junit", "--list", "doc::"}), kUnlocked);
    EXPECT_EQ(listing.status, 0);
    // Under --list, the junit format prints plain "name: test" lines rather than XML.
    EXPECT_EQ(listing.out, "doc::awkward: test\ndoc::ignored: test\ndoc::passes: test\n");
}

}  // namespace
}  // namespace zel_harness
