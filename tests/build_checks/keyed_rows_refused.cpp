// Tables that must not compile (ctest -R keyed_rows_refused): a row swapped,
// missing, doubled or beyond the last value, each refused by the check that the
// words' tables (common/words.cpp) use, naming its first wrong row. Each
// `expect:` line below is a row and the value in it that the compiler's error
// must name (must_not_compile.cmake reads them); the table in order must
// compile.
#include "common/keyed_rows.hpp"

#include <string_view>

namespace {

enum class Letter { a, b, c, d, count_ };

struct Row {
    Letter key;
    std::string_view text;
};

constexpr Row kept_in_order[] = {{Letter::a, "a"}, {Letter::b, "b"}, {Letter::c, "c"}, {Letter::d, "d"}};
static_assert(keyed_rows::in_order<kept_in_order, Letter::count_>());

// expect: row 1 holds 2
constexpr Row swapped[] = {{Letter::a, "a"}, {Letter::c, "c"}, {Letter::b, "b"}, {Letter::d, "d"}};
static_assert(keyed_rows::in_order<swapped, Letter::count_>());

// expect: row 3 holds 4
constexpr Row last_missing[] = {{Letter::a, "a"}, {Letter::b, "b"}, {Letter::c, "c"}};
static_assert(keyed_rows::in_order<last_missing, Letter::count_>());

// expect: row 2 holds 1
constexpr Row doubled[] = {{Letter::a, "a"}, {Letter::b, "b"}, {Letter::b, "b"}, {Letter::c, "c"}, {Letter::d, "d"}};
static_assert(keyed_rows::in_order<doubled, Letter::count_>());

// expect: row 4 holds 3
constexpr Row one_too_many[] = {{Letter::a, "a"}, {Letter::b, "b"}, {Letter::c, "c"}, {Letter::d, "d"}, {Letter::d, "d"}};
static_assert(keyed_rows::in_order<one_too_many, Letter::count_>());

}  // namespace
