#pragma once
// A table with one row for each value of an enum, read by the value as an
// index: each row names the value it is for (its `key`), and the build checks
// that row i holds the value numbered i, for every value from 0 to the count,
// so that a row missing, doubled or out of place does not compile:
//
//     static_assert(keyed_rows::in_order<table, Words::count_>());
//
// The compiler's error then names the table and the first wrong row, as
// `keyed_rows::row_holds_its_value<false, row, holds>` with row = the row's
// number (from 0) and holds = the value in it (as a number; the count itself
// where the table has no row there).
#include <cstddef>

namespace keyed_rows {

struct Place {
    bool in_order;
    std::size_t row, holds;
};

// The first row that does not hold the value of its number, if any; a table of
// `values` rows in order has none.
template <class Row, std::size_t rows>
constexpr Place first_out_of_place(const Row (&table)[rows], std::size_t values) noexcept {
    for (std::size_t i = 0; i < rows || i < values; ++i) {
        const std::size_t holds = i < rows ? static_cast<std::size_t>(table[i].key) : values;
        if (holds != i || i >= values) return {false, i, holds};
    }
    return {true, 0, 0};
}

template <bool in_order, std::size_t row, std::size_t holds>
constexpr bool row_holds_its_value() noexcept {
    static_assert(in_order,
                  "a row of this table holds another value than its place says (row: its number, from 0; holds: the "
                  "value in it, the count for none): a row for each value, once, in the order of the enum");
    return in_order;
}

// True, or an error naming the table and its first wrong row.
template <const auto& table, auto count>
constexpr bool in_order() noexcept {
    constexpr Place first = first_out_of_place(table, static_cast<std::size_t>(count));
    return row_holds_its_value<first.in_order, first.row, first.holds>();
}

}  // namespace keyed_rows
