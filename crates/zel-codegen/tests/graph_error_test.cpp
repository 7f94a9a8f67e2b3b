/*
 * Tests GraphError, a variant of error kinds, through its text form and its equality. to_string
 * prints field-less kinds by name and wraps identifiers in their type name. It lists named fields
 * in braces and prints InvalidShape's message quoted with escapes. Two errors are equal only when
 * they are the same kind and every field matches; a mismatch in any single field makes them
 * differ.
 */
#include "zel_codegen/graph/graph_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zel_codegen::graph {
namespace {

using detail::make_id;

TEST(GraphError, TextFormOfEveryVariant) {
    struct Case {
        GraphError error;
        std::string text;
    };
    // The last case uses the largest 64-bit unsigned number, which must print in full without
    // wrapping or a sign.
    const Case cases[] = {
        {EmptyName{}, "EmptyName"},
        {UnknownValue{make_id<ValueId>(7)}, "UnknownValue(ValueId(7))"},
        {UnknownSequence{make_id<ValueSequenceId>(0)}, "UnknownSequence(ValueSequenceId(0))"},
        {EmptyRepeat{}, "EmptyRepeat"},
        {ShortSequence{.sequence = make_id<ValueSequenceId>(1), .available = 2, .required = 3},
         "ShortSequence { sequence: ValueSequenceId(1), available: 2, required: 3 }"},
        {YieldArity{.expected = 2, .actual = 1}, "YieldArity { expected: 2, actual: 1 }"},
        {InvalidShape{"wrong input arity"}, R"(InvalidShape("wrong input arity"))"},
        {SequenceShape{0}, "SequenceShape { entry: 0 }"},
        {YieldShape{10}, "YieldShape { index: 10 }"},
        {YieldArity{18446744073709551615u, 0},
         "YieldArity { expected: 18446744073709551615, actual: 0 }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
    }
}

TEST(GraphError, EqualsTheSameVariantWithEqualFields) {
    // Each entry differs from every other entry in its kind or in exactly one field, so each
    // should equal only itself.
    const GraphError errors[] = {
        EmptyName{},
        EmptyRepeat{},
        UnknownValue{make_id<ValueId>(1)},
        UnknownValue{make_id<ValueId>(2)},
        UnknownSequence{make_id<ValueSequenceId>(1)},
        ShortSequence{make_id<ValueSequenceId>(1), 2, 3},
        ShortSequence{make_id<ValueSequenceId>(1), 2, 4},
        ShortSequence{make_id<ValueSequenceId>(2), 2, 3},
        YieldArity{1, 2},
        YieldArity{2, 1},
        InvalidShape{"a"},
        InvalidShape{"b"},
        SequenceShape{1},
        YieldShape{1},
    };
    for (const GraphError& left : errors) {
        for (const GraphError& right : errors) {
            // Comparing addresses makes "the same entry" the expected answer. On failure,
            // operator<< prints both errors.
            EXPECT_EQ(left == right, &left == &right) << left << " and " << right;
        }
    }
}

TEST(GraphError, EscapesQuotesBackslashesAndControlCharactersOfAMessage) {
    struct Case {
        std::string message;
        std::string quoted;
    };
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(a\b)", R"("a\\b")"},
        {"line\nfeed\rreturn\ttab", R"("line\nfeed\rreturn\ttab")"},
        {std::string("nul\0!", 5), R"("nul\0!")"},
        {"\x1b[0m\x01\x7f", R"("\u{1b}[0m\u{1}\u{7f}")"},
        // U+0085 is a control character; U+00E9 and U+00A0 are not.
        {"\xc2\x85|\xc3\xa9|\xc2\xa0", "\"\\u{85}|\xc3\xa9|\xc2\xa0\""},
        {"it's {fine}", R"("it's {fine}")"},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(GraphError(InvalidShape{c.message})), "InvalidShape(" + c.quoted + ")");
    }
}

}  // namespace
}  // namespace zel_codegen::graph
