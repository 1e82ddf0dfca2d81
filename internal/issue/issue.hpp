// Issues, the cards of the board, with their status and project, and the
// bodies that create, change and reorder them.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/clock/time.hpp"
#include "internal/project/project.hpp"
#include "internal/status/status.hpp"

namespace internal::issue {

struct Issue {
  std::uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  std::uint32_t Position = 0;
  clock::Time Created;
  std::uint32_t StatusID = 0;
  std::uint32_t ProjectID = 0;
  status::Status Status;     // copy of the status row StatusID
  project::Project Project;  // copy of the project row ProjectID
  bool operator==(const Issue&) const = default;
};

struct CreateIssueDTO {
  std::string Name;
  std::string Description;
  std::uint32_t StatusID = 0;
  std::uint32_t ProjectID = 0;
  std::optional<std::uint32_t> Position;  // absent: stored as 0
  bool operator==(const CreateIssueDTO&) const = default;
};

// UpdateIssueDTO changes the members it holds and keeps the others; Empty
// when it holds none.
struct UpdateIssueDTO {
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::uint32_t> ProjectID;
  bool Empty() const { return !Name && !Description && !ProjectID; }
  bool operator==(const UpdateIssueDTO&) const = default;
};

// PositionDTO is the new order of one column: the issue at index k of
// Positions gets position k and the status StatusId. Expected, when given,
// is the column's ids in order as the sender last saw it: the order is
// stored only while the column is still so.
struct PositionDTO {
  std::uint32_t StatusId = 0;
  std::vector<std::uint32_t> Positions;
  std::optional<std::vector<std::uint32_t>> Expected;
  bool operator==(const PositionDTO&) const = default;
};

}  // namespace internal::issue
