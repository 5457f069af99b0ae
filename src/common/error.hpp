#pragma once
// The one error value of the program: the text of the step that failed.
#include <expected>
#include <string>
#include <utility>

struct Error {
    std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error{std::move(text)});
}
