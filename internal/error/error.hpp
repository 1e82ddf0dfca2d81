// Error values shared by every component: a failure is a message, returned
// beside results as std::expected and never thrown across a component boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace internal::error {

// timed_out marks a failure because a time limit passed before the work
// was done (a statement cancelled by the database, or one that never got a
// connection): what was asked did not happen, and answers say so.
struct Error {
  std::string message;
  bool timed_out = false;
};

template <class T>
using Result = std::expected<T, Error>;

// Fail builds the unexpected value of a Result from a message.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// TimedOut is Fail for a failure marked timed out.
inline std::unexpected<Error> TimedOut(std::string message) {
  return std::unexpected<Error>(Error{std::move(message), true});
}

}  // namespace internal::error
