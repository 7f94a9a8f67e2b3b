#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "available_parallelism.hpp"
#include "case_context.hpp"
#include "case_scheduler.hpp"
#include "console_report.hpp"
#include "json_report.hpp"
#include "junit_report.hpp"
#include "log_report.hpp"
#include "options.hpp"
#include "output.hpp"
#include "selection.hpp"
#include "shuffle.hpp"
#include "terminal_colours.hpp"
#include "time_limits.hpp"
#include "worker_limit.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness {
namespace {

using namespace detail;

// How a run ended; the exit status follows from it alone.
enum class Verdict { success, bad_options, output_error, cases_failed };

int exit_status(Verdict verdict) {
    return verdict == Verdict::success ? 0 : 101;
}

bool set_to_other_than_zero(const Environment& environment, std::string_view name) {
    const std::optional<std::string> value = environment(name);
    return value && *value != "0";
}

Verdict output_error(ReportWriter& err, const std::error_code& error) {
    err.write("error: io error when listing tests: " + describe_os_error(error) + "\n");
    return Verdict::output_error;
}

bool is_document(ReportFormat format) {
    return format == ReportFormat::json || format == ReportFormat::junit;
}

std::optional<TerminalColours> colours_for(const Options& options, bool capture,
                                           const RunContext& context) {
    // Documents for machines are never painted.
    const bool paint =
        !is_document(options.format) &&
        (options.colour == ColourChoice::always ||
         (options.colour == ColourChoice::automatic && capture && context.stdout_is_terminal));
    if (!paint) {
        return std::nullopt;
    }
    return load_terminal_colours(context.environment("TERM").value_or(""));
}

// The report on standard output. `time_limits` is set when cases run under --report-time or
// --ensure-time.
std::unique_ptr<Listener> main_report(const Options& options, ReportWriter& out,
                                      std::optional<TerminalColours> colours, bool serial,
                                      const std::optional<TimeLimits>& time_limits,
                                      std::string_view program) {
    switch (options.format) {
        case ReportFormat::pretty:
            return std::make_unique<PrettyReport>(out, std::move(colours), options.show_output,
                                                  serial,
                                                  options.report_time ? time_limits : std::nullopt);
        case ReportFormat::json:
            return std::make_unique<JsonReport>(out, options.report_time, options.show_output);
        case ReportFormat::junit:
            // A listing has no results to put in a document; it is the plain list of names.
            if (!options.list) {
                return std::make_unique<JunitReport>(
                    out, std::filesystem::path(program).filename().string(), options.show_output);
            }
            break;
        case ReportFormat::terse:
            break;
    }
    return std::make_unique<TerseReport>(out, std::move(colours), options.show_output);
}

// The --logfile report and the file it writes to.
struct LogFile {
    LogFile(std::unique_ptr<FileDescriptorOutput> file, OutputFailure& run)
        : file(std::move(file)), writer(*this->file, run), report(writer) {}

    std::unique_ptr<FileDescriptorOutput> file;
    ReportWriter writer;
    LogReport report;
};

void list_cases(const Selection& selection, Listener& reports) {
    for (const SelectedCase& selected : selection.cases) {
        reports.case_listed(*selected.descriptor);
    }
    reports.listing_finished(selection.cases.size());
}

Verdict list_or_run(Registry registry, const Options& options, const RunContext& context,
                    std::string_view program, OutputFailure& outputs, ReportWriter& out,
                    ReportWriter& err) {
    Selection selection = select_cases(registry, options);
    const bool capture =
        !options.no_capture && !set_to_other_than_zero(context.environment, "ZEL_TEST_NOCAPTURE");
    const std::size_t limit = options.list ? 1
                                           : worker_limit(options.test_threads, context.environment,
                                                          available_parallelism);
    const std::optional<TimeLimits> time_limits =
        !options.list && (options.report_time || options.ensure_time)
            ? std::optional(TimeLimits::from_environment(context.environment))
            : std::nullopt;
    if (!options.list && (options.shuffle || options.shuffle_seed)) {
        selection.shuffle_seed = options.shuffle_seed.value_or(seed_from_clock());
        shuffle_cases(selection.cases, *selection.shuffle_seed);
    }

    std::unique_ptr<LogFile> log;
    if (options.logfile) {
        // A document on standard output stays whole; the warning goes beside it.
        if (is_document(options.format)) {
            err.write("warning: `--logfile` is deprecated\n");
        } else {
            out.write("warning: `--logfile` is deprecated");
        }
        std::error_code error;
        auto file = FileDescriptorOutput::create_file(*options.logfile, error);
        if (!file) {
            return output_error(err, error);
        }
        log = std::make_unique<LogFile>(std::move(file), outputs);
    }
    const std::unique_ptr<Listener> report = main_report(
        options, out, options.list ? std::nullopt : colours_for(options, capture, context),
        limit == 1, time_limits, program);
    Listeners reports;
    reports.add(*report);
    if (log) {
        reports.add(log->report);
    }

    std::size_t failed = 0;
    if (options.list) {
        list_cases(selection, reports);
    } else {
        if (capture) {
            install_capture();
        }
        const ScheduleSettings settings{
            .worker_limit = limit,
            .capture = capture,
            .still_running_after = context.still_running_after,
            .fail_fast = options.fail_fast,
            .ensure_time = options.ensure_time ? &*time_limits : nullptr,
        };
        failed = run_scheduled(selection, settings, reports, [&] {
                     return static_cast<bool>(outputs.error());
                 }).failed;
    }
    if (const std::error_code& error = outputs.error()) {
        return output_error(err, error);
    }
    return failed > 0 ? Verdict::cases_failed : Verdict::success;
}

Verdict run_pipeline(Registry registry, const RunContext& context, OutputFailure& outputs,
                     ReportWriter& out, ReportWriter& err) {
    const std::string program = context.args.empty() ? "..." : context.args.front();
    const std::span<const std::string> arguments =
        context.args.empty() ? std::span<const std::string>()
                             : std::span<const std::string>(context.args).subspan(1);
    const ParsedCommandLine parsed =
        parse_command_line(arguments, context.environment("ZEL_UNSTABLE") == "1");
    if (const auto* error = std::get_if<OptionError>(&parsed)) {
        err.write("error: " + error->message + "\n");
        return Verdict::bad_options;
    }
    if (std::holds_alternative<HelpRequest>(parsed)) {
        out.write(usage_text(program));
        return out.error() ? output_error(err, out.error()) : Verdict::success;
    }
    return list_or_run(registry, std::get<Options>(parsed), context, program, outputs, out, err);
}

}  // namespace

int run(Registry registry, const RunContext& context, Output& out, Output& err) {
    OutputFailure outputs;
    ReportWriter out_writer(out, outputs);
    ReportWriter err_writer(err);
    return exit_status(run_pipeline(registry, context, outputs, out_writer, err_writer));
}

}  // namespace zel_harness
