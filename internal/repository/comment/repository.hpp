// The comment store: every statement on the table comments. Comments are
// read with their author's name, oldest first. A card holds at most
// card::kMaxComments comments (two made at the very same moment may both
// pass the count). It holds only the shared database client and caches
// nothing; it writes nothing to any output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/card/card.hpp"
#include "internal/database/client.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::comment {

using database::Context;
using error::Result;
using Comment = ::internal::card::Comment;

inline constexpr std::string_view kTooMany = "comments: a card holds at most 1000 comments";

class Repository {
 public:
  virtual ~Repository() = default;

  // List gives the comments of the card, oldest first ([] for none).
  virtual boost::asio::awaitable<Result<std::vector<Comment>>> List(Context ctx, std::uint32_t issue) = 0;
  // Add stores a comment of the card by the author (none on an open board);
  // kTooMany, "issue not found".
  virtual boost::asio::awaitable<Result<Comment>> Add(Context ctx, std::uint32_t issue,
                                                      std::optional<std::uint32_t> author, std::string body) = 0;
  // Edit replaces the body and marks the comment edited now; "comment not
  // found".
  virtual boost::asio::awaitable<Result<Comment>> Edit(Context ctx, std::uint32_t id, std::string body) = 0;
  // Remove deletes the comment and returns the count (1); "comment not
  // found".
  virtual boost::asio::awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::comment
