#include <memory>
#include <optional>
#include <variant>

#include "available_parallelism.hpp"
#include "case_context.hpp"
#include "case_scheduler.hpp"
#include "console_report.hpp"
#include "log_report.hpp"
#include "options.hpp"
#include "output.hpp"
#include "selection.hpp"
#include "terminal_colours.hpp"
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

std::optional<TerminalColours> colours_for(const Options& options, bool capture,
                                           const RunContext& context) {
    // Documents for machines are never painted.
    const bool document =
        options.format == ReportFormat::json || options.format == ReportFormat::junit;
    const bool paint =
        !document &&
        (options.colour == ColourChoice::always ||
         (options.colour == ColourChoice::automatic && capture && context.stdout_is_terminal));
    if (!paint) {
        return std::nullopt;
    }
    return load_terminal_colours(context.environment("TERM").value_or(""));
}

std::unique_ptr<ConsoleReport> console_report(const Options& options, ReportWriter& out,
                                              std::optional<TerminalColours> colours, bool serial) {
    switch (options.format) {
        case ReportFormat::terse:
            return std::make_unique<TerseReport>(out, std::move(colours), options.show_output);
        case ReportFormat::pretty:
        // The json and junit documents are not written yet; the pretty report stands in.
        case ReportFormat::json:
        case ReportFormat::junit:
            break;
    }
    return std::make_unique<PrettyReport>(out, std::move(colours), options.show_output, serial);
}

// The --logfile report and the file it writes to.
struct LogFile {
    explicit LogFile(std::unique_ptr<FileDescriptorOutput> file)
        : file(std::move(file)), writer(*this->file), report(writer) {}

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
                    ReportWriter& out, ReportWriter& err) {
    const Selection selection = select_cases(registry, options);
    const bool capture =
        !options.no_capture && !set_to_other_than_zero(context.environment, "ZEL_TEST_NOCAPTURE");
    const std::size_t limit = options.list ? 1
                                           : worker_limit(options.test_threads, context.environment,
                                                          available_parallelism);

    std::unique_ptr<LogFile> log;
    if (options.logfile) {
        out.write("warning: `--logfile` is deprecated");
        std::error_code error;
        auto file = FileDescriptorOutput::create_file(*options.logfile, error);
        if (!file) {
            return output_error(err, error);
        }
        log = std::make_unique<LogFile>(std::move(file));
    }
    const std::unique_ptr<ConsoleReport> console = console_report(
        options, out, options.list ? std::nullopt : colours_for(options, capture, context),
        limit == 1);
    Listeners reports;
    reports.add(*console);
    if (log) {
        reports.add(log->report);
    }
    const auto output_failure = [&] {
        return out.error() ? out.error() : log ? log->writer.error() : std::error_code();
    };

    std::size_t failed = 0;
    if (options.list) {
        list_cases(selection, reports);
    } else {
        if (capture) {
            install_capture();
        }
        const ScheduleSettings settings{limit, capture, context.still_running_after};
        failed = run_scheduled(selection, settings, reports, [&] {
                     return static_cast<bool>(output_failure());
                 }).failed;
    }
    if (const std::error_code error = output_failure()) {
        return output_error(err, error);
    }
    return failed > 0 ? Verdict::cases_failed : Verdict::success;
}

Verdict run_pipeline(Registry registry, const RunContext& context, ReportWriter& out,
                     ReportWriter& err) {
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
    return list_or_run(registry, std::get<Options>(parsed), context, out, err);
}

}  // namespace

int run(Registry registry, const RunContext& context, Output& out, Output& err) {
    ReportWriter out_writer(out);
    ReportWriter err_writer(err);
    return exit_status(run_pipeline(registry, context, out_writer, err_writer));
}

}  // namespace zel_harness
