/*
 * Parses the command line in stages, all driven by one table, kOptions, in which a row's index
 * stands for its option throughout. ArgumentSorter first sorts the arguments into a value list per
 * row plus the filters, checking only the syntax and that a row which is not repeatable appears at
 * most once. parse_command_line then checks for help, for -Z and the unstable options, and for
 * --include-ignored against --ignored. Finally it runs each row's apply on each of that row's
 * values to fill Options. A switch is recorded as one empty value, so the size of a row's list is
 * how many times the option was given.
 */
#include "options.hpp"

#include <algorithm>

#include "parse_count.hpp"

namespace zel_harness::detail {
namespace {

using Outcome = std::optional<std::string>;

// Each instantiation sets one bool member chosen at compile time, so a table row can name any flag
// without a function of its own. The value is ignored.
template <bool Options::*Field>
Outcome set(Options& options, std::string_view) {
    options.*Field = true;
    return std::nullopt;
}

template <std::optional<std::string> Options::*Field>
Outcome store(Options& options, std::string_view value) {
    options.*Field = std::string(value);
    return std::nullopt;
}

// An option that stores nothing: its presence is checked on its own (help, -Z), or it changes
// nothing here, since cases always run inside this process (--force-run-in-process).
Outcome accept(Options&, std::string_view) {
    return std::nullopt;
}

// Only the --skip row is repeatable, so this function alone can receive several values.
Outcome add_skip(Options& options, std::string_view filter) {
    options.skip.emplace_back(filter);
    return std::nullopt;
}

// apply runs in table order, and this row comes before --format's, so "--format pretty -q" still
// ends as pretty: --format wins whatever the argument order.
Outcome set_quiet(Options& options, std::string_view) {
    options.format = ReportFormat::terse;
    return std::nullopt;
}

// parse_count yields either a count or a reason. Zero parses but is refused separately, so
// "--test-threads 0" reports "must not be 0".
Outcome set_test_threads(Options& options, std::string_view value) {
    const auto count = parse_count(value);
    if (const auto* reason = std::get_if<std::string_view>(&count)) {
        return "argument for --test-threads must be a number > 0 (error: " + std::string(*reason) +
               ")";
    }
    if (std::get<std::size_t>(count) == 0) {
        return "argument for --test-threads must not be 0";
    }
    options.test_threads = std::get<std::size_t>(count);
    return std::nullopt;
}

// Only these exact spellings are accepted; "Auto" is refused with its text quoted.
Outcome set_colour(Options& options, std::string_view value) {
    if (value == "auto") {
        options.colour = ColourChoice::automatic;
    } else if (value == "always") {
        options.colour = ColourChoice::always;
    } else if (value == "never") {
        options.colour = ColourChoice::never;
    } else {
        return "argument for --color must be auto, always, or never (was " + std::string(value) +
               ")";
    }
    return std::nullopt;
}

Outcome set_format(Options& options, std::string_view value) {
    if (value == "pretty") {
        options.format = ReportFormat::pretty;
    } else if (value == "terse") {
        options.format = ReportFormat::terse;
    } else if (value == "json") {
        options.format = ReportFormat::json;
    } else if (value == "junit") {
        options.format = ReportFormat::junit;
    } else {
        return "argument for --format must be pretty, terse, json or junit (was " +
               std::string(value) + ")";
    }
    return std::nullopt;
}

// Every value that parse_unsigned accepts for a uint64_t is kept, zero included.
Outcome set_shuffle_seed(Options& options, std::string_view value) {
    const auto seed = parse_unsigned<std::uint64_t>(value);
    if (const auto* reason = std::get_if<std::string_view>(&seed)) {
        return "argument for --shuffle-seed must be a number (error: " + std::string(*reason) + ")";
    }
    options.shuffle_seed = std::get<std::uint64_t>(seed);
    return std::nullopt;
}

// Values of --format that are refused without -Z unstable-options.
constexpr std::string_view kUnstableFormats[] = {"json", "junit"};

// The row order is both the order of the usage text and the order in which apply runs. A row with
// no usage, such as "nocapture", is a hidden alias. Being a separate row, it lets "--nocapture
// --no-capture" pass the once-only check. The -Z row has no long name and takes a value because
// its hint is not empty.
constexpr OptionEntry kOptions[] = {
    {.long_name = "include-ignored",
     .usage = "Run ignored and not ignored tests",
     .apply = set<&Options::include_ignored>},
    {.long_name = "ignored",
     .usage = "Run only ignored tests",
     .apply = set<&Options::ignored_only>},
    {.long_name = "force-run-in-process",
     .usage = "Run tests inside this process when a failure aborts the process;\n"
              "tests always run here, on threads of their own, so it changes nothing",
     .unstable = true,
     .apply = accept},
    {.long_name = "exclude-should-fail",
     .usage = "Leave out the tests that are expected to fail (marked should_fail)",
     .unstable = true,
     .apply = set<&Options::exclude_should_fail>},
    {.long_name = "test", .usage = "Run tests and not benchmarks", .apply = set<&Options::test>},
    {.long_name = "bench",
     .usage = "Run benchmarks instead of tests",
     .apply = set<&Options::bench>},
    {.long_name = "list", .usage = "List all tests and benchmarks", .apply = set<&Options::list>},
    {.long_name = "fail-fast",
     .usage = "Don't start new tests after the first failure",
     .unstable = true,
     .apply = set<&Options::fail_fast>},
    {.short_name = 'h', .long_name = "help", .usage = "Display this message", .apply = accept},
    {.long_name = "logfile",
     .hint = "PATH",
     .usage = "Write logs to the specified file (deprecated)",
     .apply = store<&Options::logfile>},
    {.long_name = "no-capture",
     .usage = "don't capture stdout/stderr of each task, allow printing directly",
     .apply = set<&Options::no_capture>},
    {.long_name = "nocapture", .apply = set<&Options::no_capture>},
    {.long_name = "test-threads",
     .hint = "n_threads",
     .usage = "Number of threads used for running tests in parallel",
     .apply = set_test_threads},
    {.long_name = "skip",
     .hint = "FILTER",
     .usage = "Skip tests whose names contain FILTER (this flag can be used multiple times)",
     .repeatable = true,
     .apply = add_skip},
    {.short_name = 'q',
     .long_name = "quiet",
     .usage = "Display one character per test instead of one line. Alias to --format=terse",
     .apply = set_quiet},
    {.long_name = "exact",
     .usage = "Exactly match filters rather than by substring",
     .apply = set<&Options::exact>},
    {.long_name = "color",
     .hint = "auto|always|never",
     .usage = "Configure coloring of output:\n"
              "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
              "always = always colorize output;\n"
              "never  = never colorize output;",
     .apply = set_colour},
    {.long_name = "format",
     .hint = "pretty|terse|json|junit",
     .usage = "Configure formatting of output:\n"
              "pretty = Print verbose output;\n"
              "terse  = Display one character per test;\n"
              "json   = Output a json document;\n"
              "junit  = Output a JUnit document",
     .unstable_values = kUnstableFormats,
     .apply = set_format},
    {.long_name = "show-output",
     .usage = "Show captured stdout of successful tests",
     .apply = set<&Options::show_output>},
    {.short_name = 'Z',
     .hint = "unstable-options",
     .usage = "Enable the options of the unstable channel (only with ZEL_UNSTABLE=1):\n"
              "unstable-options = Allow use of experimental features",
     .apply = accept},
    {.long_name = "report-time",
     .usage = "Show execution time of each test.\n"
              "\n"
              "The times from which a duration counts as a warning and as critical are\n"
              "set per kind of test by ZEL_TEST_TIME_UNIT, ZEL_TEST_TIME_INTEGRATION and\n"
              "ZEL_TEST_TIME_DOC, each written WARN_MS,CRITICAL_MS (milliseconds),\n"
              "for example ZEL_TEST_TIME_UNIT=50,100. Unset, they are 50,100 for unit\n"
              "tests, 500,1000 for integration tests and 10000,20000 for doc tests.\n"
              "With colour, a time past the warning is yellow and a critical one red.",
     .unstable = true,
     .apply = set<&Options::report_time>},
    {.long_name = "ensure-time",
     .usage = "Treat excess of the test execution time limit as error.\n"
              "\n"
              "The limit of a test is the critical time of its kind, set by the same\n"
              "variables as for --report-time; a test that runs longer fails.",
     .unstable = true,
     .apply = set<&Options::ensure_time>},
    {.long_name = "shuffle",
     .usage = "Run tests in random order",
     .unstable = true,
     .apply = set<&Options::shuffle>},
    {.long_name = "shuffle-seed",
     .hint = "SEED",
     .usage = "Run tests in random order; seed the random number generator with SEED",
     .unstable = true,
     .apply = set_shuffle_seed},
};

// One past the last row. Lookups return it when nothing matches, and it sizes each per-row value
// list.
constexpr std::size_t kNoRow = std::size(kOptions);

// The empty check keeps an empty name from matching a row that has no long name (-Z). So "--=x"
// yields kNoRow and "Unrecognized option: ''".
std::size_t row_named(std::string_view long_name) {
    const auto* row =
        std::find_if(std::begin(kOptions), std::end(kOptions), [&](const OptionEntry& entry) {
            return !long_name.empty() && entry.long_name == long_name;
        });
    return static_cast<std::size_t>(row - std::begin(kOptions));
}

// Linear search returning the first row with this letter, or kNoRow.
std::size_t row_with_short(char short_name) {
    const auto* row =
        std::find_if(std::begin(kOptions), std::end(kOptions),
                     [&](const OptionEntry& entry) { return entry.short_name == short_name; });
    return static_cast<std::size_t>(row - std::begin(kOptions));
}

// Used in error messages; for -Z it gives "Z", as in "Option 'Z' given more than once".
std::string name_of(const OptionEntry& entry) {
    return entry.long_name.empty() ? std::string(1, entry.short_name)
                                   : std::string(entry.long_name);
}

// The arguments sorted into the values given for each row and the filters.
struct Arguments {
    // One list per table row, indexed like kOptions.
    std::vector<std::vector<std::string>> values = std::vector<std::vector<std::string>>(kNoRow);
    std::vector<std::string> filters;
};

OptionError unrecognized(std::string_view typed_name) {
    return {"Unrecognized option: '" + std::string(typed_name) + "'"};
}

OptionError missing_value(std::string_view typed_name) {
    return {"Argument to option '" + std::string(typed_name) + "' missing"};
}

// Sorts the arguments after the program name, front to back, into Arguments; the first error of
// syntax stops it.
class ArgumentSorter {
  public:
    explicit ArgumentSorter(std::span<const std::string> args) : args_(args) {}

    // The loop stops at the first error. Duplicates are checked only after the syntax succeeded,
    // so a syntax error is the one reported.
    std::variant<Arguments, OptionError> sort() {
        for (; next_ < args_.size() && !error_; ++next_) {
            const std::string_view arg = args_[next_];
            // Everything after "--" becomes a filter, even an argument that starts with '-'.
            if (arg == "--") {
                sorted_.filters.insert(sorted_.filters.end(), args_.begin() + next_ + 1,
                                       args_.end());
                break;
            }
            // A lone "-" and any argument not starting with '-' are filters; this check also
            // ensures arg[1] exists.
            if (arg.size() < 2 || arg[0] != '-') {
                sorted_.filters.emplace_back(arg);
            } else if (arg[1] == '-') {
                long_option(arg.substr(2));
            } else {
                short_options(arg.substr(1));
            }
        }
        if (!error_) {
            given_at_most_once();
        }
        if (error_) {
            return std::move(*error_);
        }
        return std::move(sorted_);
    }

  private:
    // "--name", "--name=value", or "--name" with its value in the next argument.
    void long_option(std::string_view body) {
        // "--format=json" yields the name "format" and the value "json"; "--format json" takes the
        // next argument through take_value.
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const std::size_t row = row_named(name);
        if (row == kNoRow) {
            error_ = unrecognized(name);
        } else if (kOptions[row].hint.empty()) {
            // A switch refuses any "=", even an empty value as in "--list=".
            if (equals != std::string_view::npos) {
                error_ =
                    OptionError{"Option '" + std::string(name) + "' does not take an argument"};
            } else {
                sorted_.values[row].emplace_back();
            }
        } else if (equals != std::string_view::npos) {
            // An empty value after "=" is stored as given: "--skip=" adds an empty filter, and
            // "--format=" is later refused by set_format.
            sorted_.values[row].emplace_back(body.substr(equals + 1));
        } else {
            take_value(row, name, {});
        }
    }

    // A cluster of short options; one that needs a value takes the rest of the cluster.
    void short_options(std::string_view cluster) {
        // "-qh" records both quiet and help. "-Zunstable-options" gives -Z the value
        // "unstable-options", and "-qZ" takes the next argument as -Z's value.
        for (std::size_t at = 0; at < cluster.size() && !error_; ++at) {
            const std::size_t row = row_with_short(cluster[at]);
            if (row == kNoRow) {
                error_ = unrecognized(cluster.substr(at, 1));
            } else if (kOptions[row].hint.empty()) {
                sorted_.values[row].emplace_back();
            } else {
                take_value(row, cluster.substr(at, 1), cluster.substr(at + 1));
                // The rest of the cluster was used as the value, so no letters remain to read.
                return;
            }
        }
    }

    // The value of an option that needs one: the text after it in the same argument, else the
    // next argument, whatever it looks like.
    void take_value(std::size_t row, std::string_view typed_name, std::string_view attached) {
        // The next argument is taken even if it looks like an option: "--logfile --list" stores
        // "--list" as the path. Advancing next_ here makes the main loop skip it.
        if (!attached.empty()) {
            sorted_.values[row].emplace_back(attached);
        } else if (next_ + 1 < args_.size()) {
            sorted_.values[row].push_back(args_[++next_]);
        } else {
            error_ = missing_value(typed_name);
        }
    }

    // The first row in table order holding more than one value is reported, for example for "-q
    // -q".
    void given_at_most_once() {
        for (std::size_t row = 0; row < kNoRow && !error_; ++row) {
            if (!kOptions[row].repeatable && sorted_.values[row].size() > 1) {
                error_ =
                    OptionError{"Option '" + name_of(kOptions[row]) + "' given more than once"};
            }
        }
    }

    std::span<const std::string> args_;
    // take_value advances this index too, whenever it consumes the following argument.
    std::size_t next_ = 0;  // the argument being sorted
    Arguments sorted_;
    std::optional<OptionError> error_;
};

OptionError needs_unstable(std::string_view what) {
    return {"the option `" + std::string(what) +
            "` needs unstable options: add -Z unstable-options to allow it"};
}

// Once -Z is unlocked and its value is exactly "unstable-options", it returns at once, allowing
// every unstable option and value. Only the front value needs checking, since the once-only check
// already limited -Z to one value.
std::optional<OptionError> check_unstable(const Arguments& args, bool unstable_unlocked) {
    const auto& z_values = args.values[row_with_short('Z')];
    if (!z_values.empty()) {
        if (!unstable_unlocked) {
            return OptionError{
                "the option `-Z` needs unstable options: set ZEL_UNSTABLE=1 to allow it"};
        }
        if (z_values.front() != "unstable-options") {
            return OptionError{"Unrecognized option to `Z`"};
        }
        return std::nullopt;
    }
    // Otherwise the first unstable use in table order is refused. A row that was never given has
    // no values and is skipped.
    for (std::size_t row = 0; row < kNoRow; ++row) {
        const OptionEntry& entry = kOptions[row];
        for (const std::string& value : args.values[row]) {
            if (entry.unstable) {
                return needs_unstable("--" + std::string(entry.long_name));
            }
            // The raw value is compared before apply runs, so "--format=json" without -Z reports
            // "the option `--format json` needs unstable options".
            if (std::find(entry.unstable_values.begin(), entry.unstable_values.end(), value) !=
                entry.unstable_values.end()) {
                return needs_unstable("--" + std::string(entry.long_name) + " " + value);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// The table has static storage, so the returned span stays valid.
std::span<const OptionEntry> option_table() {
    return kOptions;
}

// The order matters: a syntax error beats help ("--help --nope" is an error), but help beats the
// later checks, so "--help --format bogus" returns HelpRequest.
ParsedCommandLine parse_command_line(std::span<const std::string> args, bool unstable_unlocked) {
    auto sorted = ArgumentSorter(args).sort();
    if (auto* error = std::get_if<OptionError>(&sorted)) {
        return std::move(*error);
    }
    const Arguments& given = std::get<Arguments>(sorted);
    if (!given.values[row_named("help")].empty()) {
        return HelpRequest{};
    }
    if (auto error = check_unstable(given, unstable_unlocked)) {
        return std::move(*error);
    }
    // The clash is checked on presence, before any value is applied.
    if (!given.values[row_named("include-ignored")].empty() &&
        !given.values[row_named("ignored")].empty()) {
        return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
    }
    Options options;
    // Values are applied row by row in table order, not in argument order, and the first refused
    // value ends parsing.
    for (std::size_t row = 0; row < kNoRow; ++row) {
        for (const std::string& value : given.values[row]) {
            if (auto reason = kOptions[row].apply(options, value)) {
                return OptionError{std::move(*reason)};
            }
        }
    }
    // The filters are kept in argument order, including those after "--".
    options.filters = given.filters;
    return options;
}

}  // namespace zel_harness::detail
