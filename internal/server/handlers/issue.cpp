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
  ListBody() {
    response::AppendEnvelopeHead(body, 200, std::nullopt);
    body.push_back('[');
  }
  void Expect(std::size_t rows) override { body.reserve(body.size() + 2 + rows * kRowGuess); }
  void Take(const issue::IssueView& i) override {
    if (!ok) return;
    if (any) body.push_back(',');
    any = true;
    ok = issue::AppendJSON(body, i);
  }

  static constexpr std::size_t kRowGuess = 448;
  std::string body;
  bool ok = true;
  bool any = false;
};

}  // namespace

boost::asio::awaitable<void> FindIssues::operator()(request::Request& r,
                                                    response::ResponseWriter& w) const {
  using repository::issue::Detail;
  ListBody list;
  auto found = co_await repository->Find(ctx, list, request::Includes(r, "card") ? Detail::kCard : Detail::kPlain);
  if (!found) co_return response::Error(w, found.error(), 400);
  list.body.append("]}");
  response::WriteEncoded(w, 200, list.ok, std::move(list.body));
}

boost::asio::awaitable<void> FindIssuesByID::operator()(request::Request& r,
                                                        response::ResponseWriter& w) const {
  if (!request::Includes(r, "card")) {
    const FindByID<IssueRepository, 400> plain{ctx, repository};
    co_await plain(r, w);
    co_return;
  }
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  CardAnswer card;
  auto version = co_await repository->ReadCard(ctx, *id, card);
  if (!version && version.error().message == "no rows in result set") {
    co_return response::Error(w, error::Error{"issue not found"}, 404);
  }
  if (!version) co_return response::Error(w, version.error(), 400);
  card.Send(w, *version);
}

CardAnswer::CardAnswer() { response::AppendEnvelopeHead(body_, 200, std::nullopt); }

void CardAnswer::Take(const issue::IssueView& i) { ok_ = issue::AppendJSON(body_, i); }

void CardAnswer::Send(response::ResponseWriter& w, std::string_view version) {
  body_.push_back('}');
  response::WriteEncoded(w, 200, ok_, std::move(body_));
  if (w.status() == 200) SetETag(w, version);
}

// The new issue is read back to answer with its creation time, status and
// project; when the read-back fails the issue stays stored.
boost::asio::awaitable<void> CreateIssues::operator()(request::Request& r,
                                                      response::ResponseWriter& w) const {
  auto dto = json::DecodeBody<issue::CreateIssueDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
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
  const auto reordered = co_await repository->UpdatePositions(ctx, dto->StatusId, std::move(dto->Positions),
                                                              std::move(dto->Expected));
  if (!reordered) co_return response::PlainError(w, reordered.error(), 500);
  if (!reordered->applied) co_return response::WriteJSON(w, kChanged, 409, reordered->ids);
  response::WriteJSON(w, std::nullopt, 200, reordered->ids);
}

}  // namespace internal::server::handlers
