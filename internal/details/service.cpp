/*
 * Carries out requests on labels, assignees, due dates, comments and checklists as coroutines over
 * the stores. A request's id goes to Reach, which gives a Place or a refusal; a body is checked
 * next, and then the store is called. Done and Failed turn the store's answer into an outcome, so
 * its errors reach the caller as a status and a message. The calls that set a card's labels,
 * assignees or due date end in Card, which reads the card into the caller's sink. This order
 * refuses a caller without access before the body is looked at.
 */
#include "internal/details/service.hpp"

#include <limits>
#include <utility>

#include "internal/card/rules.hpp"

namespace internal::details {

namespace {

namespace net = boost::asio;
namespace store = repository;

// Done gives a store's result as an outcome.
template <class T>
Outcome<T> Done(error::Result<T>&& r) {
  if (!r) return std::unexpected(Failed(r.error()));
  // A Result of void holds no value to move out, so success is an empty outcome; if constexpr
  // keeps the other branch from being compiled for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    // r has a name and so counts as an lvalue here; without the move the value would be copied, a
    // whole list for calls such as Labels.
    return std::move(*r);
  }
}

// Broken is the 400 refusal of a body that breaks a rule.
std::unexpected<Refusal> Broken(const error::Error& e) { return std::unexpected(Refusal{400, e.message}); }

}  // namespace

Refusal Failed(const error::Error& e) {
  // The refusal starts as 400 with the store's text. The checks below replace only the status, and
  // a later match wins: a timed-out error with the text of a missing target would end as 404, not
  // 503.
  Refusal r{400, e.message, 0, e.timed_out};
  if (e.timed_out) r.status = 503;
  // An Error carries no code, so the whole message is compared with the store's texts; words added
  // around it on the way here would leave the status at 400. A new Kind must join this list to get
  // its 404.
  for (auto kind : {store::card::Kind::kProject, store::card::Kind::kCard, store::card::Kind::kLabel,
                    store::card::Kind::kComment, store::card::Kind::kItem}) {
    if (e.message == store::card::Missing(kind)) r.status = 404;
  }
  if (e.message == store::label::kNameTaken) r.status = 409;
  return r;
}

// Reach is the one place where a route on a card's details or a project's
// labels finds its target and is let in or refused.
net::awaitable<Outcome<Service::Place>> Service::Reach(Who who, Kind kind, std::uint64_t id, Need need) {
  // Ids arrive with 64 bits but the stores take 32: the cast below would cut 4294967296 to 0 and
  // look up another id. Callers that cast the same id after Reach rely on this check too.
  if (id > std::numeric_limits<std::uint32_t>::max()) {
    co_return std::unexpected(Refusal{404, std::string(store::card::Missing(kind))});
  }
  auto place = co_await stores_.cards->Locate(ctx_, kind, static_cast<std::uint32_t>(id));
  if (!place) co_return std::unexpected(Failed(place.error()));
  // The board-wide role was checked by the router's gate; the project says
  // what the caller sees and edits there.
  if (!who.sight.Sees(place->project)) co_return std::unexpected(Refusal{404, std::string(store::card::Missing(kind))});
  // Coming after the sight check, 403 is given only in a project the caller sees. kAuthor is
  // tested here as well, so an author who may not edit the project is refused too.
  if (need != Need::kRead && !who.sight.Edits(place->project)) co_return std::unexpected(Refusal{403, "forbidden"});
  const auto& by = who.principal;
  // Without a principal this check is skipped. With one, an author of 0 matches nobody and only
  // admins pass; for a comment by account 7, account 7 and admins pass and account 8 gets 403.
  if (need == Need::kAuthor && by && by->role != account::Role::kAdmin &&
      (place->author == 0 || place->author != by->account)) {
    co_return std::unexpected(Refusal{403, "forbidden"});
  }
  co_return *place;
}

net::awaitable<Outcome<std::string>> Service::Card(std::uint32_t issue, repository::issue::IssueSink& sink) {
  auto version = co_await stores_.issues->ReadCard(ctx_, issue, sink);
  // An issue that passed Reach can be gone by the time it is read. Failed has no case for this
  // text and would answer 400, so the missing row becomes 404 here.
  if (!version && version.error().message == "no rows in result set") {
    co_return std::unexpected(Refusal{404, std::string(store::card::kIssueNotFound)});
  }
  co_return Done(std::move(version));
}

net::awaitable<Outcome<std::vector<Label>>> Service::Labels(Who who, std::uint64_t project) {
  auto at = co_await Reach(who, Kind::kProject, project, Need::kRead);
  if (!at) co_return std::unexpected(at.error());
  auto done = co_await stores_.labels->List(ctx_, at->project);
  co_return Done(std::move(done));
}

net::awaitable<Outcome<Label>> Service::CreateLabel(Who who, std::uint64_t project, card::LabelDTO dto) {
  auto at = co_await Reach(who, Kind::kProject, project, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  // The flag is true for a new label and false in UpdateLabel. Create dereferences Name and Color,
  // which needs both to be set, so this check must stay ahead of it.
  if (auto ok = card::CheckLabel(dto, true); !ok) co_return Broken(ok.error());
  auto done = co_await stores_.labels->Create(ctx_, at->project, *dto.Name, *dto.Color);
  co_return Done(std::move(done));
}

net::awaitable<Outcome<Label>> Service::FindLabel(Who who, std::uint64_t id) {
  auto at = co_await Reach(who, Kind::kLabel, id, Need::kRead);
  if (!at) co_return std::unexpected(at.error());
  auto done = co_await stores_.labels->Find(ctx_, static_cast<std::uint32_t>(id));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<Label>> Service::UpdateLabel(Who who, std::uint64_t id, card::LabelDTO dto) {
  auto at = co_await Reach(who, Kind::kLabel, id, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckLabel(dto, false); !ok) co_return Broken(ok.error());
  auto done = co_await stores_.labels->Update(ctx_, static_cast<std::uint32_t>(id), std::move(dto));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<std::uint64_t>> Service::RemoveLabel(Who who, std::uint64_t id) {
  auto at = co_await Reach(who, Kind::kLabel, id, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  auto done = co_await stores_.labels->Remove(ctx_, static_cast<std::uint32_t>(id));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<std::string>> Service::SetLabels(Who who, std::uint64_t issue, card::CardLabelsDTO dto,
                                                        repository::issue::IssueSink& sink) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckLabels(dto); !ok) co_return Broken(ok.error());
  auto set = co_await stores_.cards->SetLabels(ctx_, at->issue, std::move(dto.LabelIDs));
  if (!set) co_return std::unexpected(Failed(set.error()));
  // The card is read only after the change has succeeded, so the sink gets the new labels. A
  // refusal from this read does not mean the labels were left as they were.
  co_return co_await Card(at->issue, sink);
}

net::awaitable<Outcome<std::string>> Service::SetAssignees(Who who, std::uint64_t issue, card::AssigneesDTO dto,
                                                           repository::issue::IssueSink& sink) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckAssignees(dto); !ok) co_return Broken(ok.error());
  auto set = co_await stores_.cards->SetAssignees(ctx_, at->issue, std::move(dto.AccountIDs));
  if (!set) co_return std::unexpected(Failed(set.error()));
  co_return co_await Card(at->issue, sink);
}

net::awaitable<Outcome<std::string>> Service::SetDue(Who who, std::uint64_t issue, card::DueDTO dto,
                                                     repository::issue::IssueSink& sink) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  // Unlike the other checks, CheckDue also gives a value: the store receives what it made of the
  // body, not the dto itself.
  auto due = card::CheckDue(dto);
  if (!due) co_return Broken(due.error());
  auto set = co_await stores_.cards->SetDue(ctx_, at->issue, *due);
  if (!set) co_return std::unexpected(Failed(set.error()));
  co_return co_await Card(at->issue, sink);
}

net::awaitable<Outcome<std::vector<Comment>>> Service::Comments(Who who, std::uint64_t issue) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kRead);
  if (!at) co_return std::unexpected(at.error());
  auto done = co_await stores_.comments->List(ctx_, at->issue);
  co_return Done(std::move(done));
}

net::awaitable<Outcome<Comment>> Service::AddComment(Who who, std::uint64_t issue, card::CommentDTO dto) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckComment(dto); !ok) co_return Broken(ok.error());
  // Stays empty when there is no principal, so the store is told that there is no author instead
  // of being given an account number.
  std::optional<std::uint32_t> author;
  if (who.principal) author = who.principal->account;
  auto done = co_await stores_.comments->Add(ctx_, at->issue, author, std::move(dto.Body));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<Comment>> Service::EditComment(Who who, std::uint64_t id, card::CommentDTO dto) {
  auto at = co_await Reach(who, Kind::kComment, id, Need::kAuthor);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckComment(dto); !ok) co_return Broken(ok.error());
  auto done = co_await stores_.comments->Edit(ctx_, static_cast<std::uint32_t>(id), std::move(dto.Body));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<std::uint64_t>> Service::RemoveComment(Who who, std::uint64_t id) {
  auto at = co_await Reach(who, Kind::kComment, id, Need::kAuthor);
  if (!at) co_return std::unexpected(at.error());
  auto done = co_await stores_.comments->Remove(ctx_, static_cast<std::uint32_t>(id));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<std::vector<ChecklistItem>>> Service::Checklist(Who who, std::uint64_t issue) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kRead);
  if (!at) co_return std::unexpected(at.error());
  auto done = co_await stores_.checklists->List(ctx_, at->issue);
  co_return Done(std::move(done));
}

net::awaitable<Outcome<ChecklistItem>> Service::AddItem(Who who, std::uint64_t issue, card::ItemDTO dto) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckItem(dto, true); !ok) co_return Broken(ok.error());
  // A new item whose body leaves Done out starts as not done. UpdateItem sets no such default and
  // hands the dto on as it came.
  const bool finished = dto.Done.value_or(false);
  auto done = co_await stores_.checklists->Add(ctx_, at->issue, std::move(*dto.Text), finished);
  co_return Done(std::move(done));
}

net::awaitable<Outcome<ChecklistItem>> Service::UpdateItem(Who who, std::uint64_t id, card::ItemDTO dto) {
  auto at = co_await Reach(who, Kind::kItem, id, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckItem(dto, false); !ok) co_return Broken(ok.error());
  auto done = co_await stores_.checklists->Update(ctx_, static_cast<std::uint32_t>(id), std::move(dto));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<std::uint64_t>> Service::RemoveItem(Who who, std::uint64_t id) {
  auto at = co_await Reach(who, Kind::kItem, id, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  auto done = co_await stores_.checklists->Remove(ctx_, static_cast<std::uint32_t>(id));
  co_return Done(std::move(done));
}

net::awaitable<Outcome<std::vector<ChecklistItem>>> Service::ReorderItems(Who who, std::uint64_t issue,
                                                                          card::ItemPositionsDTO dto) {
  auto at = co_await Reach(who, Kind::kCard, issue, Need::kWrite);
  if (!at) co_return std::unexpected(at.error());
  if (auto ok = card::CheckItemPositions(dto); !ok) co_return Broken(ok.error());
  // Reach has looked only at the card, not at the items named in the positions, so the card's id
  // goes to the store along with them.
  auto done = co_await stores_.checklists->Reorder(ctx_, at->issue, std::move(dto.Positions));
  co_return Done(std::move(done));
}

}  // namespace internal::details
