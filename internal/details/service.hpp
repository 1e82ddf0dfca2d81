// The details service: everything done to a card's details (labels,
// assignees, due date, comments, checklist) and to the labels of projects.
// Handlers call one of its functions and answer with what it gives.
//
// Contracts:
//  - Every function first finds where its target lies (Reach: the one
//    lookup of every route, store card::Repository::Locate) and checks that
//    the caller may act there; a target that does not exist, or lies in a
//    project the caller does not see, answers 404 with its kind's text
//    ("issue not found", "label not found", "comment not found", "checklist
//    item not found", "project not found"); a change where the caller may
//    only read answers 403 "forbidden" (visibility/rules.hpp). The caller's
//    role is checked before (the router's gate); a comment is changed or
//    deleted only by its author or an admin (403 "forbidden"), on an open
//    board by anyone.
//  - Then the body's rules (card/rules.hpp: 400 with their texts), then one
//    change in the stores. A label whose name its project has already
//    answers 409.
//  - A change of a card's labels, assignees or due date answers the card as
//    GET /api/issues/{id}?include=card does (into the caller's sink).
// A failure is an access::Refusal: the status to answer and the message;
// 503 "request timed out" when the database did not answer in time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/access/service.hpp"
#include "internal/card/card.hpp"
#include "internal/database/client.hpp"
#include "internal/repository/card/repository.hpp"
#include "internal/repository/checklist/repository.hpp"
#include "internal/repository/comment/repository.hpp"
#include "internal/repository/issue/repository.hpp"
#include "internal/repository/label/repository.hpp"
#include "internal/visibility/rules.hpp"

namespace internal::details {

using access::Outcome;
using access::Refusal;
using account::Principal;
using card::ChecklistItem;
using card::Comment;
using card::Label;

// Who is the caller: who asks (none on an open board) and what it may see
// and edit, project by project (the request's principal and sight).
struct Who {
  std::optional<Principal> principal;
  visibility::Sight sight;
};

struct Stores {
  std::shared_ptr<repository::card::Repository> cards;
  std::shared_ptr<repository::label::Repository> labels;
  std::shared_ptr<repository::comment::Repository> comments;
  std::shared_ptr<repository::checklist::Repository> checklists;
  std::shared_ptr<repository::issue::Repository> issues;
};

class Service {
 public:
  Service(database::Context ctx, Stores stores) : ctx_(ctx), stores_(std::move(stores)) {}

  // The labels of a project ({id} a project's), and one label ({id} a
  // label's; Label gives the count of cards that carry it, Remove the count
  // of labels removed).
  boost::asio::awaitable<Outcome<std::vector<Label>>> Labels(Who who, std::uint64_t project);
  boost::asio::awaitable<Outcome<Label>> CreateLabel(Who who, std::uint64_t project, card::LabelDTO dto);
  boost::asio::awaitable<Outcome<Label>> FindLabel(Who who, std::uint64_t id);
  boost::asio::awaitable<Outcome<Label>> UpdateLabel(Who who, std::uint64_t id, card::LabelDTO dto);
  boost::asio::awaitable<Outcome<std::uint64_t>> RemoveLabel(Who who, std::uint64_t id);

  // A card's labels, assignees and due date ({id} a card's): each answers
  // the card with its details into sink and gives its version.
  boost::asio::awaitable<Outcome<std::string>> SetLabels(Who who, std::uint64_t issue, card::CardLabelsDTO dto,
                                                         repository::issue::IssueSink& sink);
  boost::asio::awaitable<Outcome<std::string>> SetAssignees(Who who, std::uint64_t issue, card::AssigneesDTO dto,
                                                            repository::issue::IssueSink& sink);
  boost::asio::awaitable<Outcome<std::string>> SetDue(Who who, std::uint64_t issue, card::DueDTO dto,
                                                      repository::issue::IssueSink& sink);

  // A card's comments ({id} a card's for the list and a new one, a
  // comment's otherwise).
  boost::asio::awaitable<Outcome<std::vector<Comment>>> Comments(Who who, std::uint64_t issue);
  boost::asio::awaitable<Outcome<Comment>> AddComment(Who who, std::uint64_t issue, card::CommentDTO dto);
  boost::asio::awaitable<Outcome<Comment>> EditComment(Who who, std::uint64_t id, card::CommentDTO dto);
  boost::asio::awaitable<Outcome<std::uint64_t>> RemoveComment(Who who, std::uint64_t id);

  // A card's checklist ({id} a card's for the list, a new item and the
  // order, an item's otherwise); the order answers the whole checklist.
  boost::asio::awaitable<Outcome<std::vector<ChecklistItem>>> Checklist(Who who, std::uint64_t issue);
  boost::asio::awaitable<Outcome<ChecklistItem>> AddItem(Who who, std::uint64_t issue, card::ItemDTO dto);
  boost::asio::awaitable<Outcome<ChecklistItem>> UpdateItem(Who who, std::uint64_t id, card::ItemDTO dto);
  boost::asio::awaitable<Outcome<std::uint64_t>> RemoveItem(Who who, std::uint64_t id);
  boost::asio::awaitable<Outcome<std::vector<ChecklistItem>>> ReorderItems(Who who, std::uint64_t issue,
                                                                           card::ItemPositionsDTO dto);

 private:
  // Need is what a call does at its target.
  enum class Need { kRead, kWrite, kAuthor };
  using Kind = repository::card::Kind;
  using Place = repository::card::Place;

  // Reach finds where the target of kind with the id lies and checks that
  // who may do need there (see the contracts above).
  boost::asio::awaitable<Outcome<Place>> Reach(Who who, Kind kind, std::uint64_t id, Need need);
  // Card answers the card with its details into sink.
  boost::asio::awaitable<Outcome<std::string>> Card(std::uint32_t issue, repository::issue::IssueSink& sink);

  database::Context ctx_;
  Stores stores_;
};

// Failed turns a store's failure into its refusal: 404 for the texts of a
// missing target, 409 for a label's name taken, 503 when timed out, else
// 400.
Refusal Failed(const error::Error& e);

}  // namespace internal::details
