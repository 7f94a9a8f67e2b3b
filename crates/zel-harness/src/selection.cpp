/*
 * Picks a run's cases from the registry and keeps them in registry order. To be kept, a case must
 * match a filter when any are given, match no skip filter, be ignored when --ignored asks for only
 * those, and not expect failure under --exclude-should-fail; otherwise it only adds to
 * filtered_out. Each kept case then gets a disposition, and cases_to_run counts those that will be
 * called.
 */
#include "selection.hpp"

#include <algorithm>

namespace zel_harness::detail {
namespace {

// Without exact, a filter matches anywhere in the name: "add" keeps "math::add_two"; with exact,
// it keeps only a case named "add".
bool matches(std::string_view name, std::string_view filter, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& filter) { return matches(name, filter, exact); });
}

Disposition disposition_of(const CaseDescriptor& descriptor, const Options& options) {
    // --bench without --test keeps the selected cases listed but calls none of them.
    if (options.bench && !options.test) {
        return Disposition::ignore;
    }
    // Ignoring is decided first, so an ignored compile_fail or no_run case is reported ignored
    // rather than passed.
    if (descriptor.ignore && !options.include_ignored && !options.ignored_only) {
        return Disposition::ignore;
    }
    return descriptor.compile_fail || descriptor.no_run ? Disposition::compile_only
                                                        : Disposition::run;
}

}  // namespace

Selection select_cases(Registry registry, const Options& options) {
    Selection selection;
    for (const CaseDescriptor* descriptor : registry) {
        const bool kept = (options.filters.empty() ||
                           matches_any(descriptor->name, options.filters, options.exact)) &&
                          !matches_any(descriptor->name, options.skip, options.exact) &&
                          (!options.ignored_only || descriptor->ignore) &&
                          !(options.exclude_should_fail && descriptor->expected.should_fail);
        if (!kept) {
            ++selection.filtered_out;
            continue;
        }
        const Disposition disposition = disposition_of(*descriptor, options);
        // A reason is attached only to cases that are themselves marked ignore, so cases ignored
        // because of --bench carry none.
        selection.cases.push_back({descriptor, disposition,
                                   disposition == Disposition::ignore && descriptor->ignore
                                       ? descriptor->ignore_message
                                       : std::nullopt});
    }
    return selection;
}

std::size_t cases_to_run(const Selection& selection) {
    return static_cast<std::size_t>(std::count_if(
        selection.cases.begin(), selection.cases.end(),
        [](const SelectedCase& selected) { return selected.disposition == Disposition::run; }));
}

}  // namespace zel_harness::detail
