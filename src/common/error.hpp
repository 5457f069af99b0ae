#pragma once
// The one error value of the program: the text of the step that failed and,
// where the machine was involved, what kind of failure it was. The kind is
// decided once, where the error code is known; the faces that show a failure
// choose their words by it and show the text only as detail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <version>

// Every kind of failure, each once, in the order of their values: the enum,
// the names and `failure_kinds` below are made from this one list. The add-on's
// words for each (common/words.cpp) are checked against it when the program is
// built, and the pages' list (KINDS, dashboard/shared/machine-away.js) by a
// unit test (tests/unit/failure_kinds_test.cpp).
#define PELORIN_FAILURE_KINDS(KIND)                                                        \
    KIND(other)                                                                            \
    KIND(refused)             /* nothing listens at the machine's address */               \
    KIND(timed_out)           /* no answer within the limit */                             \
    KIND(no_such_host)        /* the machine's name does not resolve */                    \
    KIND(no_route)            /* the network has no way to the machine */                  \
    KIND(connection_broken)   /* the connection ended before the answer was complete */    \
    KIND(bad_answer)          /* an answer came but could not be used */                   \
    KIND(own_address)         /* the machine's address leads back to this add-on */        \
    KIND(unusable_address)    /* the stored address can never be used */                   \
    KIND(settings_unreadable) /* the stored address could not be read */                \
    KIND(too_many_answers)    /* the answers held at once left no room for this one */    \
    KIND(abandoned)           /* the browser left before the machine answered */

enum class FailureKind : std::uint8_t {
#define PELORIN_KIND_VALUE(name) name,
    PELORIN_FAILURE_KINDS(PELORIN_KIND_VALUE)
#undef PELORIN_KIND_VALUE
};

// Each kind with its name ("refused", "timed_out", ...: the names /status and
// the X-Failure-Kind header carry), in the order of their values.
struct FailureKindName {
    FailureKind kind;
    std::string_view name;
};
inline constexpr FailureKindName failure_kinds[] = {
#define PELORIN_KIND_ROW(name) {FailureKind::name, #name},
    PELORIN_FAILURE_KINDS(PELORIN_KIND_ROW)
#undef PELORIN_KIND_ROW
};
inline constexpr std::size_t failure_kind_count = sizeof failure_kinds / sizeof failure_kinds[0];

constexpr std::string_view kind_name(FailureKind kind) noexcept {
    const auto at = static_cast<std::size_t>(kind);
    return at < failure_kind_count ? failure_kinds[at].name : "other";
}

struct Error {
    std::string text;
    FailureKind kind = FailureKind::other;
};

#if defined(__cpp_lib_expected)

#include <expected>

template <class T>
using Result = std::expected<T, Error>;
using Failure = std::unexpected<Error>;

#else

// A library without std::expected: clang 14 with libstdc++ 12 (whose <expected>
// asks for C++20 concepts in full, which clang 14 does not announce), as in the
// fuzzing build. The same shape, reduced to what the program uses.
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

class Failure {
public:
    // Explicit, so an Error becomes a failure only where the code says so.
    explicit Failure(Error error) : error_(std::move(error)) {}
    const Error& error() const& noexcept { return error_; }
    Error& error() & noexcept { return error_; }
    Error&& error() && noexcept { return std::move(error_); }

private:
    Error error_;
};

struct BadResultAccess : std::logic_error {
    explicit BadResultAccess(const Error& error) : std::logic_error("no value: " + error.text) {}
};

// The alternatives are built and read by index, not by type, so even a T that is Error itself
// stays distinct from a failure.
template <class T>
class Result {
public:
    template <class U = T, std::enable_if_t<std::is_default_constructible_v<U>, int> = 0>
    Result() : state_(std::in_place_index<0>) {}
    // Takes anything that converts to T, so a literal can be returned as a Result<std::string>.
    // Results and Failures are excluded, leaving them to the copy, move and failure constructors.
    template <class U = T,
              std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, Result> &&
                                   !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
                                   !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
                                   std::is_convertible_v<U&&, T>,
                               int> = 0>
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(const Failure& failure) : state_(std::in_place_index<1>, failure.error()) {}
    Result(Failure&& failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Unchecked: get_if yields null when an error is held, so test has_value first or use value(),
    // which throws.
    T& operator*() & noexcept { return *std::get_if<0>(&state_); }
    const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
    T&& operator*() && noexcept { return std::move(*std::get_if<0>(&state_)); }
    T* operator->() noexcept { return std::get_if<0>(&state_); }
    const T* operator->() const noexcept { return std::get_if<0>(&state_); }

    T& value() & { check(); return **this; }
    const T& value() const& { check(); return **this; }
    T&& value() && { check(); return std::move(**this); }
    template <class U>
    T value_or(U&& other) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(other)); }

    // Valid only after a failure; with a value held there is no Error to refer to.
    Error& error() & noexcept { return *std::get_if<1>(&state_); }
    const Error& error() const& noexcept { return *std::get_if<1>(&state_); }
    Error&& error() && noexcept { return std::move(*std::get_if<1>(&state_)); }

private:
    void check() const {
        if (!has_value()) throw BadResultAccess(error());
    }
    std::variant<T, Error> state_;
};

// With no value to store, an absent error means success, so a default-constructed Result<void> is
// a success.
template <>
class Result<void> {
public:
    Result() = default;
    Result(const Failure& failure) : error_(failure.error()) {}
    Result(Failure&& failure) : error_(std::move(failure).error()) {}

    bool has_value() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return has_value(); }
    void operator*() const noexcept {}
    void value() const {
        if (error_) throw BadResultAccess(*error_);
    }

    Error& error() & noexcept { return *error_; }
    const Error& error() const& noexcept { return *error_; }
    Error&& error() && noexcept { return std::move(*error_); }

private:
    std::optional<Error> error_;
};

#endif

inline Failure fail(std::string text, FailureKind kind = FailureKind::other) {
    return Failure(Error{std::move(text), kind});
}

// Passes on the error of another result.
inline Failure fail(Error error) {
    // A Failure carries no value type, so the error of a Result<int> can be returned from a
    // function giving Result<void>.
    return Failure(std::move(error));
}
