/*
 * Tests TensorShape: how it is built from containers, spans and iterator ranges of any integer
 * type, with each extent range-checked and refused rather than narrowed, and how rank and element
 * counts behave, including overflow. It also covers equality by extents and order, copies that do
 * not share extents, the text forms of shapes, identifiers and optional shapes, and the comparison
 * and ordering rules of OptionalShapeRef and identifiers.
 */
#include "zel_codegen/graph/tensor_shape.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/optional_shape_ref.hpp"

namespace zel_codegen::graph {
namespace {

// 2^32 - 1, the largest extent and the upper bound that refusal messages quote.
constexpr std::uint32_t max_extent = 4294967295;

TEST(TensorShape, IsMadeFromAnySequenceOfExtentsInOrder) {
    const std::vector<std::uint32_t> vector{2, 3, 4};
    const std::array<std::uint32_t, 3> array{2, 3, 4};
    const TensorShape braced{2, 3, 4};
    EXPECT_EQ(TensorShape(vector), braced);
    EXPECT_EQ(TensorShape(array), braced);
    EXPECT_EQ(TensorShape(std::span(vector)), braced);
    EXPECT_EQ(TensorShape(vector.begin(), vector.end()), braced);
    EXPECT_EQ(braced.extents[0], 2u);
    EXPECT_EQ(braced.extents[2], 4u);

    // Integers of any type and signedness, each checked against the range of an extent.
    EXPECT_EQ(TensorShape(std::vector<int>{2, 3, 4}), braced);
    EXPECT_EQ(TensorShape(std::array<std::size_t, 3>{2, 3, 4}), braced);
    // Both ends of the extent range are accepted from a wider signed type.
    EXPECT_EQ(TensorShape(std::vector<std::int64_t>{0, max_extent}), TensorShape({0, max_extent}));
    const std::vector<std::uint16_t> small{2, 3, 4};
    EXPECT_EQ(TensorShape(small.begin(), small.end()), braced);
    // Rejected at compile time, so bits and characters cannot be taken as extents.
    static_assert(!std::is_constructible_v<TensorShape, std::vector<bool>> &&
                  !std::is_constructible_v<TensorShape, std::string>);
}

// Each refusal is a std::out_of_range whose message gives the value as written in its source type,
// its position and the allowed range, e.g. -1 at position 2.
TEST(TensorShape, RefusesExtentsOutsideTheirRangeInsteadOfNarrowing) {
    struct Case {
        std::function<TensorShape()> make;
        std::string message;
    };
    const std::vector<std::int64_t> too_large{1, 2, std::int64_t{max_extent} + 1};
    const Case cases[] = {
        {[] {
             return TensorShape(std::vector<int>{2, 3, -1});
         },
         "TensorShape: extent -1 at position 2 is outside [0, 4294967295]"},
        {[&] { return TensorShape(too_large); },
         "TensorShape: extent 4294967296 at position 2 is outside [0, 4294967295]"},
        {[&] { return TensorShape(too_large.begin(), too_large.end()); },
         "TensorShape: extent 4294967296 at position 2 is outside [0, 4294967295]"},
        {[] { return TensorShape(std::array<std::uint64_t, 1>{18446744073709551615u}); },
         "TensorShape: extent 18446744073709551615 at position 0 is outside [0, 4294967295]"},
        {[] {
             // INT64_MIN is written as -9223372036854775807 - 1 because 9223372036854775808 does
             // not fit in a signed 64-bit literal.
             return TensorShape(std::array<std::int64_t, 2>{-9223372036854775807 - 1, 1});
         },
         "TensorShape: extent -9223372036854775808 at position 0 is outside [0, 4294967295]"},
    };
    // A shape that is built counts as a failure; an exception of any other type leaves the test.
    for (const Case& c : cases) {
        try {
            (void)c.make();
            ADD_FAILURE() << "accepted; expected " << c.message;
        } catch (const std::out_of_range& refusal) {
            EXPECT_EQ(std::string(refusal.what()), c.message);
        }
    }
}

TEST(TensorShape, CountsRankAndElementsExactly) {
    struct Case {
        TensorShape shape;
        std::uint64_t rank;
        std::optional<std::uint64_t> elements;
    };
    // Worked counts: max_extent squared is 2^64 - 2^33 + 1 = 18446744065119617025, and 65535 *
    // 65537 = 2^32 - 1, so the second shape gives the same count; 65536^4 = 2^64 and (2^22)^3 =
    // 2^66 do not fit, so they give nullopt.
    const Case cases[] = {
        {{}, 0, 1},
        {{0, 5}, 2, 0},
        {{2, 3, 4}, 3, 24},
        {{max_extent, max_extent}, 2, 18446744065119617025u},
        {{max_extent, 65535, 65537}, 3, 18446744065119617025u},
        // 2^64 - 1 = (2^32 - 1) * 641 * 6700417 is the largest count; 2^64 does not fit.
        {{max_extent, 641, 6700417}, 3, 18446744073709551615u},
        {{65536, 65536, 65536, 65536}, 4, std::nullopt},
        {{4194304, 4194304, 4194304}, 3, std::nullopt},
        // A zero extent after an overflowing prefix still gives 0.
        {{max_extent, max_extent, max_extent, 0}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_string(c.shape));
        EXPECT_EQ(c.shape.rank(), c.rank);
        EXPECT_EQ(c.shape.checked_elements(), c.elements);
        // checked_elements reports overflow as nullopt, while elements() throws
        // std::overflow_error for the same shapes.
        if (c.elements) {
            EXPECT_EQ(c.shape.elements(), *c.elements);
        } else {
            EXPECT_THROW((void)c.shape.elements(), std::overflow_error);
        }
    }
}

// Length counts as well as values: an empty shape differs from {1} even though both hold one
// element.
TEST(TensorShape, EqualsOnlyTheSameExtentsInTheSameOrder) {
    EXPECT_EQ(TensorShape({2, 3}), TensorShape({2, 3}));
    EXPECT_NE(TensorShape({2, 3}), TensorShape({3, 2}));
    EXPECT_NE(TensorShape({2, 3}), TensorShape({2, 3, 1}));
    EXPECT_NE(TensorShape({}), TensorShape({1}));
}

TEST(TensorShape, CopiesOwnTheirExtents) {
    // A short and a longer shape are both checked, so copying is covered for small and larger
    // extent lists.
    for (TensorShape source : {TensorShape{2, 3}, TensorShape{1, 2, 3, 4, 5, 6, 7, 8}}) {
        const TensorShape original = source;
        TensorShape copy = source;
        // The source is reassigned and then grown, and the copy is changed afterwards, so any
        // storage shared between them would show up in one of the two comparisons.
        source = TensorShape{9};
        source.extents.push_back(10);
        EXPECT_EQ(copy, original);
        copy.extents[0] = 42;
        EXPECT_EQ(source, TensorShape({9, 10}));
    }
}

TEST(TextForm, OfShapesAndIdentifiers) {
    EXPECT_EQ(to_string(TensorShape{2, 3, 4}), "TensorShape([2, 3, 4])");
    EXPECT_EQ(to_string(TensorShape{}), "TensorShape([])");
    EXPECT_EQ(to_string(TensorShape{0, max_extent}), "TensorShape([0, 4294967295])");
    EXPECT_EQ(to_string(detail::make_id<ValueId>(7)), "ValueId(7)");
    EXPECT_EQ(to_string(detail::make_id<ValueSequenceId>(0)), "ValueSequenceId(0)");

    const TensorShape shape{8, 64, 32};
    // std::optional and OptionalShapeRef print the same Some(...) and None forms.
    EXPECT_EQ(to_string(std::optional(shape)), "Some(TensorShape([8, 64, 32]))");
    EXPECT_EQ(to_string(std::optional<TensorShape>()), "None");
    EXPECT_EQ(to_string(OptionalShapeRef(shape)), "Some(TensorShape([8, 64, 32]))");
    EXPECT_EQ(to_string(OptionalShapeRef()), "None");
}

// Equality goes by extents, not by identity: shape and same are separate objects, and a plain
// shape, a std::optional or nullopt can be compared with it directly.
TEST(OptionalShapeRef, ComparesLikeAnOptionalShape) {
    const TensorShape shape{8, 64};
    const TensorShape same{8, 64};
    EXPECT_EQ(OptionalShapeRef(shape), OptionalShapeRef(same));
    EXPECT_EQ(OptionalShapeRef(shape), std::optional(same));
    EXPECT_EQ(OptionalShapeRef(shape), same);
    EXPECT_EQ(OptionalShapeRef(), std::nullopt);
    EXPECT_NE(OptionalShapeRef(), std::optional(same));
    EXPECT_NE(OptionalShapeRef(shape), TensorShape({64, 8}));
    // As with std::optional, value() on an empty reference throws std::bad_optional_access.
    EXPECT_THROW((void)OptionalShapeRef().value(), std::bad_optional_access);
}

// Ids compare by number, so 2 orders before 10. Distinct kinds do not convert into each other, and
// a raw integer cannot build an id, so make_id is the only way to make one in these tests.
TEST(Identifier, OrdersByNumberAndKeepsKindsApart) {
    EXPECT_LT(detail::make_id<ValueId>(2), detail::make_id<ValueId>(10));
    EXPECT_EQ(detail::make_id<ValueId>(4), detail::make_id<ValueId>(4));
    EXPECT_EQ(detail::make_id<ValueId>(4).number(), 4u);
    static_assert(!std::is_convertible_v<ValueId, OperationId>);
    static_assert(!std::is_convertible_v<ValueId, ValueSequenceId>);
    static_assert(!std::is_constructible_v<ValueId, std::uint32_t>);
}

}  // namespace
}  // namespace zel_codegen::graph
