// Runs the case runner in process on command lines and environments decoded from the fuzzer's
// bytes, over a registry of instant cases, and holds every run to the runner's promises: it ends
// with 0 or 101; standard error holds nothing or exactly one "error: " message, and a refused
// command line leaves standard output empty; a success never reports a failure, and a 101 without
// an error message reports one. Instead of an error message, standard error may hold the failure
// report of a malformed variable, such as ZEL_TEST_THREADS. The first broken promise aborts with
// the command line.
//
// Input format, read front to back; past the end every byte reads 0. First the environment: for
// each variable of `kVariables` in order, a byte: below 0x80 unset, else a value (see below). Then
// a byte giving the number of arguments modulo 33, and each argument:
//   a byte whose value modulo 6 selects: 0 an option name; 1 an option name, "=" and a value;
//   2 a value; 3 a filter; 4 raw text: a length byte and that many bytes, any bytes at all;
//   5 a long text: a byte repeated 1024 times the next byte
// option name: a byte selecting from the spellings of the runner's option table, then those of
//   `kOddSpellings`
// value: a byte; below 0x80 one of `kValues`, else raw text as above
// filter: a byte selecting from `kFilters`
// Then standard output: a byte modulo 5 selecting a string (0); an output that takes 32 times
// the next byte in bytes and then fails as a closed descriptor (1), a full device (2) or a pipe
// without a reader (3) would; or a pipe set non-blocking whose reader takes 256 bytes at a time
// and pauses 20 microseconds times the next byte modulo 8 between reads (4). Last a terminal
// description: a byte, from 0x80 up followed by a two-byte length modulo 4096 and that many bytes
// written as the compiled description of TERM=fuzz-term in the directory TERMINFO names.
// Every value that --logfile could take is replaced by one of the paths of PrivateFiles, so that
// no run writes anywhere else.
//
// A run whose standard output failed must end with 101 and say so on standard error as its last
// line, and write nothing to that output after the failure; a run whose output did not fail is
// held to the promises above, its json lines and junit document must parse, and a pipe that is
// merely slow must never fail it.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "byte_reader.hpp"
#include "document_check.hpp"
#include "options.hpp"
#include "output.hpp"
#include "terminal_colours.hpp"
#include "zel_harness/case.hpp"
#include "zel_harness/check.hpp"
#include "zel_harness/runner.hpp"

namespace zel_fuzz {
namespace {

using zel_harness::CaseDescriptor;

// ---- The registry ---------------------------------------------------------------------------

void passes() {}

void prints() {
    std::cout << "printed to stdout\n";
    std::cerr << "printed to stderr\n";
}

void fails() {
    ZEL_CHECK_EQ(1 + 1, 3);
}

void throws_a_number() {
    throw 7;
}

constexpr CaseDescriptor case_named(std::string_view name, void (*function)()) {
    return {.name = name, .source_path = "fuzz/runner_fuzzer.cpp", .function = function};
}

constexpr CaseDescriptor kFails = case_named("fuzz::fails", fails);
constexpr CaseDescriptor kIgnored = [] {
    CaseDescriptor descriptor = case_named("fuzz::ignored", passes);
    descriptor.ignore = true;
    descriptor.ignore_message = "not now";
    return descriptor;
}();
constexpr CaseDescriptor kPasses = case_named("fuzz::passes", passes);
constexpr CaseDescriptor kPrints = case_named("fuzz::prints", prints);
constexpr CaseDescriptor kShouldFail = [] {
    CaseDescriptor descriptor = case_named("fuzz::should_fail", fails);
    descriptor.expected = {.should_fail = true, .failure_contains = "equality"};
    return descriptor;
}();
constexpr CaseDescriptor kThrows = case_named("fuzz::throws", throws_a_number);

constexpr const CaseDescriptor* kRegistry[] = {&kFails,  &kIgnored,    &kPasses,
                                               &kPrints, &kShouldFail, &kThrows};

// ---- The vocabulary of the decoder ------------------------------------------------------------

constexpr std::string_view kVariables[] = {
    "ZEL_TEST_THREADS",  "ZEL_TEST_NOCAPTURE", "ZEL_UNSTABLE", "ZEL_BACKTRACE", "TERM",
    "ZEL_TEST_TIME_UNIT"};

// Spellings the option table does not give: edge cases of the syntax and options that do not exist,
// "--" twice for its weight.
constexpr std::string_view kOddSpellings[] = {
    "--", "-", "--", "-qh", "-Zunstable-options", "--frobnicate", "-x", "---list", "--=", "--LIST",
};

// Every spelling of every option in the runner's table, then the odd ones: an option added to the
// table is fuzzed with the others.
const std::vector<std::string>& option_spellings() {
    static const std::vector<std::string> spellings = [] {
        std::vector<std::string> made;
        for (const zel_harness::detail::OptionEntry& entry : zel_harness::detail::option_table()) {
            if (entry.short_name != '\0') {
                made.push_back(std::string("-") + entry.short_name);
            }
            if (!entry.long_name.empty()) {
                made.push_back("--" + std::string(entry.long_name));
            }
        }
        made.insert(made.end(), std::begin(kOddSpellings), std::end(kOddSpellings));
        return made;
    }();
    return spellings;
}

constexpr std::string_view kValues[] = {
    "",
    "0",
    "1",
    "2",
    "3",
    "64",
    "100000",
    "18446744073709551615",
    "18446744073709551616",
    "-1",
    "+1",
    " 1",
    "1 ",
    "0x10",
    "auto",
    "always",
    "never",
    "pretty",
    "terse",
    "json",
    "junit",
    "xml",
    "unstable-options",
    "=",
    "xterm",
    "xterm-256color",
    "dumb",
    "../../etc/passwd",
    "10,20",
    "20,10",
    "5",
    ",",
    "a,b",
    "1,2,3",
    "\xff\xfe",
    "\xc3\x28",
    "\xe2\x82",
    "caf\xc3\xa9",
};

constexpr std::string_view kFilters[] = {
    "fuzz::passes",
    "fuzz::fails",
    "fuzz::ignored",
    "fuzz::prints",
    "fuzz::should_fail",
    "fuzz::throws",
    "fuzz",
    "pass",
    "::",
    "",
    "s",
    "FUZZ",
    "fuzz::passe",
    "\xff",
    "fuzz::passes\n",
};

template <class Table>
const auto& pick(const Table& table, std::size_t selector) {
    return table[selector % std::size(table)];
}

// ---- Where runs may write and read --------------------------------------------------------------

// A private directory that the runs may write in, and the paths a --logfile value becomes: a
// file there, a file in a directory that does not exist, a device on which every write fails,
// and the empty path, which cannot be opened. It also holds the terminal description of each
// input, under terminfo/f/fuzz-term.
class PrivateFiles {
  public:
    PrivateFiles() {
        char pattern[] = "/tmp/zel-runner-fuzzer-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("runner fuzzer: mkdtemp");
            std::abort();
        }
        directory_ = pattern;
        paths_ = {directory_ + "/run.log", directory_ + "/missing/run.log", "/dev/full", ""};
        for (const std::string& made : {terminfo(), terminfo() + "/f"}) {
            if (::mkdir(made.c_str(), 0700) != 0) {
                std::perror("runner fuzzer: mkdir");
                std::abort();
            }
        }
    }
    ~PrivateFiles() {
        ::unlink(paths_[0].c_str());
        ::unlink(terminal_description().c_str());
        ::rmdir((terminfo() + "/f").c_str());
        ::rmdir(terminfo().c_str());
        ::rmdir(directory_.c_str());
    }
    PrivateFiles(const PrivateFiles&) = delete;
    PrivateFiles& operator=(const PrivateFiles&) = delete;

    const std::string& path(std::string_view value) const {
        return paths_[value.empty() ? 3 : static_cast<unsigned char>(value[0]) % paths_.size()];
    }

    std::string terminfo() const { return directory_ + "/terminfo"; }
    std::string terminal_description() const { return terminfo() + "/f/fuzz-term"; }

  private:
    std::string directory_;
    std::vector<std::string> paths_;
};

const PrivateFiles& private_files() {
    static const PrivateFiles files;
    return files;
}

// Whatever could name the log file becomes one of the safe paths: the argument after every
// "--logfile" (it is that option's value whenever the option is parsed as one) and the text after
// "--logfile=".
void confine_log_files(std::vector<std::string>& args) {
    constexpr std::string_view option = "--logfile";
    for (std::size_t at = 0; at < args.size(); ++at) {
        if (args[at] == option && at + 1 < args.size()) {
            args[at + 1] = private_files().path(args[at + 1]);
        } else if (args[at].starts_with("--logfile=")) {
            args[at] = "--logfile=" + private_files().path(args[at].substr(option.size() + 1));
        }
    }
}

// ---- Decoding -------------------------------------------------------------------------------

std::string raw_text(ByteReader& bytes) {
    return std::string(bytes.text(bytes.byte()));
}

std::string value(ByteReader& bytes) {
    const std::uint8_t selector = bytes.byte();
    return selector < 0x80 ? std::string(pick(kValues, selector)) : raw_text(bytes);
}

std::string argument(ByteReader& bytes) {
    switch (bytes.byte() % 6) {
        case 0:
            return pick(option_spellings(), bytes.byte());
        case 1:
            return pick(option_spellings(), bytes.byte()) + "=" + value(bytes);
        case 2:
            return value(bytes);
        case 3:
            return std::string(pick(kFilters, bytes.byte()));
        case 4:
            return raw_text(bytes);
        default: {
            const char repeated = static_cast<char>(bytes.byte());
            return std::string(std::size_t{1024} * bytes.byte(), repeated);
        }
    }
}

// How standard output behaves.
enum class OutputMode { string, closed, full, broken, slow_pipe };

struct Invocation {
    std::vector<std::string> args;  // program name first
    std::map<std::string, std::string, std::less<>> environment;
    OutputMode output = OutputMode::string;
    // Bytes a failing output takes, or the pause of a slow pipe's reader, in 20 microseconds.
    std::size_t output_limit = 0;
};

Invocation decode(ByteReader& bytes) {
    Invocation invocation;
    for (const std::string_view variable : kVariables) {
        if (bytes.byte() >= 0x80) {
            invocation.environment.emplace(variable, value(bytes));
        }
    }
    invocation.args.emplace_back("runner-fuzzer");
    for (int count = bytes.byte() % 33; count > 0; --count) {
        invocation.args.push_back(argument(bytes));
    }
    confine_log_files(invocation.args);
    invocation.output = static_cast<OutputMode>(bytes.byte() % 5);
    invocation.output_limit = bytes.byte();
    if (bytes.byte() >= 0x80) {
        const std::string_view description = bytes.text(bytes.u16() % 4096);
        std::ofstream(private_files().terminal_description(), std::ios::binary | std::ios::trunc)
            << description;
        invocation.environment["TERMINFO"] = private_files().terminfo();
        invocation.environment["TERM"] = "fuzz-term";
    }
    return invocation;
}

// ---- Running and checking -------------------------------------------------------------------

class StringOutput final : public zel_harness::Output {
  public:
    std::error_code write(std::string_view bytes) override {
        text += bytes;
        return {};
    }
    std::string text;
};

// Takes `room` bytes, then fails every write with `error`, counting the writes after the first
// failure.
class FailingOutput final : public zel_harness::Output {
  public:
    FailingOutput(std::size_t room, int error) : room_(room), error_(error) {}

    std::error_code write(std::string_view bytes) override {
        if (failed_) {
            ++writes_after_failure;
        } else if (bytes.size() <= room_ - text.size()) {
            text += bytes;
            return {};
        }
        failed_ = true;
        text += bytes.substr(0, room_ - text.size());
        return std::error_code(error_, std::system_category());
    }

    bool failed() const { return failed_; }
    int error() const { return error_; }

    std::string text;
    std::size_t writes_after_failure = 0;

  private:
    std::size_t room_;
    int error_;
    bool failed_ = false;
};

// A pipe whose writing end is non-blocking and whose reader, a thread, takes 256 bytes at a time
// with a pause between reads, so that writes find the pipe full again and again.
class SlowPipe {
  public:
    explicit SlowPipe(std::chrono::microseconds pause) {
        int ends[2];
        if (::pipe(ends) != 0) {
            std::perror("runner fuzzer: pipe");
            std::abort();
        }
        read_end_ = ends[0];
        write_end_ = ends[1];
        // As small as a pipe gets, so that a report fills it many times over.
        ::fcntl(write_end_, F_SETPIPE_SZ, 4096);
        ::fcntl(write_end_, F_SETFL, ::fcntl(write_end_, F_GETFL) | O_NONBLOCK);
        reader_ = std::thread([this, pause] {
            char buffer[256];
            ssize_t got = 0;
            while ((got = ::read(read_end_, buffer, sizeof buffer)) != 0) {
                if (got > 0) {
                    text_.append(buffer, static_cast<std::size_t>(got));
                }
                std::this_thread::sleep_for(pause);
            }
        });
    }
    SlowPipe(const SlowPipe&) = delete;
    SlowPipe& operator=(const SlowPipe&) = delete;
    ~SlowPipe() {
        if (reader_.joinable()) {
            finish();
        }
        ::close(read_end_);
    }

    int write_end() const { return write_end_; }

    // Everything written, once the writing end is closed and the reader has read it all.
    const std::string& finish() {
        ::close(write_end_);
        reader_.join();
        return text_;
    }

  private:
    int read_end_;
    int write_end_;
    std::thread reader_;
    std::string text_;
};

// Swallows what cases print outside capture and the failure reports that go with it.
class NullBuffer final : public std::streambuf {
  protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

std::string quoted(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += " '" + text.substr(0, 64) + (text.size() > 64 ? "...'" : "'");
    }
    return joined;
}

[[noreturn]] void broken(const Invocation& invocation, const std::string& what) {
    std::string environment;
    for (const auto& [name, value] : invocation.environment) {
        environment += " " + name + "='" + value.substr(0, 64) + "'";
    }
    std::fprintf(stderr, "runner fuzzer: %s\n  environment:%s\n  arguments:%s\n", what.c_str(),
                 environment.c_str(), quoted(invocation.args).c_str());
    std::abort();
}

std::size_t line_ends(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

zel_harness::Environment environment_of(const Invocation& invocation) {
    return [&invocation](std::string_view name) -> std::optional<std::string> {
        const auto found = invocation.environment.find(name);
        return found != invocation.environment.end() ? std::optional(found->second) : std::nullopt;
    };
}

// What the summary line of a report says: that the run passed, that it failed, both when the
// terminal's colour strings make both readings possible, or neither when there is no summary. Its
// word is painted when the run asked for colours, and the colour strings of a terminal description
// may hold any text, report words and line ends included. The counts after the word hold none, so
// the last of them marks the summary, and the word is read backwards from there.
struct SummaryReading {
    bool passed = false;
    bool failed = false;
};

SummaryReading read_summary(std::string_view report, const Invocation& invocation) {
    SummaryReading reading;
    const std::size_t counts = report.rfind(" passed; ");
    if (counts == std::string_view::npos) {
        return reading;
    }
    std::size_t word_end = counts;
    while (word_end > 0 && report[word_end - 1] >= '0' && report[word_end - 1] <= '9') {
        --word_end;
    }
    if (word_end == counts || !report.substr(0, word_end).ends_with(". ")) {
        return reading;
    }
    const std::string_view before = report.substr(0, word_end - 2);
    std::vector<zel_harness::detail::TerminalColours> paintings{{}};
    const zel_harness::Environment environment = environment_of(invocation);
    if (auto colours = zel_harness::detail::load_terminal_colours(environment("TERM").value_or(""),
                                                                  environment)) {
        paintings.push_back(std::move(*colours));
    }
    for (const zel_harness::detail::TerminalColours& painting : paintings) {
        const auto ends_with_word = [&](const std::string& start, std::string_view word) {
            return before.ends_with("\ntest result: " + start + std::string(word) + painting.reset);
        };
        reading.passed = reading.passed || ends_with_word(painting.green, "ok");
        reading.failed = reading.failed || ends_with_word(painting.red, "FAILED");
    }
    return reading;
}

bool is_positive_count(const std::string& text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           text.find_first_not_of('0') != std::string::npos &&
           (text.size() < 20 || text <= "18446744073709551615");
}

// A malformed variable stops the run at its start with the failure report of the calling thread,
// whose message names the variable and quotes its value; ZEL_TEST_THREADS is malformed exactly
// when it is not a positive count.
void check_variable_failure(const Invocation& invocation, int status, const std::string& out,
                            std::string_view err) {
    // The report: an empty line, the header, then the message.
    const std::size_t header_end = err.find('\n', 1);
    const std::string_view message =
        header_end == std::string_view::npos ? std::string_view() : err.substr(header_end + 1);
    if (status != 101 || !out.empty()) {
        broken(invocation, "the failure of a variable came with exit status " +
                               std::to_string(status) + " and the report:\n" + out);
    }
    for (const auto& [name, value] : invocation.environment) {
        const std::string named = name + " is \"" + value + "\", but it should be ";
        if (!message.starts_with(named)) {
            continue;
        }
        if (name == "ZEL_TEST_THREADS" &&
            (is_positive_count(value) || !message.starts_with(named + "a positive integer\n"))) {
            break;
        }
        return;
    }
    broken(invocation, "a run stopped with the failure report:\n" + std::string(err));
}

// A document on standard output must read as one.
void check_document(const Invocation& invocation, const std::string& out) {
    std::string problem;
    if (out.starts_with("{")) {
        problem = json_lines_problem(out);
    } else if (out.starts_with("<?xml")) {
        problem = xml_problem(out);
    }
    if (!problem.empty()) {
        broken(invocation, "standard output is not a valid document: " + problem + ":\n" + out);
    }
}

// An output that failed ends the run as failed, with the error as standard error's last line, and
// is not written to again.
void check_failed_output(const Invocation& invocation, int status, const FailingOutput& out,
                         std::string_view err) {
    const std::string message =
        "error: io error when listing tests: " + std::string(std::strerror(out.error())) +
        " (os error " + std::to_string(out.error()) + ")\n";
    if (status != 101 || !err.ends_with(message)) {
        broken(invocation, "standard output failed, then the run ended with exit status " +
                               std::to_string(status) + " and standard error:\n" +
                               std::string(err));
    }
    if (out.writes_after_failure != 0) {
        broken(invocation, "standard output failed, and was written to " +
                               std::to_string(out.writes_after_failure) + " more times");
    }
}

void check_run(const Invocation& invocation, int status, const std::string& out,
               std::string_view err) {
    check_document(invocation, out);
    // Beside a machine-readable document on standard output, the log file's warning goes here.
    constexpr std::string_view log_file_warning = "warning: `--logfile` is deprecated\n";
    if (err.starts_with(log_file_warning)) {
        err.remove_prefix(log_file_warning.size());
    }
    if (status != 0 && status != 101) {
        broken(invocation, "exit status " + std::to_string(status));
    }
    if (err.starts_with("\nthread '")) {
        check_variable_failure(invocation, status, out, err);
        return;
    }
    if (err.empty()) {
        // The machine-readable documents have summaries of their own.
        const bool document =
            std::any_of(invocation.args.begin(), invocation.args.end(), [](const std::string& arg) {
                return arg.find("json") != std::string::npos ||
                       arg.find("junit") != std::string::npos;
            });
        const SummaryReading reading = read_summary(out, invocation);
        const bool agrees = status == 101 ? reading.failed : reading.passed || !reading.failed;
        if (!document && !agrees) {
            broken(invocation,
                   "exit status " + std::to_string(status) + " with the report:\n" + out);
        }
        return;
    }
    // Arguments may hold line ends, and messages quote arguments; nothing else may add lines.
    std::size_t argument_line_ends = 0;
    for (const std::string& arg : invocation.args) {
        argument_line_ends += line_ends(arg);
    }
    for (const auto& [name, value] : invocation.environment) {
        argument_line_ends += line_ends(value);
    }
    if (status != 101 || !err.starts_with("error: ") || !err.ends_with("\n") ||
        line_ends(err) > 1 + argument_line_ends) {
        broken(invocation, "exit status " + std::to_string(status) + " with standard error:\n" +
                               std::string(err));
    }
    // Only an output error can follow what was already written: the log file's warning.
    const bool output_error = err.starts_with("error: io error when listing tests: ");
    if (!output_error && !out.empty()) {
        broken(invocation, "refused options, yet standard output holds:\n" + out);
    }
}

// The threads of this process; one leaves the list only once it has ended completely.
std::size_t live_threads() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator()));
}

// Under --fail-fast a run returns with its running cases left behind, as it should. The leak
// check after each input would catch their threads halfway through their exit, so the next input
// waits for them, a second at most (the cases are instant).
void wait_for_threads_left_behind(std::size_t threads_before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (live_threads() > threads_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void run_once(const Invocation& invocation) {
    zel_harness::RunContext context{
        .args = invocation.args,
        .environment = environment_of(invocation),
    };
    StringOutput err;
    const std::size_t threads_before = live_threads();
    const auto run = [&](zel_harness::Output& out) {
        const int status = zel_harness::run(kRegistry, context, out, err);
        wait_for_threads_left_behind(threads_before);
        return status;
    };
    switch (invocation.output) {
        case OutputMode::string: {
            StringOutput out;
            const int status = run(out);
            check_run(invocation, status, out.text, err.text);
            break;
        }
        case OutputMode::slow_pipe: {
            SlowPipe pipe(std::chrono::microseconds(20 * (invocation.output_limit % 8)));
            zel_harness::detail::FileDescriptorOutput out(pipe.write_end());
            const int status = run(out);
            const std::string& text = pipe.finish();
            // The log file may fail; standard output, merely slow, may not.
            if (err.text.find("(os error 11)") != std::string::npos) {
                broken(invocation, "a slow pipe failed the run:\n" + err.text);
            }
            check_run(invocation, status, text, err.text);
            break;
        }
        default: {
            constexpr int errors[] = {EBADF, ENOSPC, EPIPE};
            FailingOutput out(32 * invocation.output_limit,
                              errors[static_cast<int>(invocation.output) - 1]);
            const int status = run(out);
            if (out.failed()) {
                check_failed_output(invocation, status, out, err.text);
            } else {
                check_run(invocation, status, out.text, err.text);
            }
            break;
        }
    }
}

}  // namespace
}  // namespace zel_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The runner captures through the standard streams' buffers, so what passes its capture
    // reaches these; the fuzzer's own messages and sanitizer reports go to the descriptors.
    static zel_fuzz::NullBuffer nothing;
    std::cout.rdbuf(&nothing);
    std::cerr.rdbuf(&nothing);
    std::clog.rdbuf(&nothing);
    zel_fuzz::private_files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel_fuzz::ByteReader bytes({data, size});
    const zel_fuzz::Invocation invocation = zel_fuzz::decode(bytes);
    zel_fuzz::run_once(invocation);
    return 0;
}
