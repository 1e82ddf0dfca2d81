// A card's details beside its own fields: the labels of projects, the
// comments and the checklist of a card, and the request bodies that change
// them, a card's labels, assignees and due date, and a column's limit.
// The limits on sizes below keep any one request, and what a card holds,
// small: a body past them is refused before anything is stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/account/account.hpp"
#include "internal/clock/time.hpp"

namespace internal::card {

// kColors is the palette a label's colour is a key of; the page maps each to
// a theme colour.
inline constexpr std::array<std::string_view, 10> kColors = {"red",  "orange", "yellow", "green", "teal",
                                                             "blue", "purple", "pink",   "brown", "grey"};

inline constexpr std::size_t kMaxLabelName = 50;       // characters
inline constexpr std::size_t kMaxLabels = 100;         // per project
inline constexpr std::size_t kMaxCardLabels = 100;     // ids in one PUT of a card's labels
inline constexpr std::size_t kMaxAssignees = 100;      // ids in one PUT of a card's assignees
inline constexpr std::size_t kMaxCommentBody = 10'000; // characters
inline constexpr std::size_t kMaxComments = 1'000;     // per card
inline constexpr std::size_t kMaxItemText = 500;       // characters
inline constexpr std::size_t kMaxItems = 200;          // checklist items per card
inline constexpr std::uint32_t kMaxLimit = 10'000;     // a column's limit

struct Label {
  std::uint32_t ID = 0;
  std::uint32_t ProjectID = 0;
  std::string Name;
  std::string Color;
  std::optional<std::uint64_t> Cards;  // the cards that carry it, when asked for
};

struct Comment {
  std::uint32_t ID = 0;
  std::uint32_t IssueID = 0;
  std::optional<account::Person> Author;  // none for a comment of an open board
  std::string Body;
  clock::Time Created;
  std::optional<clock::Time> Edited;
};

struct ChecklistItem {
  std::uint32_t ID = 0;
  std::uint32_t IssueID = 0;
  std::uint32_t Position = 0;
  std::string Text;
  bool Done = false;
};

// LabelDTO makes a label (both members needed) or changes the members it
// holds.
struct LabelDTO {
  std::optional<std::string> Name;
  std::optional<std::string> Color;
};

struct CardLabelsDTO {
  std::vector<std::uint32_t> LabelIDs;
};

struct AssigneesDTO {
  std::vector<std::uint32_t> AccountIDs;
};

// DueDTO sets the due date (absent or null: none); Time says whether its
// time of day counts (absent: false).
struct DueDTO {
  std::optional<std::string> Due;
  std::optional<bool> Time;
};

// Due is a checked DueDTO: the instant, and whether its time of day counts.
struct Due {
  std::optional<clock::Time> At;
  bool Time = false;
};

struct CommentDTO {
  std::string Body;
};

// ItemDTO makes a checklist item (Text needed) or changes the members it
// holds.
struct ItemDTO {
  std::optional<std::string> Text;
  std::optional<bool> Done;
};

struct ItemPositionsDTO {
  std::vector<std::uint32_t> Positions;
};

// LimitDTO sets a column's limit (absent or null: none).
struct LimitDTO {
  std::optional<std::uint32_t> Limit;
};

}  // namespace internal::card
