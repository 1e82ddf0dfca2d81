// Statuses, the columns of the board, and the body that creates one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace internal::status {

struct Status {
  std::uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  std::uint32_t Position = 0;
  bool operator==(const Status&) const = default;
};

struct CreateStatusDTO {
  std::string Name;
  std::string Description;
  bool operator==(const CreateStatusDTO&) const = default;
};

}  // namespace internal::status
