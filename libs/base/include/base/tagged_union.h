#pragma once
// What every message, event, command and error that is one of several kinds
// shares: the derived type keeps its alternatives in a `std::variant` member
// named `kind`, and this base answers which one it holds.
#include <type_traits>
#include <variant>

namespace base {

template <typename Derived>
class TaggedUnion {
public:
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(self().kind);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&self().kind);
    }
    // For taking the value out.
    template <typename T>
    T* get_if() {
        return std::get_if<T>(&static_cast<Derived&>(*this).kind);
    }

    // The base carries no state: two values compare by their kinds alone.
    friend bool operator==(const TaggedUnion&, const TaggedUnion&) = default;

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// A value that becomes one of `Union`'s kinds, and is not a `Union` itself:
// the constraint of the converting constructor each tagged union declares.
template <typename T, typename Union>
concept KindOf =
    !std::is_same_v<std::remove_cvref_t<T>, Union> && std::is_constructible_v<typename Union::Kind, T&&>;

}  // namespace base
