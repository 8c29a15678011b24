#pragma once
// The error value every layer returns instead of throwing.

#include <expected>
#include <string>
#include <utility>

namespace celdo {

// A failure with a human-readable message; callers decide what to print.
struct Error {
  std::string message;
};

// Shorthand for the result of an operation that may fail.
template <typename T>
using Result = std::expected<T, Error>;

// Builds the unexpected value of a Result from a message.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace celdo
