#pragma once
// A fixed table of the names of an enumeration's values: the short name
// the debug renderings use and, where the value is shown to a person or
// written to a log, its display text. A value missing from the table gets
// the table's own fallback.
#include <array>
#include <cstddef>
#include <string_view>

namespace base {

template <typename Key>
struct EnumName {
    Key value;
    std::string_view name;
    std::string_view text = {};
};

template <typename Key, std::size_t N>
class EnumNames {
public:
    constexpr EnumNames(const EnumName<Key> (&rows)[N], std::string_view other_name, std::string_view other_text)
        : other_{Key{}, other_name, other_text} {
        for (std::size_t i = 0; i < N; ++i) rows_[i] = rows[i];
    }

    constexpr std::string_view name(Key value) const { return find(value).name; }
    constexpr std::string_view text(Key value) const { return find(value).text; }

private:
    constexpr const EnumName<Key>& find(Key value) const {
        for (const EnumName<Key>& row : rows_)
            if (row.value == value) return row;
        return other_;
    }

    std::array<EnumName<Key>, N> rows_{};
    EnumName<Key> other_;
};

// The table, its size taken from the rows: enum_names<E>({{E::A, "A", "a"}, ...}, "E", "e").
template <typename Key, std::size_t N>
constexpr EnumNames<Key, N> enum_names(const EnumName<Key> (&rows)[N], std::string_view other_name,
                                       std::string_view other_text = {}) {
    return EnumNames<Key, N>(rows, other_name, other_text);
}

}  // namespace base
