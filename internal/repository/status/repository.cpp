#include "internal/repository/status/repository.hpp"

#include <utility>

#include "internal/logging/logging.hpp"

namespace internal::repository::status {

namespace {

using boost::asio::awaitable;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<Status>> Create(Context ctx, CreateStatusDTO dto) override;
  awaitable<Result<std::vector<Status>>> Find(Context ctx) override;
  awaitable<Result<Status>> FindOne(Context ctx, std::uint64_t id) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) override;

 private:
  std::shared_ptr<database::Client> client;
};

constexpr std::string_view kCreate =
    "insert into statuses (name, description) values ($1, $2) "
    "returning id, name, description, position";

awaitable<Result<Status>> repository::Create(Context ctx, CreateStatusDTO dto) {
  database::Args args{dto.Name, dto.Description};
  database::Row row = co_await client->QueryRow(ctx, kCreate, std::move(args));
  Status s;
  if (auto r = row.Scan({&s.ID, &s.Name, &s.Description, &s.Position}); !r) {
    logging::PlainOut("error " + r.error().message);
    co_return std::unexpected(r.error());
  }
  co_return s;
}

constexpr std::string_view kFind =
    "select id, name, description, position from statuses order by position asc";

awaitable<Result<std::vector<Status>>> repository::Find(Context ctx) {
  auto rows = co_await client->Query(ctx, kFind, {});
  if (!rows) {
    logging::StdLog({"rows", rows.error().message});
    co_return std::unexpected(rows.error());
  }
  // Each row is read straight into its place in the list.
  std::vector<Status> list;
  list.reserve(rows->SizeHint());
  while (co_await rows->Next()) {
    Status& s = list.emplace_back();
    if (auto r = rows->Scan({&s.ID, &s.Name, &s.Description, &s.Position}); !r) {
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

constexpr std::string_view kFindOne =
    "select id, name, description, position from statuses where id = $1";

awaitable<Result<Status>> repository::FindOne(Context ctx, std::uint64_t id) {
  database::Args args{id};
  database::Row row = co_await client->QueryRow(ctx, kFindOne, std::move(args));
  Status s;
  if (auto r = row.Scan({&s.ID, &s.Name, &s.Description, &s.Position}); !r) {
    logging::PlainOut(r.error().message);
    co_return std::unexpected(r.error());
  }
  co_return s;
}

constexpr std::string_view kRemove = "delete from statuses where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  database::Args args{id};
  auto tag = co_await client->Exec(ctx, kRemove, std::move(args));
  if (!tag) {
    logging::StdLog({"exec error", tag.error().message});
    co_return std::unexpected(tag.error());
  }
  if (tag->RowsAffected() == 0) co_return error::Fail("status not found");
  co_return static_cast<std::uint64_t>(tag->RowsAffected());
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::status
