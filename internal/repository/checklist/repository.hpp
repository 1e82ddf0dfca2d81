// The checklist store: every statement on the table checklist_items. Items
// are read in the order of their positions (ties by id); a new one goes
// last. A card holds at most card::kMaxItems items (two made at the very
// same moment may both pass the count). It holds only the shared database
// client and caches nothing; it writes nothing to any output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/card/card.hpp"
#include "internal/database/client.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::checklist {

using database::Context;
using error::Result;
using Item = ::internal::card::ChecklistItem;

inline constexpr std::string_view kTooMany = "checklist: a card holds at most 200 items";

class Repository {
 public:
  virtual ~Repository() = default;

  // List gives the card's items in order ([] for none).
  virtual boost::asio::awaitable<Result<std::vector<Item>>> List(Context ctx, std::uint32_t issue) = 0;
  // Add stores an item after the card's others; kTooMany.
  virtual boost::asio::awaitable<Result<Item>> Add(Context ctx, std::uint32_t issue, std::string text, bool done) = 0;
  // Update changes the members dto holds; "checklist item not found".
  virtual boost::asio::awaitable<Result<Item>> Update(Context ctx, std::uint32_t id, ::internal::card::ItemDTO dto) = 0;
  // Remove deletes the item and returns the count (1); "checklist item not
  // found".
  virtual boost::asio::awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) = 0;
  // Reorder gives the listed items of the card the positions 0, 1, ... in
  // the order listed, and the others the positions after them in their
  // order, in one statement, and gives the items afterwards. Nothing
  // changes on "positions: item N is not an item of the card's checklist"
  // or "positions: item N listed twice", whichever comes first in the list.
  virtual boost::asio::awaitable<Result<std::vector<Item>>> Reorder(Context ctx, std::uint32_t issue,
                                                                    std::vector<std::uint32_t> ids) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::checklist
