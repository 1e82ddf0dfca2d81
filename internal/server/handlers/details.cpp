/*
 * Serves the routes for labels, assignees, due dates, comments and checklists. Each handler takes
 * the same path: Id parses the wildcard, Body decodes the JSON where the route has one, one
 * service function is awaited, and Answer or AnswerCard writes the reply. Id and Body write the
 * 400 themselves, so an empty optional means that the request has been answered and the handler
 * must stop. The handlers make no access checks of their own: Caller hands the principal and the
 * sight to the service, whose refusals are passed on.
 */
#include "internal/server/handlers/details.hpp"

#include <optional>
#include <utility>

#include "internal/card/json.hpp"
#include "internal/json/decoder.hpp"
#include "internal/server/handlers/issue.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;
using details::Outcome;

// Keeps the service's status and its timed_out flag, so a timeout reaches response::Error as one.
void Refuse(response::ResponseWriter& w, const access::Refusal& r) {
  response::Error(w, error::Error{r.message, r.timed_out}, r.status);
}

// Answer replies with what the service gave, or its refusal.
template <class T>
void Answer(response::ResponseWriter& w, const Outcome<T>& done) {
  // The check must come first, since *done may be read only when the outcome holds a value.
  if (!done) return Refuse(w, done.error());
  response::WriteJSON(w, std::nullopt, 200, *done);
}

// Caller is who the request acts as and what it sees.
details::Who Caller(const request::Request& r) { return details::Who{r.principal, r.sight}; }

// Id is the {id} wildcard; none after answering 400 when it does not parse.
std::optional<std::uint64_t> Id(const request::Request& r, response::ResponseWriter& w) {
  auto id = request::Param(r, "id");
  if (!id) {
    response::Error(w, id.error(), 400);
    // The reply is already written here; a caller that went on would write a second one.
    return std::nullopt;
  }
  return *id;
}

// Body decodes the request body; none after answering 400 with the
// decoder's text.
template <class DTO>
std::optional<DTO> Body(const request::Request& r, response::ResponseWriter& w) {
  auto dto = json::DecodeBody<DTO>(r.body);
  if (!dto) {
    response::Error(w, dto.error(), 400);
    return std::nullopt;
  }
  // Moves the decoded value out of the local result, so its strings and lists are not copied.
  return std::move(*dto);
}

// AnswerCard replies with the card the service wrote into card, or its
// refusal.
void AnswerCard(response::ResponseWriter& w, CardAnswer& card, const Outcome<std::string>& version) {
  // On a refusal the card is left unsent, whatever the service has put into it; the version is
  // read only after this check.
  if (!version) return Refuse(w, version.error());
  card.Send(w, *version);
}

}  // namespace

// The {id} is the project's here, not a label's.
awaitable<void> ProjectLabels::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  const auto done = co_await service->Labels(Caller(r), *id);
  Answer(w, done);
}

// The id is parsed before the body, so a request wrong in both is answered for its id alone. The
// {id} names the project that gets the label.
awaitable<void> CreateLabel::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::LabelDTO>(r, w);
  if (!dto) co_return;
  const auto done = co_await service->CreateLabel(Caller(r), *id, std::move(*dto));
  Answer(w, done);
}

// From here to DeleteLabel the {id} is the label's own, and no project is named in the path.
awaitable<void> FindLabel::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  const auto done = co_await service->FindLabel(Caller(r), *id);
  Answer(w, done);
}

// Takes the same LabelDTO as CreateLabel; the label to change comes from the path.
awaitable<void> UpdateLabel::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::LabelDTO>(r, w);
  if (!dto) co_return;
  const auto done = co_await service->UpdateLabel(Caller(r), *id, std::move(*dto));
  Answer(w, done);
}

// Answers 200 with what RemoveLabel gives, not with an empty reply.
awaitable<void> DeleteLabel::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  const auto done = co_await service->RemoveLabel(Caller(r), *id);
  Answer(w, done);
}

awaitable<void> SetCardLabels::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::CardLabelsDTO>(r, w);
  if (!dto) co_return;
  // Made before the call because the service fills it while it runs; the outcome itself brings
  // only the version. It lives in this coroutine's frame, so it is still there when AnswerCard
  // sends it.
  CardAnswer card(r.sight);
  const auto version = co_await service->SetLabels(Caller(r), *id, std::move(*dto), card);
  AnswerCard(w, card, version);
}

// Works as SetCardLabels does: the reply is the card, sent with the version that the service
// returned.
awaitable<void> SetAssignees::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::AssigneesDTO>(r, w);
  if (!dto) co_return;
  CardAnswer card(r.sight);
  const auto version = co_await service->SetAssignees(Caller(r), *id, std::move(*dto), card);
  AnswerCard(w, card, version);
}

// The third of the handlers that answer with the card; the others send the service's result
// through Answer.
awaitable<void> SetDue::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::DueDTO>(r, w);
  if (!dto) co_return;
  CardAnswer card(r.sight);
  const auto version = co_await service->SetDue(Caller(r), *id, std::move(*dto), card);
  AnswerCard(w, card, version);
}

// The {id} is the card's, and the same holds for AddComment.
awaitable<void> CardComments::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  const auto done = co_await service->Comments(Caller(r), *id);
  Answer(w, done);
}

// The comment's text comes from the body, while the acting account comes from Caller's principal.
awaitable<void> AddComment::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::CommentDTO>(r, w);
  if (!dto) co_return;
  const auto done = co_await service->AddComment(Caller(r), *id, std::move(*dto));
  Answer(w, done);
}

// The {id} is now the comment's; the service also gets the caller, so it can judge who may edit.
awaitable<void> EditComment::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::CommentDTO>(r, w);
  if (!dto) co_return;
  const auto done = co_await service->EditComment(Caller(r), *id, std::move(*dto));
  Answer(w, done);
}

// No body is decoded, so a bad id is the only 400 that arises in the handler itself.
awaitable<void> DeleteComment::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  const auto done = co_await service->RemoveComment(Caller(r), *id);
  Answer(w, done);
}

// The {id} is the card's here and in AddChecklistItem.
awaitable<void> CardChecklist::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  const auto done = co_await service->Checklist(Caller(r), *id);
  Answer(w, done);
}

awaitable<void> AddChecklistItem::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::ItemDTO>(r, w);
  if (!dto) co_return;
  const auto done = co_await service->AddItem(Caller(r), *id, std::move(*dto));
  Answer(w, done);
}

// The {id} is the checklist item's, with the same ItemDTO as for adding one.
awaitable<void> UpdateChecklistItem::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::ItemDTO>(r, w);
  if (!dto) co_return;
  const auto done = co_await service->UpdateItem(Caller(r), *id, std::move(*dto));
  Answer(w, done);
}

awaitable<void> DeleteChecklistItem::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  const auto done = co_await service->RemoveItem(Caller(r), *id);
  Answer(w, done);
}

// The {id} is the card's again, unlike in the two handlers above; the positions of its items come
// in the body and go to the service in one call.
awaitable<void> ReorderChecklist::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = Id(r, w);
  if (!id) co_return;
  auto dto = Body<card::ItemPositionsDTO>(r, w);
  if (!dto) co_return;
  const auto done = co_await service->ReorderItems(Caller(r), *id, std::move(*dto));
  Answer(w, done);
}

}  // namespace internal::server::handlers
