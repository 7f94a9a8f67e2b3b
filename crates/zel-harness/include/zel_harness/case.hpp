#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zel_harness {

// Which build step a case belongs to.
enum class CaseKind { unit, integration, doc, unknown };

// How a case is meant to end.
struct ExpectedOutcome {
    // The case passes only by failing (the `should_fail` mark).
    bool should_fail = false;
    // With should_fail: a text the failure message must contain.
    std::optional<std::string_view> failure_contains = std::nullopt;
};

// One case of a registry: a constant record that lives as long as the program and is never
// changed; the runner copies what it needs.
struct CaseDescriptor {
    // Full name, module path joined by "::"; it also names the thread the case runs on.
    std::string_view name = {};
    // Skipped, and reported "ignored", unless ignored cases are asked for.
    bool ignore = false;
    // Why the case is ignored, shown after the outcome word.
    std::optional<std::string_view> ignore_message = std::nullopt;
    // Source file of the case function, relative to the project root.
    std::string_view source_path = {};
    // 1-based place of the first character of the case function's name...
    std::uint32_t start_line = 0;
    std::uint32_t start_col = 0;
    // ...and of the place just past its last character.
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    ExpectedOutcome expected = {};
    // The case stands for code that is only compiled (no_run) or must not compile
    // (compile_fail); the runner reports it passed without calling it.
    bool compile_fail = false;
    bool no_run = false;
    CaseKind kind = CaseKind::unit;
    // The case body: returning normally is success, a failed check or any escaping exception is
    // failure.
    void (*function)() = nullptr;
};

// The cases of a program in ascending byte order of name.
using Registry = std::span<const CaseDescriptor* const>;

}  // namespace zel_harness
