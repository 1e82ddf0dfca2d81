#include "internal/server/handlers/issue.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "internal/issue/json.hpp"
#include "internal/json/decoder.hpp"
#include "internal/server/handlers/version.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

namespace {

// ListBody writes the success envelope of the list as the store reads the
// rows, into one buffer. After an issue that cannot be written it takes the
// rest without writing, so that the store still reads every row.
class ListBody final : public repository::issue::IssueSink {
 public:
  explicit ListBody(const visibility::Sight& sight) : sight_(sight) {
    response::AppendEnvelopeHead(body, 200, std::nullopt);
    body.push_back('[');
  }
  void Expect(std::size_t rows) override { body.reserve(body.size() + 2 + rows * kRowGuess); }
  void Take(const issue::IssueView& i) override {
    if (!ok) return;
    if (!sight_.All() && !sight_.Sees(i.ProjectID)) return;
    if (any) body.push_back(',');
    any = true;
    ok = issue::AppendJSON(body, i);
  }

  static constexpr std::size_t kRowGuess = 448;
  std::string body;
  bool ok = true;
  bool any = false;

 private:
  const visibility::Sight& sight_;
};

// kUnknownProject is the database's refusal of a card in a project that
// does not exist: the answer for one the request does not see.
constexpr std::string_view kUnknownProject =
    "ERROR: insert or update on table \"issues\" violates foreign key constraint \"issues_project_id_fkey\" "
    "(SQLSTATE 23503)";

// Reach is what a card write may do to the cards it names: go on, answer as
// for a missing card (one lies in a project the request does not see), or
// refuse (one lies in a project where it may only read).
enum class Reach { kGo, kMissing, kForbidden };

// ReachOf finds the projects of the cards ids and judges them; without any
// restriction for the request it asks nothing. Cards that do not exist are
// left to the store, which answers them as it always did.
boost::asio::awaitable<error::Result<Reach>> ReachOf(std::shared_ptr<IssueRepository> store, database::Context ctx,
                                                     visibility::Sight sight, std::vector<std::uint32_t> ids) {
  if (sight.All()) co_return Reach::kGo;
  auto placed = co_await store->Projects(ctx, std::move(ids));
  if (!placed) co_return std::unexpected(placed.error());
  Reach reach = Reach::kGo;
  for (const auto& p : *placed) {
    if (!sight.Sees(p.project)) co_return Reach::kMissing;
    if (!sight.Edits(p.project)) reach = Reach::kForbidden;
  }
  co_return reach;
}

// OneCard is the list of the card of a path's id (none beyond the ids of
// cards: the store answers it as missing).
std::vector<std::uint32_t> OneCard(std::uint64_t id) {
  if (id > 0xffffffffull) return {};
  return {static_cast<std::uint32_t>(id)};
}

// IntoProject judges a card's new project as ReachOf does.
Reach IntoProject(const visibility::Sight& sight, std::uint32_t project) {
  if (!sight.Sees(project)) return Reach::kMissing;
  return sight.Edits(project) ? Reach::kGo : Reach::kForbidden;
}

void Forbidden(response::ResponseWriter& w) { response::WriteJSON(w, std::string_view("forbidden"), 403, std::nullopt); }

}  // namespace

boost::asio::awaitable<void> FindIssues::operator()(request::Request& r,
                                                    response::ResponseWriter& w) const {
  ListBody list(r.sight);
  auto found = co_await repository->Find(ctx, list);
  if (!found) co_return response::Error(w, found.error(), 400);
  list.body.append("]}");
  response::WriteEncoded(w, 200, list.ok, std::move(list.body));
}

// The new issue is read back to answer with its creation time, status and
// project; when the read-back fails the issue stays stored.
boost::asio::awaitable<void> CreateIssues::operator()(request::Request& r,
                                                      response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<issue::CreateIssueDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  const Reach into = IntoProject(r.sight, dto->ProjectID);
  if (into == Reach::kMissing) co_return response::Error(w, error::Error{std::string(kUnknownProject)}, 400);
  if (into == Reach::kForbidden) co_return Forbidden(w);
  std::optional<std::uint32_t> by;
  if (r.principal) by = r.principal->account;
  const auto id = co_await repository->Create(ctx, std::move(*dto), by);
  if (!id) co_return response::Error(w, id.error(), 400);
  auto created = co_await repository->FindOne(ctx, *id);
  if (!created) co_return response::Error(w, created.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, created->record);
}

boost::asio::awaitable<void> UpdateIssue::operator()(request::Request& r,
                                                     response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto dto = json::DecodeBody<issue::UpdateIssueDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  if (dto->Empty()) co_return response::Error(w, error::Error{"nothing to update"}, 400);
  const auto reach = co_await ReachOf(repository, ctx, r.sight, OneCard(*id));
  if (!reach) co_return response::Error(w, reach.error(), 400);
  if (*reach == Reach::kMissing) co_return response::Error(w, error::Error{"issue not found"}, 400);
  const Reach into = dto->ProjectID ? IntoProject(r.sight, *dto->ProjectID) : Reach::kGo;
  if (into == Reach::kMissing) co_return response::Error(w, error::Error{std::string(kUnknownProject)}, 400);
  if (*reach == Reach::kForbidden || into == Reach::kForbidden) co_return Forbidden(w);
  const auto edited = co_await repository->Update(ctx, *id, std::move(*dto), IfMatch(r));
  if (!edited) co_return response::Error(w, edited.error(), 400);
  WriteEdited(w, *edited);
}

boost::asio::awaitable<void> UpdatePositions::operator()(request::Request& r,
                                                         response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<issue::PositionDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  if (dto->Positions.size() > kMaxPositions || (dto->Expected && dto->Expected->size() > kMaxPositions)) {
    co_return response::Error(w, error::Error{fmt::format("positions: more than {} issues", kMaxPositions)}, 400);
  }
  const auto reach = co_await ReachOf(repository, ctx, r.sight, dto->Positions);
  if (!reach) co_return response::PlainError(w, reach.error(), 500);
  if (*reach == Reach::kMissing) co_return response::PlainError(w, error::Error{"no rows in result set"}, 500);
  if (*reach == Reach::kForbidden) co_return Forbidden(w);
  const auto reordered = co_await repository->UpdatePositions(ctx, dto->StatusId, std::move(dto->Positions),
                                                              std::move(dto->Expected), r.sight.Hidden());
  if (!reordered) co_return response::PlainError(w, reordered.error(), 500);
  if (!reordered->applied) co_return response::WriteJSON(w, kChanged, 409, reordered->ids);
  response::WriteJSON(w, std::nullopt, 200, reordered->ids);
}

boost::asio::awaitable<void> DeleteIssues::operator()(request::Request& r,
                                                      response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  const auto reach = co_await ReachOf(repository, ctx, r.sight, OneCard(*id));
  if (!reach) co_return response::Error(w, reach.error(), 400);
  if (*reach == Reach::kMissing) co_return response::Error(w, error::Error{"issue not found"}, 400);
  if (*reach == Reach::kForbidden) co_return Forbidden(w);
  const auto removed = co_await repository->Remove(ctx, *id);
  if (!removed) co_return response::Error(w, removed.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *removed);
}

}  // namespace internal::server::handlers
