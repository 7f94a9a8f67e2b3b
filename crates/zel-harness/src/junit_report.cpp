/*
 * Builds the JUnit XML report by collecting each finished case's `testcase` element in `cases_`
 * and writing the whole document once, in run_finished, between document_start and document_end.
 * run_started must come first, so that the shuffle seed is known when the header is built.
 * fatal_ending assembles the same document in a FatalText instead: it borrows the cases gathered
 * so far and adds a failed `testcase` for each case still running, with FatalText filling in the
 * reason. The writer's run error is read while the header and the footer are built; it sets the
 * error count to one and adds a `system-err` element.
 */
#include "junit_report.hpp"

#include <string_view>

#include "duration_text.hpp"
#include "text_escape.hpp"

namespace zel_harness::detail {
namespace {

// Returns ` name="value"` with a leading space, so attributes can follow an element name directly.
// The value is escaped through xml_text with `true`, while element text passes `false`.
std::string attribute(std::string_view name, std::string_view value) {
    std::string text = " ";
    text += name;
    text += "=\"";
    text += xml_text(value, true);
    text += '"';
    return text;
}

// A run that an output error cut short counts one error.
std::string counts(const RunTotals& totals, bool output_failed) {
    // "tests" adds up all three outcomes: 5 passed, 1 failed and 2 ignored give tests="8"
    // failures="1" skipped="2".
    return attribute("tests", std::to_string(totals.passed + totals.failed + totals.ignored)) +
           attribute("failures", std::to_string(totals.failed)) +
           attribute("errors", output_failed ? "1" : "0") +
           attribute("skipped", std::to_string(totals.ignored)) +
           attribute("time", seconds_text(totals.elapsed, 3));
}

}  // namespace

void JunitReport::run_started(std::size_t /*case_count*/,
                              std::optional<std::uint64_t> shuffle_seed) {
    shuffle_seed_ = shuffle_seed;
}

void JunitReport::case_finished(const CaseResult& result) {
    // The element is left open after its time attribute, so each outcome below can either close it
    // at once or add a child element.
    cases_ += testcase_start(result.descriptor->name) +
              attribute("time", seconds_text(result.duration, 3));
    switch (result.outcome) {
        case Outcome::passed:
            // A passing case is a self-closing element, unless show_output is on and the case
            // printed something; only then does it get a `system-out` and the shared closing tag
            // below.
            if (!show_output_ || result.output.empty()) {
                cases_ += "/>\n";
                return;
            }
            cases_ += ">\n      <system-out>" + xml_text(result.output, false) + "</system-out>\n";
            break;
        case Outcome::failed:
            // Without capture the output went to the console; the reason then stands in for it.
            cases_ += ">\n      <failure" + attribute("message", result.failure) + ">" +
                      xml_text(result.output.empty() ? result.failure : result.output, false) +
                      "</failure>\n";
            break;
        case Outcome::ignored:
            // The `message` attribute is present only when the case has an ignore message.
            cases_ += ">\n      <skipped" +
                      (result.ignore_message ? attribute("message", *result.ignore_message)
                                             : std::string()) +
                      "/>\n";
            break;
    }
    // The closing tag for every path that did not return with "/>" above.
    cases_ += "    </testcase>\n";
}

void JunitReport::run_finished(const RunTotals& totals) {
    // Nothing is written before the run ends; the header is built here from the final totals.
    out_.write(document_start(totals) + cases_ + document_end());
}

void JunitReport::fatal_ending(std::span<const CaseDescriptor* const> cases,
                               const RunTotals& totals, FatalText& text) const {
    text.add(document_start(totals)).borrow(cases_);
    // The reasons are plain words, with nothing to escape. How long a case ran is unknown.
    for (const CaseDescriptor* descriptor : cases) {
        text.add(testcase_start(descriptor->name) +
                 ">\n      <failure message=\"the process ended with ")
            .reason()
            .add(" while the case ran\">the process ended with ")
            .reason()
            .add(" while the case ran</failure>\n    </testcase>\n");
    }
    text.add(document_end());
}

std::string JunitReport::testcase_start(std::string_view full_name) const {
    // "a::b::c" gives classname "a::b" and name "c", while "plain" gives classname suite_name_ and
    // name "plain".
    const std::size_t split = full_name.rfind("::");
    const std::string_view class_name = split == std::string_view::npos
                                            ? std::string_view(suite_name_)
                                            : full_name.substr(0, split);
    const std::string_view name =
        split == std::string_view::npos ? full_name : full_name.substr(split + 2);
    return "    <testcase" + attribute("classname", class_name) + attribute("name", name);
}

std::string JunitReport::document_start(const RunTotals& totals) const {
    const bool output_failed = static_cast<bool>(out_.run_error());
    const std::string properties =
        shuffle_seed_
            ? "    <properties>\n      <property" + attribute("name", "shuffle_seed") +
                  attribute("value", std::to_string(*shuffle_seed_)) + "/>\n    </properties>\n"
            : std::string();
    // The same counts go on both `testsuites` and `testsuite`, since there is only one suite.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
           counts(totals, output_failed) + ">\n  <testsuite" + attribute("name", suite_name_) +
           counts(totals, output_failed) + ">\n" + properties;
}

std::string JunitReport::document_end() const {
    // The `system-err` element appears only when the writer holds a run error, written as "io
    // error: " followed by describe_os_error's text.
    const std::error_code& output_error = out_.run_error();
    const std::string error_text =
        output_error
            ? "    <system-err>" + xml_text("io error: " + describe_os_error(output_error), false) +
                  "</system-err>\n"
            : std::string();
    return error_text + "  </testsuite>\n</testsuites>\n";
}

}  // namespace zel_harness::detail
