// The card store: where the target of a route on a card's details lies
// (Locate, the one lookup every such route starts from), and the statements
// that set a card's labels, assignees and due date. It holds only the shared
// database client and caches nothing. Each change runs as one statement
// that locks the card's row, so that changes of one card's details apply
// one after the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/card/card.hpp"
#include "internal/database/client.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::card {

using database::Context;
using error::Result;

inline constexpr std::string_view kIssueNotFound = "issue not found";
inline constexpr std::string_view kProjectNotFound = "project not found";
inline constexpr std::string_view kLabelNotFound = "label not found";
inline constexpr std::string_view kCommentNotFound = "comment not found";
inline constexpr std::string_view kItemNotFound = "checklist item not found";

// Kind is what the id of a route names.
enum class Kind { kProject, kCard, kLabel, kComment, kItem };

// Missing is the text of a target of kind that does not exist.
constexpr std::string_view Missing(Kind kind) {
  switch (kind) {
    case Kind::kProject: return kProjectNotFound;
    case Kind::kCard: return kIssueNotFound;
    case Kind::kLabel: return kLabelNotFound;
    case Kind::kComment: return kCommentNotFound;
    case Kind::kItem: return kItemNotFound;
  }
  return kIssueNotFound;
}

// Place is where a target lies: its card (0 for a project or a label), the
// project of the card or label (the project itself for a project), and the
// author of a comment (0 for none, and for the other kinds).
struct Place {
  std::uint32_t issue = 0;
  std::uint32_t project = 0;
  std::uint32_t author = 0;
};

class Repository {
 public:
  virtual ~Repository() = default;

  // Locate finds the place of the target of kind with the id; the kind's
  // missing text (kIssueNotFound, ...) when there is none.
  virtual boost::asio::awaitable<Result<Place>> Locate(Context ctx, Kind kind, std::uint32_t id) = 0;

  // SetLabels makes the labels of the card exactly the listed ones (repeats
  // count once); "label_ids: label N is not a label of the card's project"
  // for the smallest such id, and kIssueNotFound, both changing nothing.
  virtual boost::asio::awaitable<Result<void>> SetLabels(Context ctx, std::uint32_t issue,
                                                         std::vector<std::uint32_t> ids) = 0;

  // SetAssignees makes the accounts the card is assigned to exactly the
  // listed ones; "account_ids: account N is not an active account" for the
  // smallest id that is neither an active account nor assigned already (a
  // deactivated account may stay), "account_ids: account N cannot see this
  // project" for the smallest id of an active account not assigned already
  // that does not see the card's project (restricted, and the account
  // neither an admin nor a member; one whose membership ended while
  // assigned may stay, as a deactivated one may, and sees the card no more
  // for it), and kIssueNotFound, all changing nothing.
  virtual boost::asio::awaitable<Result<void>> SetAssignees(Context ctx, std::uint32_t issue,
                                                            std::vector<std::uint32_t> ids) = 0;

  // SetDue stores the card's due date (none clears it); kIssueNotFound.
  virtual boost::asio::awaitable<Result<void>> SetDue(Context ctx, std::uint32_t issue,
                                                      ::internal::card::Due due) = 0;
};

// NewRepository returns the card store over client.
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::card
