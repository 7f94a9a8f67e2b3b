/*
 * Turns a RunContext into exactly one ResolvedRun. It splits off the program name, parses the
 * remaining arguments, and reads each environment variable the run needs once and in a fixed order
 * into RunSettings. Help, an option error or a malformed variable each end resolution early as
 * their own variant alternative. A listing stops after capture and backtraces are settled, so
 * variables that only running cases need are never read for it.
 */
#include "run_settings.hpp"

#include <span>
#include <utility>

#include "available_parallelism.hpp"
#include "shuffle.hpp"
#include "worker_limit.hpp"

namespace zel_harness::detail {
namespace {

// An unset variable or exactly "0" reads false; any other value, "1" or even "false", reads true.
bool set_to_other_than_zero(const Environment& environment, std::string_view name) {
    const std::optional<std::string> value = environment(name);
    return value && *value != "0";
}

bool is_document(ReportFormat format) {
    return format == ReportFormat::json || format == ReportFormat::junit;
}

// With ColourChoice::automatic the report is painted only when case output is captured and
// standard output is a terminal; ColourChoice::always paints even into a pipe.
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
    return load_terminal_colours(context.environment("TERM").value_or(""), context.environment);
}

}  // namespace

ResolvedRun resolve_run(const RunContext& context) {
    const Environment& environment = context.environment;
    // An empty argument list gives the program name "..." and no arguments; a context without its
    // own processor counter falls back to available_parallelism.
    RunSettings settings{.program = context.args.empty() ? "..." : context.args.front(),
                         .still_running_after = context.still_running_after,
                         .available_processors = context.available_processors != nullptr
                                                     ? context.available_processors
                                                     : available_parallelism};
    const std::span<const std::string> arguments =
        context.args.empty() ? std::span<const std::string>()
                             : std::span<const std::string>(context.args).subspan(1);
    // The -Z options are unlocked only when ZEL_UNSTABLE is exactly "1".
    ParsedCommandLine parsed = parse_command_line(arguments, environment("ZEL_UNSTABLE") == "1");
    if (auto* error = std::get_if<OptionError>(&parsed)) {
        return std::move(*error);
    }
    if (std::holds_alternative<HelpRequest>(parsed)) {
        return UsageRequest{usage_text(settings.program)};
    }
    settings.options = std::move(std::get<Options>(parsed));
    const Options& options = settings.options;
    // Read before any variable that can fail, because a VariableFailure carries this flag into its
    // report.
    settings.backtraces = set_to_other_than_zero(environment, "ZEL_BACKTRACE");
    settings.capture =
        !options.no_capture && !set_to_other_than_zero(environment, "ZEL_TEST_NOCAPTURE");
    // A listing returns here, so a malformed ZEL_TEST_THREADS or time threshold cannot fail it,
    // and its colours, time limits and seed stay unset.
    if (options.list) {
        return settings;
    }

    auto limit = stated_worker_limit(options.test_threads, environment);
    if (auto* error = std::get_if<VariableError>(&limit)) {
        return VariableFailure{std::move(*error), settings.backtraces};
    }
    settings.stated_worker_limit = std::get<std::optional<std::size_t>>(limit);
    if (options.report_time || options.ensure_time) {
        auto limits = TimeLimits::from_environment(environment);
        if (auto* error = std::get_if<VariableError>(&limits)) {
            return VariableFailure{std::move(*error), settings.backtraces};
        }
        settings.time_limits = std::get<TimeLimits>(limits);
    }
    if (options.shuffle || options.shuffle_seed) {
        // A stated --shuffle-seed wins, and --shuffle alone seeds from the clock, so only a stated
        // seed repeats an order.
        settings.shuffle_seed = options.shuffle_seed.value_or(seed_from_clock());
    }
    settings.colours = colours_for(options, settings.capture, context);
    return settings;
}

}  // namespace zel_harness::detail
