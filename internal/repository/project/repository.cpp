#include "internal/repository/project/repository.hpp"

#include <utility>

#include "internal/repository/rows.hpp"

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

// The operations whose statement arguments point into their parameters are
// coroutines, so that those parameters live until the statement has run; the
// others return the shared form's awaitable directly.

// ScanProject reads the four columns id, name, description, key of a row.
template <class R>
Result<void> ScanProject(R& row, Project& p) {
  return row.Scan({&p.ID, &p.Name, &p.Description, &p.Key});
}

constexpr std::string_view kCreate =
    "insert into projects (name, description, key) values ($1, $2, $3) "
    "returning id, name, description, key";

awaitable<Result<Project>> repository::Create(Context ctx, CreateProjectDTO dto) {
  const std::string key = trimString(dto.Name);
  database::Args args{dto.Name, dto.Description, key};
  co_return co_await ReadRow<Project>(*client, ctx, kCreate, std::move(args), "error ",
                                      ScanProject<database::Row>);
}

constexpr std::string_view kFind = "select id, name, description, key from projects order by id asc";

awaitable<Result<std::vector<Project>>> repository::Find(Context ctx) {
  return ReadList<Project>(*client, ctx, kFind, ScanProject<database::Rows>);
}

// The key is selected too, so a single read answers the stored key.
constexpr std::string_view kFindOne = "select id, name, description, key from projects where id = $1";

awaitable<Result<Project>> repository::FindOne(Context ctx, std::uint64_t id) {
  return ReadRow<Project>(*client, ctx, kFindOne, database::Args{id}, "", ScanProject<database::Row>);
}

constexpr std::string_view kRemove = "delete from projects where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  return DeleteRow(*client, ctx, kRemove, id, "project not found");
}

constexpr std::string_view kUpdate =
    "update projects set name = $1, description = $2 where id = $3 "
    "returning id, name, description, key";

awaitable<Result<Project>> repository::Update(Context ctx, std::uint64_t id, UpdateProjectDTO dto) {
  database::Args args{dto.Name, dto.Description, id};
  co_return co_await ReadRow<Project>(*client, ctx, kUpdate, std::move(args), "error ",
                                      ScanProject<database::Row>);
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::project
