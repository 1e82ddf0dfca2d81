// The handler forms the three resources share. A handler is an aggregate of
// the background context and a store whose call parses the request, calls the
// store under ctx, so that a client that goes away cancels nothing, and
// answers with the JSON envelope. The call is a member coroutine: the
// aggregate must outlive it, which the router's Handler, kept by value in the
// route until the router goes, and the router, kept by every session, see to.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

// kMaxPositions is the longest list of ids a reorder takes; a longer one is
// refused before anything runs.
inline constexpr std::size_t kMaxPositions = 100'000;

// FindAll answers 200 with the store's list ([] when none) without the
// records of projects the request does not see; 400 when the store fails.
template <class Repo>
struct FindAll {
  database::Context ctx;
  std::shared_ptr<Repo> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// FindByID answers 200 with the store's record of the {id} wildcard; 400
// for an id that does not parse, kMissing for a failed lookup, and for a
// record of a project the request does not see just as for a missing one.
template <class Repo, unsigned kMissing>
struct FindByID {
  database::Context ctx;
  std::shared_ptr<Repo> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// RemoveByID removes the record of {id} and answers 200 with the count of
// removed rows; 400 for a bad id or a store failure.
template <class Repo>
struct RemoveByID {
  database::Context ctx;
  std::shared_ptr<Repo> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

}  // namespace internal::server::handlers
