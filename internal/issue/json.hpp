// JSON forms of issues: written into replies, read from request bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/clock/time.hpp"

#include "internal/issue/issue.hpp"
#include "internal/json/decoder.hpp"

namespace internal::issue {

// AppendJSON appends {"id","name","description","position","created",
// "status_id","project_id","status","project"} in that order, the nested
// status and project in their own forms. False when Created lies outside the
// years 0..9999 (out then holds a partial value).
bool AppendJSON(std::string& out, const Issue& i);

// AppendJSON appends the issues as an array in their order ([] when none).
// False as soon as one issue cannot be written.
bool AppendJSON(std::string& out, const std::vector<Issue>& list);

// IssueView is one issue as read from a row of the joined read, its texts
// pointing into the database result instead of owned copies; it lives only
// while the row does and is used only to write the issue's JSON form, which
// is that of Issue.
struct IssueView {
  struct StatusView {
    std::uint32_t ID = 0;
    std::string_view Name;
    std::optional<std::string_view> Description;
    std::uint32_t Position = 0;
  };
  struct ProjectView {
    std::uint32_t ID = 0;
    std::string_view Name;
    std::optional<std::string_view> Description;
    std::string_view Key;
  };
  std::uint32_t ID = 0;
  std::string_view Name;
  std::optional<std::string_view> Description;
  std::uint32_t Position = 0;
  clock::Time Created;
  std::uint32_t StatusID = 0;
  std::uint32_t ProjectID = 0;
  StatusView Status;
  ProjectView Project;
  // CardView is the card's details, read when asked for (?include=card):
  // the ids as the database lists them (decimal numbers separated by
  // commas, "" for none), the due date and the counts.
  struct CardView {
    std::string_view AssigneeIDs;
    std::string_view LabelIDs;
    std::optional<clock::Time> Due;
    std::uint32_t DueTime = 0;  // 1 when the due date's time of day counts
    std::uint32_t Comments = 0;
    std::uint32_t ChecklistDone = 0;
    std::uint32_t ChecklistTotal = 0;
    std::uint32_t Attachments = 0;
  };
  std::optional<CardView> Card;
};

// AppendJSON appends the issue of the view exactly as for the Issue with the
// same values; with Card, its members follow "project":
//   "assignee_ids":[..],"label_ids":[..],"due":"<RFC 3339, UTC>"|null,
//   "due_time":bool,"comments":N,"checklist":{"done":N,"total":N},
//   "attachments":N
// False when Created lies outside the years 0..9999.
bool AppendJSON(std::string& out, const IssueView& i);

// Bind lists the body keys of dto for the request decoder: "name",
// "description", "status_id", "project_id", "position" for a creation;
// "name", "description", "project_id" for a change (a null member counts as
// absent); "status_id", "positions", "expected" for a new order (a null
// "expected" counts as absent). dto must outlive the decoder.
json::Binding Bind(CreateIssueDTO& dto);
json::Binding Bind(UpdateIssueDTO& dto);
json::Binding Bind(PositionDTO& dto);

}  // namespace internal::issue
