#include "internal/server/handlers/issue.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "internal/issue/json.hpp"
#include "internal/server/request/body.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;
using database::Context;
using Repo = std::shared_ptr<IssueRepository>;
using request::Request;
using response::ResponseWriter;
using namespace std::placeholders;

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

awaitable<void> RunFindIssues(Context ctx, Repo repo, Request&, ResponseWriter& w) {
  ListBody list;
  auto found = co_await repo->Find(ctx, list);
  if (!found) co_return response::Error(w, found.error(), 400);
  list.body.append("]}");
  response::WriteEncoded(w, 200, list.ok, std::move(list.body));
}

awaitable<void> RunFindIssuesByID(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto found = co_await repo->FindOne(ctx, *id);
  if (!found) co_return response::Error(w, found.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *found);
}

// The new issue is read back to answer with its creation time, status and
// project; when the read-back fails the issue stays stored.
awaitable<void> RunCreateIssues(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  auto dto = co_await request::DecodeBody<issue::CreateIssueDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  const auto id = co_await repo->Create(ctx, std::move(*dto));
  if (!id) co_return response::Error(w, id.error(), 400);
  auto created = co_await repo->FindOne(ctx, *id);
  if (!created) co_return response::Error(w, created.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *created);
}

// Each listed issue is one statement committed on its own, run in order on
// one held connection; there is no transaction around the loop, so a failed
// step keeps the steps before it.
awaitable<void> RunUpdatePositions(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  auto dto = co_await request::DecodeBody<issue::PositionDTO>(r.body);
  if (!dto) co_return response::Error(w, dto.error(), 400);
  std::vector<std::uint32_t> updated;
  updated.reserve(dto->Positions.size());
  if (!dto->Positions.empty()) {
    auto conn = co_await repo->Acquire(ctx);
    if (!conn) co_return response::PlainError(w, conn.error().message, 500);
    for (std::size_t k = 0; k < dto->Positions.size(); ++k) {
      const auto id = co_await repo->UpdatePositions(ctx, **conn, static_cast<std::int64_t>(k),
                                                     dto->StatusId, dto->Positions[k]);
      if (!id) co_return response::PlainError(w, id.error().message, 500);
      updated.push_back(*id);
    }
  }
  response::WriteJSON(w, std::nullopt, 200, updated);
}

awaitable<void> RunDeleteIssues(Context ctx, Repo repo, Request& r, ResponseWriter& w) {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  const auto removed = co_await repo->Remove(ctx, *id);
  if (!removed) co_return response::Error(w, removed.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *removed);
}

}  // namespace

Handler FindIssues(Context ctx, Repo repository) {
  return std::bind(RunFindIssues, ctx, std::move(repository), _1, _2);
}

Handler FindIssuesByID(Context ctx, Repo repository) {
  return std::bind(RunFindIssuesByID, ctx, std::move(repository), _1, _2);
}

Handler CreateIssues(Context ctx, Repo repository) {
  return std::bind(RunCreateIssues, ctx, std::move(repository), _1, _2);
}

Handler UpdatePositions(Context ctx, Repo repository) {
  return std::bind(RunUpdatePositions, ctx, std::move(repository), _1, _2);
}

Handler DeleteIssues(Context ctx, Repo repository) {
  return std::bind(RunDeleteIssues, ctx, std::move(repository), _1, _2);
}

}  // namespace internal::server::handlers
