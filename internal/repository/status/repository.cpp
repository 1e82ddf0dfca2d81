#include "internal/repository/status/repository.hpp"

#include <utility>

#include "internal/repository/rows.hpp"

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

// Create is a coroutine, so that dto, which its statement arguments point
// into, lives until the statement has run; the others return the shared
// form's awaitable directly.

// ScanStatus reads the four columns id, name, description, position of a row.
template <class R>
Result<void> ScanStatus(R& row, Status& s) {
  return row.Scan({&s.ID, &s.Name, &s.Description, &s.Position});
}

constexpr std::string_view kCreate =
    "insert into statuses (name, description) values ($1, $2) "
    "returning id, name, description, position";

awaitable<Result<Status>> repository::Create(Context ctx, CreateStatusDTO dto) {
  database::Args args{dto.Name, dto.Description};
  co_return co_await ReadRow<Status>(*client, ctx, kCreate, std::move(args), "error ",
                                     ScanStatus<database::Row>);
}

constexpr std::string_view kFind =
    "select id, name, description, position from statuses order by position asc";

awaitable<Result<std::vector<Status>>> repository::Find(Context ctx) {
  return ReadList<Status>(*client, ctx, kFind, ScanStatus<database::Rows>);
}

constexpr std::string_view kFindOne =
    "select id, name, description, position from statuses where id = $1";

awaitable<Result<Status>> repository::FindOne(Context ctx, std::uint64_t id) {
  return ReadRow<Status>(*client, ctx, kFindOne, database::Args{id}, "", ScanStatus<database::Row>);
}

constexpr std::string_view kRemove = "delete from statuses where id=$1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint64_t id) {
  return DeleteRow(*client, ctx, kRemove, id, "status not found");
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::status
