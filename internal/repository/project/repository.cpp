#include "internal/repository/project/repository.hpp"

#include <utility>

#include "internal/logging/logging.hpp"

namespace internal::repository::project {

namespace {

using boost::asio::awaitable;

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<Project>> Create(Context ctx, CreateProjectDTO dto) override;
  awaitable<Result<std::vector<Project>>> Find(Context ctx) override;
  awaitable<Result<Project>> FindOne(Context ctx, std::uint64_t id) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint64_t id) override;
  awaitable<Result<Project>> Update(Context ctx, std::uint64_t id, UpdateProjectDTO dto) override;

 private:
  std::shared_ptr<database::Client> client;
};

constexpr std::string_view kCreate =
    "insert into projects (name, description, key) values ($1, $2, $3) "
    "returning id, name, description, key";

awaitable<Result<Project>> repository::Create(Context ctx, CreateProjectDTO dto) {
  const std::string key = trimString(dto.Name);
  database::Args args{dto.Name, dto.Description, key};
  database::Row row = co_await client->QueryRow(ctx, kCreate, std::move(args));
  Project p;
  if (auto s = row.Scan({&p.ID, &p.Name, &p.Description, &p.Key}); !s) {
    logging::PlainOut("error " + s.error().message);
    co_return std::unexpected(s.error());
  }
  co_return p;
}

constexpr std::string_view kFind = "select id, name, description, key from projects order by id asc";

awaitable<Result<std::vector<Project>>> repository::Find(Context ctx) {
  auto rows = co_await client->Query(ctx, kFind, {});
  if (!rows) {
    logging::StdLog({"rows", rows.error().message});
    co_return std::unexpected(rows.error());
  }
  // Each row is read straight into its place in the list.
  std::vector<Project> list;
  list.reserve(rows->SizeHint());
  while (co_await rows->Next()) {
    Project& p = list.emplace_back();
    if (auto s = rows->Scan({&p.ID, &p.Name, &p.Description, &p.Key}); !s) {
      logging::StdLog({"scan", s.error().message});
      co_return std::unexpected(s.error());
    }
  }
  if (auto err = rows->Err()) {
    logging::StdLog({"rows err", err->message});
    co_return std::unexpected(*err);
  }
  co_return list;
}

// The key is selected too, so a single read answers the stored key.
constexpr std::string_view kFindOne = "select id, name, description, key from projects where id = $1";

awaitable<Result<Project>> repository::FindOne(Context ctx, std::uint64_t id) {
  database::Args args{id};
  database::Row row = co_await client->QueryRow(ctx, kFindOne, std::move(args));
  Project p;
  if (auto s = row.Scan({&p.ID, &p.Name, &p.Description, &p.Key}); !s) {
    logging::PlainOut(s.error().message);
    co_return std::unexpected(s.error());
  }
  co_return p;
}

constexpr std::string_view kRemove = "delete from projects where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  database::Args args{id};
  auto tag = co_await client->Exec(ctx, kRemove, std::move(args));
  if (!tag) {
    logging::StdLog({"exec error", tag.error().message});
    co_return std::unexpected(tag.error());
  }
  if (tag->RowsAffected() == 0) co_return error::Fail("project not found");
  co_return static_cast<std::uint64_t>(tag->RowsAffected());
}

constexpr std::string_view kUpdate =
    "update projects set name = $1, description = $2 where id = $3 "
    "returning id, name, description, key";

awaitable<Result<Project>> repository::Update(Context ctx, std::uint64_t id, UpdateProjectDTO dto) {
  database::Args args{dto.Name, dto.Description, id};
  database::Row row = co_await client->QueryRow(ctx, kUpdate, std::move(args));
  Project p;
  if (auto s = row.Scan({&p.ID, &p.Name, &p.Description, &p.Key}); !s) {
    logging::PlainOut("error " + s.error().message);
    co_return std::unexpected(s.error());
  }
  co_return p;
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::project
