#include "internal/repository/issue/repository.hpp"

#include <utility>

#include "internal/logging/logging.hpp"

namespace internal::repository::issue {

namespace {

using boost::asio::awaitable;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<std::uint64_t>> Create(Context ctx, CreateIssueDTO dto) override;
  awaitable<Result<std::vector<Issue>>> Find(Context ctx) override;
  awaitable<Result<void>> Find(Context ctx, IssueSink& sink) override;
  awaitable<Result<Issue>> FindOne(Context ctx, std::uint64_t id) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) override;
  awaitable<Result<std::uint32_t>> UpdatePositions(Context ctx, std::int64_t position,
                                                   std::uint32_t statusId,
                                                   std::uint32_t id) override;
  awaitable<Result<std::uint32_t>> UpdatePositions(Context ctx, database::Querier& on,
                                                   std::int64_t position, std::uint32_t statusId,
                                                   std::uint32_t id) override;
  awaitable<Result<std::unique_ptr<database::Conn>>> Acquire(Context ctx) override;

 private:
  std::shared_ptr<database::Client> client;
};

// ScanIssue reads one row of the joined read, column by position: the
// issue's own seven (its project id before its status id), then the
// project's four and the status's four.
template <class R, class I>
Result<void> ScanIssue(R& row, I& i) {
  return row.Scan({&i.ID, &i.Name, &i.Description, &i.Position, &i.Created, &i.ProjectID,
                   &i.StatusID, &i.Project.ID, &i.Project.Name, &i.Project.Description,
                   &i.Project.Key, &i.Status.ID, &i.Status.Name, &i.Status.Description,
                   &i.Status.Position});
}

constexpr std::string_view kCreate =
    "insert into issues (name, description, project_id, status_id, position)\n"
    "values ($1, $2, $3, $4, $5)\n"
    "returning id";

awaitable<Result<std::uint64_t>> repository::Create(Context ctx, CreateIssueDTO dto) {
  const std::uint32_t position = dto.Position.value_or(0);
  database::Args args{dto.Name, dto.Description, dto.ProjectID, dto.StatusID, position};
  database::Row row = co_await client->QueryRow(ctx, kCreate, std::move(args));
  std::uint64_t id = 0;
  if (auto r = row.Scan({&id}); !r) {
    logging::PlainOut("error " + r.error().message);
    co_return std::unexpected(r.error());
  }
  co_return id;
}

// The joined read of both Find and FindOne, which differ only in their last
// clause: fifteen items read by position, the project id before the status id.
constexpr std::string_view kJoinedSelect = R"(select
  i."id",
  i."name",
  i."description",
  i."position",
  i."created",
  i."project_id",
  i."status_id",
  p."id" as project_id,
  p."name" as project_name,
  p."description" as project_description,
  p."key" as project_key,
  s."id" as status_id,
  s."name" as status_name,
  s."description" as status_description,
  s."position" as position
from issues i
  join projects p on p.id = project_id
  join statuses s on s.id = status_id
)";

const std::string kFind = std::string(kJoinedSelect) + "order by i.id asc";

awaitable<Result<std::vector<Issue>>> repository::Find(Context ctx) {
  auto rows = co_await client->Query(ctx, kFind, {});
  if (!rows) {
    logging::StdLog({"rows", rows.error().message});
    co_return std::unexpected(rows.error());
  }
  // Each row is read straight into its place in the list.
  std::vector<Issue> list;
  list.reserve(rows->SizeHint());
  while (co_await rows->Next()) {
    Issue& i = list.emplace_back();
    if (auto r = ScanIssue(*rows, i); !r) {
      logging::StdLog({"scan", r.error().message});
      co_return std::unexpected(r.error());
    }
  }
  if (auto err = rows->Err()) {
    logging::StdLog({"rows err", err->message});
    co_return std::unexpected(*err);
  }
  co_return list;
}

awaitable<Result<void>> repository::Find(Context ctx, IssueSink& sink) {
  auto rows = co_await client->Query(ctx, kFind, {});
  if (!rows) {
    logging::StdLog({"rows", rows.error().message});
    co_return std::unexpected(rows.error());
  }
  IssueView i;
  bool first = true;
  while (co_await rows->Next()) {
    if (first) {
      sink.Expect(rows->SizeHint());
      first = false;
    }
    if (auto r = ScanIssue(*rows, i); !r) {
      logging::StdLog({"scan", r.error().message});
      co_return std::unexpected(r.error());
    }
    sink.Take(i);
  }
  if (auto err = rows->Err()) {
    logging::StdLog({"rows err", err->message});
    co_return std::unexpected(*err);
  }
  co_return error::Result<void>{};
}

const std::string kFindOne = std::string(kJoinedSelect) + R"(where i."id" = $1)";

awaitable<Result<Issue>> repository::FindOne(Context ctx, std::uint64_t id) {
  database::Args args{id};
  database::Row row = co_await client->QueryRow(ctx, kFindOne, std::move(args));
  Issue i;
  if (auto r = ScanIssue(row, i); !r) {
    logging::PlainOut(r.error().message);
    co_return std::unexpected(r.error());
  }
  co_return i;
}

constexpr std::string_view kRemove = "delete from issues where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  database::Args args{id};
  auto tag = co_await client->Exec(ctx, kRemove, std::move(args));
  if (!tag) {
    logging::StdLog({"exec error", tag.error().message});
    co_return std::unexpected(tag.error());
  }
  if (tag->RowsAffected() == 0) co_return error::Fail("issue not found");
  co_return static_cast<std::uint64_t>(tag->RowsAffected());
}

constexpr std::string_view kUpdatePositions =
    R"(update issues set "position" = $1, "status_id"=$2 where "id"=$3 returning id)";

awaitable<Result<std::uint32_t>> repository::UpdatePositions(Context ctx, std::int64_t position,
                                                             std::uint32_t statusId,
                                                             std::uint32_t id) {
  co_return co_await UpdatePositions(ctx, *client, position, statusId, id);
}

awaitable<Result<std::uint32_t>> repository::UpdatePositions(Context ctx, database::Querier& on,
                                                             std::int64_t position,
                                                             std::uint32_t statusId,
                                                             std::uint32_t id) {
  database::Args args{position, statusId, id};
  database::Row row = co_await on.QueryRow(ctx, kUpdatePositions, std::move(args));
  std::uint32_t updated = 0;
  if (auto r = row.Scan({&updated}); !r) {
    logging::PlainOut("error " + r.error().message);
    co_return std::unexpected(r.error());
  }
  co_return updated;
}

awaitable<Result<std::unique_ptr<database::Conn>>> repository::Acquire(Context ctx) {
  auto conn = co_await client->Acquire(ctx);
  if (!conn) logging::PlainOut("error " + conn.error().message);
  co_return conn;
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::issue
