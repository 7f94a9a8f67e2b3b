#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "case_context.hpp"
#include "case_scheduler.hpp"
#include "console_report.hpp"
#include "failure_report.hpp"
#include "json_report.hpp"
#include "junit_report.hpp"
#include "log_report.hpp"
#include "output.hpp"
#include "process_end_guard.hpp"
#include "run_process.hpp"
#include "run_settings.hpp"
#include "selection.hpp"
#include "shuffle.hpp"
#include "worker_limit.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness {
namespace {

using namespace detail;

// How a run ended; the exit status follows from it alone.
enum class Verdict { success, bad_options, malformed_variable, output_error, cases_failed };

int exit_status(Verdict verdict) {
    return verdict == Verdict::success ? 0 : 101;
}

Verdict output_error(ReportWriter& err, const std::error_code& error) {
    err.write("error: io error when listing tests: " + describe_os_error(error) + "\n");
    return Verdict::output_error;
}

bool is_document(ReportFormat format) {
    return format == ReportFormat::json || format == ReportFormat::junit;
}

// The report on standard output.
std::unique_ptr<Listener> main_report(const RunSettings& settings, ReportWriter& out) {
    const Options& options = settings.options;
    switch (options.format) {
        case ReportFormat::pretty:
            return std::make_unique<PrettyReport>(
                out, settings.colours, options.show_output,
                options.report_time ? settings.time_limits : std::nullopt);
        case ReportFormat::json:
            return std::make_unique<JsonReport>(out, options.report_time, options.show_output);
        case ReportFormat::junit:
            // A listing has no results to put in a document; it is the plain list of names.
            if (!options.list) {
                return std::make_unique<JunitReport>(
                    out, std::filesystem::path(settings.program).filename().string(),
                    options.show_output);
            }
            break;
        case ReportFormat::terse:
            break;
    }
    return std::make_unique<TerseReport>(out, settings.colours, options.show_output);
}

// The --logfile report and the file it writes to.
struct LogFile {
    LogFile(std::unique_ptr<FileDescriptorOutput> file, OutputFailure& run)
        : file(std::move(file)), writer(*this->file, run), report(writer) {}

    std::unique_ptr<FileDescriptorOutput> file;
    ReportWriter writer;
    LogReport report;
};

// The run's worker limit, unless it is better found only if the run goes on for a while: counting
// the processors costs more than many a short run, and with capture on a case shows nothing on the
// console while it runs, so the reports read the same whenever the limit is known.
std::optional<std::size_t> known_worker_limit(const Selection& selection,
                                              const RunSettings& settings) {
    const std::size_t to_run = cases_to_run(selection);
    if (settings.capture && !settings.stated_worker_limit && to_run > 0) {
        return std::nullopt;
    }
    return worker_limit(settings.stated_worker_limit, to_run, settings.available_processors);
}

void list_cases(const Selection& selection, Listener& reports) {
    for (const SelectedCase& selected : selection.cases) {
        reports.case_listed(*selected.descriptor);
    }
    reports.listing_finished(selection.cases.size());
}

// With `guard_process_end`, the reports on standard output and in the log file end honestly when
// a case ends the process.
Verdict list_or_run(Registry registry, const RunSettings& settings, bool guard_process_end,
                    OutputFailure& outputs, ReportWriter& out, ReportWriter& err) {
    const Options& options = settings.options;
    Selection selection = select_cases(registry, options);
    if (settings.shuffle_seed) {
        selection.shuffle_seed = settings.shuffle_seed;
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
        // Standard output that already failed is the run's first error: no log file for it.
        if (const std::error_code& error = outputs.error()) {
            return output_error(err, error);
        }
        std::error_code error;
        auto file = FileDescriptorOutput::create_file(*options.logfile, error);
        if (!file) {
            return output_error(err, error);
        }
        log = std::make_unique<LogFile>(std::move(file), outputs);
    }
    const std::unique_ptr<Listener> report = main_report(settings, out);
    Listeners reports;
    reports.add(*report);
    if (log) {
        reports.add(log->report);
    }

    std::size_t failed = 0;
    if (options.list) {
        list_cases(selection, reports);
    } else {
        if (settings.capture) {
            install_capture();
        }
        const ScheduleSettings schedule{
            .worker_limit = known_worker_limit(selection, settings),
            .find_worker_limit = settings.available_processors,
            .capture = settings.capture,
            .backtraces = settings.backtraces,
            .still_running_after = settings.still_running_after,
            .fail_fast = options.fail_fast,
            .ensure_time = options.ensure_time ? &*settings.time_limits : nullptr,
        };
        const auto stop = [&] { return static_cast<bool>(outputs.error()); };
        if (guard_process_end) {
            std::vector<GuardedReport> guarded = {{report.get(), &out, STDOUT_FILENO}};
            if (log) {
                guarded.push_back({&log->report, &log->writer, log->file->fd()});
            }
            ProcessEndGuard guard(reports, std::move(guarded), selection.filtered_out);
            failed = run_scheduled(selection, schedule, guard, stop).failed;
        } else {
            failed = run_scheduled(selection, schedule, reports, stop).failed;
        }
    }
    if (const std::error_code& error = outputs.error()) {
        return output_error(err, error);
    }
    return failed > 0 ? Verdict::cases_failed : Verdict::success;
}

Verdict run_pipeline(Registry registry, const RunContext& context, bool guard_process_end,
                     OutputFailure& outputs, ReportWriter& out, ReportWriter& err) {
    const ResolvedRun resolved = resolve_run(context);
    if (const auto* error = std::get_if<OptionError>(&resolved)) {
        err.write("error: " + error->message + "\n");
        return Verdict::bad_options;
    }
    if (const auto* failure = std::get_if<VariableFailure>(&resolved)) {
        err.write(thread_failure_report(failure->error.message, failure->error.where, {},
                                        failure->backtraces));
        return Verdict::malformed_variable;
    }
    if (const auto* usage = std::get_if<UsageRequest>(&resolved)) {
        out.write(usage->text);
        return out.error() ? output_error(err, out.error()) : Verdict::success;
    }
    return list_or_run(registry, std::get<RunSettings>(resolved), guard_process_end, outputs, out,
                       err);
}

int run_with(Registry registry, const RunContext& context, Output& out, Output& err,
             bool guard_process_end) {
    OutputFailure outputs;
    ReportWriter out_writer(out, outputs);
    ReportWriter err_writer(err);
    return exit_status(
        run_pipeline(registry, context, guard_process_end, outputs, out_writer, err_writer));
}

}  // namespace

int run(Registry registry, const RunContext& context, Output& out, Output& err) {
    return run_with(registry, context, out, err, false);
}

int detail::run_process(Registry registry, const RunContext& context) {
    FileDescriptorOutput out(STDOUT_FILENO);
    FileDescriptorOutput err(STDERR_FILENO);
    return run_with(registry, context, out, err, true);
}

}  // namespace zel_harness
