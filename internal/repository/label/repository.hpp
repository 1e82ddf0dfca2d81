// The label store: every statement on the table labels. A project holds at
// most card::kMaxLabels labels, each name once whatever its letter case. It
// holds only the shared database client and caches nothing.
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

namespace internal::repository::label {

using database::Context;
using error::Result;
using Label = ::internal::card::Label;

inline constexpr std::string_view kNameTaken = "name: the project has a label of this name already";
inline constexpr std::string_view kTooMany = "labels: a project holds at most 100 labels";

class Repository {
 public:
  virtual ~Repository() = default;

  // List gives the labels of the project by name (ignoring case), then id.
  virtual boost::asio::awaitable<Result<std::vector<Label>>> List(Context ctx, std::uint32_t project) = 0;
  // Create stores a label of the project; kNameTaken, kTooMany.
  virtual boost::asio::awaitable<Result<Label>> Create(Context ctx, std::uint32_t project, std::string name,
                                                       std::string color) = 0;
  // Find gives the label with the count of cards that carry it; "label not
  // found".
  virtual boost::asio::awaitable<Result<Label>> Find(Context ctx, std::uint32_t id) = 0;
  // Update changes the members dto holds; "label not found", kNameTaken.
  virtual boost::asio::awaitable<Result<Label>> Update(Context ctx, std::uint32_t id,
                                                       ::internal::card::LabelDTO dto) = 0;
  // Remove deletes the label, and with it its place on every card, and
  // returns the count of deleted labels (1); "label not found".
  virtual boost::asio::awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::label
