/*
 * Each method here runs one SQL statement through a helper: List reads all rows, Create, Find and
 * Update take the first row, and Remove deletes by id. A statement that yields no row becomes an
 * error whose text is passed along with it, kTooMany or kLabelNotFound. Create and Update also
 * pass their result through Named, because only they write a name and can meet the unique index.
 */
#include "internal/repository/label/repository.hpp"

#include <utility>

#include "internal/repository/rows.hpp"

namespace internal::repository::label {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kLabelNotFound = "label not found";

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> c) : client(std::move(c)) {}

  awaitable<Result<std::vector<Label>>> List(Context ctx, std::uint32_t project) override;
  awaitable<Result<Label>> Create(Context ctx, std::uint32_t project, std::string name, std::string color) override;
  awaitable<Result<Label>> Find(Context ctx, std::uint32_t id) override;
  awaitable<Result<Label>> Update(Context ctx, std::uint32_t id, ::internal::card::LabelDTO dto) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) override;

 private:
  std::shared_ptr<database::Client> client;
};

// ScanLabel reads id, project_id, name, color.
template <class R>
Result<void> ScanLabel(R& row, Label& l) {
  return row.Scan({&l.ID, &l.ProjectID, &l.Name, &l.Color});
}

// Named turns the unique index's refusal of a name into kNameTaken.
template <class T>
Result<T> Named(Result<T> r) {
  // The quotes belong to the search, so only the exact index name as PostgreSQL prints it matches.
  // Renaming the index in the schema would let the raw database text through; other errors and
  // good results pass unchanged.
  if (!r && r.error().message.find("\"labels_project_name\"") != std::string::npos) {
    return error::Fail(std::string(kNameTaken));
  }
  return r;
}

constexpr std::string_view kList =
    "select id, project_id, name, color from labels where project_id = $1 order by lower(name), id";

awaitable<Result<std::vector<Label>>> repository::List(Context ctx, std::uint32_t project) {
  database::Args args{project};
  co_return co_await ReadListWith<Label>(*client, ctx, kList, std::move(args), ScanLabel<database::Rows>);
}

// kCreate stores the label while the project holds fewer than $4 labels.
constexpr std::string_view kCreate = R"(insert into labels (project_id, name, color)
select $1, $2, $3 where (select count(*) from labels where project_id = $1) < $4
returning id, project_id, name, color)";

awaitable<Result<Label>> repository::Create(Context ctx, std::uint32_t project, std::string name, std::string color) {
  database::Args args{project, name, color, static_cast<std::uint32_t>(::internal::card::kMaxLabels)};
  // No row means the count had reached $4: with a limit of 100, a project with 99 labels gets its
  // row and one with 100 gets kTooMany. That text spells out 100, so it must change together with
  // kMaxLabels.
  auto made = co_await FirstRow<Label>(*client, ctx, kCreate, std::move(args), kTooMany, ScanLabel<database::Rows>);
  co_return Named(std::move(made));
}

constexpr std::string_view kFind =
    "select l.id, l.project_id, l.name, l.color, (select count(*) from card_labels c where c.label_id = l.id)\n"
    "from labels l where l.id = $1";

awaitable<Result<Label>> repository::Find(Context ctx, std::uint32_t id) {
  auto scan = [](database::Rows& row, Label& l) {
    // The optional must hold a value before Scan can write the count into it. Only Find fills
    // Cards; a label on no card gets 0 rather than an absent count.
    std::uint64_t& cards = l.Cards.emplace();
    return row.Scan({&l.ID, &l.ProjectID, &l.Name, &l.Color, &cards});
  };
  database::Args args{id};
  co_return co_await FirstRow<Label>(*client, ctx, kFind, std::move(args), kLabelNotFound, scan);
}

// coalesce keeps the stored value where a parameter is null, so a change of color alone leaves the
// name as it was.
constexpr std::string_view kUpdate =
    "update labels set name = coalesce($2, name), color = coalesce($3, color) where id = $1\n"
    "returning id, project_id, name, color";

awaitable<Result<Label>> repository::Update(Context ctx, std::uint32_t id, ::internal::card::LabelDTO dto) {
  database::Args args{id, OrNull(dto.Name), OrNull(dto.Color)};
  auto changed =
      co_await FirstRow<Label>(*client, ctx, kUpdate, std::move(args), kLabelNotFound, ScanLabel<database::Rows>);
  co_return Named(std::move(changed));
}

constexpr std::string_view kRemove = "delete from labels where id = $1";

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint32_t id) {
  co_return co_await DeleteRow(*client, ctx, kRemove, id, kLabelNotFound);
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace internal::repository::label
