// Statuses, the columns of the board, and the bodies that create, change
// and reorder them.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace internal::status {

struct Status {
  std::uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  std::uint32_t Position = 0;
  bool operator==(const Status&) const = default;
};

// Limited is a status with the most cards it should hold in progress
// (none: no limit; a full column still takes cards).
struct Limited {
  Status status;
  std::optional<std::uint32_t> WipLimit;
  bool operator==(const Limited&) const = default;
};

struct CreateStatusDTO {
  std::string Name;
  std::string Description;
  bool operator==(const CreateStatusDTO&) const = default;
};

// UpdateStatusDTO changes the members it holds and keeps the others; Empty
// when it holds none.
struct UpdateStatusDTO {
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  bool Empty() const { return !Name && !Description; }
  bool operator==(const UpdateStatusDTO&) const = default;
};

// StatusPositionsDTO is the new order of the listed columns: the status at
// index k of Positions takes the k-th of the places they hold.
struct StatusPositionsDTO {
  std::vector<std::uint32_t> Positions;
  bool operator==(const StatusPositionsDTO&) const = default;
};

}  // namespace internal::status
