#pragma once

// Cases declared next to their bodies. A case is written as
//
//   ZEL_CASE(graph::tests, views_keep_element_count) {
//       ZEL_CHECK(...);
//   }
//
// which defines `void views_keep_element_count()` in the enclosing namespace, and its descriptor
// `zel_case_views_keep_element_count` (internal to the file), and adds the case
// "graph::tests::views_keep_element_count" to the program's registry with the source path, line
// and columns of its name as the compiler sees them. Marks follow the name as designated
// initializers of CaseMarks:
//
//   ZEL_CASE(fixture, needs_a_network, .ignore = true, .ignore_message = "needs a network") {}
//
// One case to a line: the columns come from the invocation's start, so an invocation spread over
// several lines is placed approximately on clang.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zel_harness/case.hpp"
#include "zel_harness/check.hpp"

namespace zel_harness {

// What a declared case may add to its name, place and body.
struct CaseMarks {
    bool ignore = false;
    std::optional<std::string_view> ignore_message = std::nullopt;
    ExpectedOutcome expected = {};
    bool compile_fail = false;
    bool no_run = false;
    CaseKind kind = CaseKind::unit;
};

namespace detail {

// `prefix` is the invocation's text up to the case's name, which starts that many columns after the
// invocation.
template <std::size_t PrefixLength>
constexpr CaseDescriptor declared_case(std::string_view name, const char (&)[PrefixLength],
                                       std::string_view function_name, SourceLocation invocation,
                                       void (*function)(), const CaseMarks& marks) {
    const auto start_col = invocation.column + static_cast<std::uint32_t>(PrefixLength - 1);
    return {.name = name,
            .ignore = marks.ignore,
            .ignore_message = marks.ignore_message,
            .source_path = invocation.file,
            .start_line = invocation.line,
            .start_col = start_col,
            .end_line = invocation.line,
            .end_col = start_col + static_cast<std::uint32_t>(function_name.size()),
            .expected = marks.expected,
            .compile_fail = marks.compile_fail,
            .no_run = marks.no_run,
            .kind = marks.kind,
            .function = function};
}

// The declared cases, kept in ascending byte order of name as they are added.
inline std::vector<const CaseDescriptor*>& declared_case_list() {
    static std::vector<const CaseDescriptor*> cases;
    return cases;
}

// Adds its case to the program's registry when the program starts.
struct CaseDeclaration {
    explicit CaseDeclaration(const CaseDescriptor& descriptor) {
        std::vector<const CaseDescriptor*>& cases = declared_case_list();
        const auto place = std::lower_bound(
            cases.begin(), cases.end(), descriptor.name,
            [](const CaseDescriptor* c, std::string_view n) { return c->name < n; });
        cases.insert(place, &descriptor);
    }
};

}  // namespace detail

// Every case the program declares with ZEL_CASE, in ascending byte order of name.
inline Registry declared_cases() {
    return detail::declared_case_list();
}

}  // namespace zel_harness

#define ZEL_CASE(module, name, ...)                                                  \
    void name();                                                                     \
    static constexpr ::zel_harness::CaseDescriptor zel_case_##name =                 \
        ::zel_harness::detail::declared_case(                                        \
            #module "::" #name, "ZEL_CASE(" #module ", ", #name,                     \
            ZEL_HARNESS_LOCATION_OF("ZEL_CASE(" #module                              \
                                    ", " #name __VA_OPT__(", " #__VA_ARGS__) ")"),   \
            &name, ::zel_harness::CaseMarks{__VA_ARGS__});                           \
    static const ::zel_harness::detail::CaseDeclaration zel_case_declaration_##name{ \
        zel_case_##name};                                                            \
    void name()
