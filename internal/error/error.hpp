// Error values shared by every component: a failure is a message, returned
// beside results as std::expected and never thrown across a component boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace internal::error {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Fail builds the unexpected value of a Result from a message.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace internal::error
