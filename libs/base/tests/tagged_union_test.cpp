/*
 * Defines Shape as a TaggedUnion over a variant of two kinds, then checks the kind queries,
 * copying and comparison it provides.
 */
#include "base/tagged_union.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

struct Shape : base::TaggedUnion<Shape> {
    struct Circle {
        int radius = 0;
        friend bool operator==(const Circle&, const Circle&) = default;
    };
    struct Label {
        std::string text;
        friend bool operator==(const Label&, const Label&) = default;
    };
    using Kind = std::variant<Circle, Label>;
    Kind kind;

    // This constructor is constrained to KindOf so that only the variant's own kinds convert.
    // Without the constraint, a non-const Shape lvalue would bind T&& better than the copy
    // constructor and try to build the variant from a Shape.
    template <base::KindOf<Shape> T>
    Shape(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: converts on purpose

    friend bool operator==(const Shape&, const Shape&) = default;
};

static_assert(base::KindOf<Shape::Circle, Shape>);
// Guards the copy in CopiesAndComparesByKind: a Shape reference is not a kind.
static_assert(!base::KindOf<Shape&, Shape>);
static_assert(!base::KindOf<int*, Shape>);

TEST(TaggedUnion, AnswersTheKindItHolds) {
    const Shape circle = Shape::Circle{3};
    EXPECT_TRUE(circle.is<Shape::Circle>());
    EXPECT_FALSE(circle.is<Shape::Label>());
    ASSERT_NE(circle.get_if<Shape::Circle>(), nullptr);
    EXPECT_EQ(circle.get_if<Shape::Circle>()->radius, 3);
    EXPECT_EQ(circle.get_if<Shape::Label>(), nullptr);
}

TEST(TaggedUnion, CopiesAndComparesByKind) {
    Shape label = Shape::Label{"a"};
    Shape copy = label;  // a non-const lvalue copies rather than converting
    EXPECT_EQ(copy, label);
    EXPECT_NE(copy, Shape{Shape::Label{"b"}});
    EXPECT_NE(copy, Shape{Shape::Circle{1}});
}

}  // namespace
