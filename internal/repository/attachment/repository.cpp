/*
 * Keeps a row for each attachment in the attachments table and leaves the bytes to a ContentStore.
 * CardProject, List, Find and Remove each run one statement through the shared client. Store works
 * on a connection of its own and has a fixed order: Begin inserts the row whose id the content
 * writer needs, Copy streams the body and counts it, Finish closes the content, and End records
 * the size and commits. A step that fails returns early, before the commit, so the row never
 * becomes complete.
 */
#include "internal/repository/attachment/repository.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/database/dedicated.hpp"
#include "internal/repository/rows.hpp"

namespace internal::repository::attachment {

namespace {

using boost::asio::awaitable;
using ::internal::attachment::ContentStore;
using ::internal::attachment::kChunk;
using ::internal::attachment::Source;

// The columns every read gives, in the order Scan takes them; an unknown
// uploader reads as 0.
#define ATTACHMENT_COLUMNS "id, issue_id, name, content_type, size, created, coalesce(uploaded_by, 0)"

// The query turns a null uploader into 0, which is read into a local and not stored: 7 sets
// UploadedBy to 7, while 0 leaves the field as it was constructed.
Result<void> Scan(database::Rows& rows, Attachment& a) {
  std::uint32_t by = 0;
  auto r = rows.Scan({&a.ID, &a.IssueID, &a.Name, &a.ContentType, &a.Size, &a.Created, &by});
  if (by != 0) a.UploadedBy = by;
  return r;
}

constexpr std::string_view kCardProject = "select project_id from issues where id = $1";
constexpr std::string_view kList =
    "select " ATTACHMENT_COLUMNS " from attachments where issue_id = $1 and complete order by id";
constexpr std::string_view kFind = "select " ATTACHMENT_COLUMNS " from attachments where id = $1 and complete";
constexpr std::string_view kRemove = "delete from attachments where id = $1 and complete";

// The upload's transaction.
constexpr std::string_view kBegin = "BEGIN";
// The third argument, true, keeps the setting to the current transaction, so it has to run after
// kBegin. SET itself takes no parameters, hence set_config.
constexpr std::string_view kStatementTimeout = "select set_config('statement_timeout', $1, true)";
// The size is 0 for now, since it is known only when the body has been read to its end; kComplete
// puts in the real one.
constexpr std::string_view kInsert =
    "insert into attachments (issue_id, name, content_type, size, uploaded_by) values ($1, $2, $3, 0, $4) "
    "returning id";
constexpr std::string_view kComplete =
    "update attachments set size = $2, complete = true where id = $1 returning " ATTACHMENT_COLUMNS;
constexpr std::string_view kCommit = "COMMIT";

// kForeignKey is the SQLSTATE of a row that names a card that is not there.
constexpr std::string_view kForeignKey = "(SQLSTATE 23503)";

// Copy writes the bytes of body to writer in pieces of kChunk (the last
// may be shorter), each as soon as it is whole, and gives their count.
awaitable<Result<std::uint64_t>> Copy(Source& body, ::internal::attachment::ContentWriter& writer) {
  // Holds bytes read but not yet written, carried over from one read to the next.
  std::string pending;
  pending.reserve(kChunk * 2);
  std::uint64_t size = 0;
  for (bool more = true; more;) {
    // Fewer than kChunk bytes are pending here, as the inner loop has written each whole piece, so
    // the subtraction cannot wrap and asks for at least one byte.
    auto read = co_await body.Read(pending, kChunk - pending.size());
    if (!read) co_return std::unexpected(read.error());
    more = *read;
    std::size_t at = 0;
    // Whole pieces go out at once, a short one only after the last read. If kChunk were 10 and 25
    // bytes were pending, two pieces of 10 would be written and 5 kept while more is true; at the
    // end the 5 follow. An empty body writes nothing and gives 0.
    while (pending.size() - at >= kChunk || (!more && at < pending.size())) {
      const std::string_view piece = std::string_view(pending).substr(at, kChunk);
      if (auto w = co_await writer.Write(piece); !w) co_return std::unexpected(w.error());
      at += piece.size();
      size += piece.size();
    }
    // Erased only after the writes, because each piece is a view into pending and would dangle if
    // the string changed earlier.
    pending.erase(0, at);
  }
  co_return size;
}

// Begin opens the upload's transaction on tx, each statement bounded by
// timeout (none when zero), and inserts the attachment's row, not yet
// complete; it gives the row's id, or kNoIssue.
awaitable<Result<std::uint32_t>> Begin(database::Dedicated& tx, std::chrono::milliseconds timeout,
                                       const NewAttachment& file) {
  if (auto begun = co_await tx.Exec(kBegin); !begun) co_return std::unexpected(begun.error());
  // A timeout of 1500 is sent as "1500ms"; at zero the connection's own setting stays in force.
  if (timeout.count() > 0) {
    const std::string ms = fmt::format("{}ms", timeout.count());
    database::Args args{ms};
    if (auto set = co_await tx.Exec(kStatementTimeout, std::move(args)); !set) co_return std::unexpected(set.error());
  }
  database::Args row{file.IssueID, file.Name, file.ContentType, OrNull(file.UploadedBy)};
  auto inserted = co_await tx.Query(kInsert, std::move(row));
  if (!inserted) {
    // The test is on the end of the error text, so it holds only while the database layer closes
    // its messages with the SQLSTATE in this form.
    if (inserted.error().message.ends_with(kForeignKey)) co_return error::Fail(std::string(kNoIssue));
    co_return std::unexpected(inserted.error());
  }
  std::uint32_t id = 0;
  if (!inserted->Next()) co_return error::Fail("no rows in result set");
  if (auto r = inserted->Scan({&id}); !r) co_return std::unexpected(r.error());
  co_return id;
}

// End marks the attachment complete with its size and commits, giving the
// attachment as stored.
awaitable<Result<Attachment>> End(database::Dedicated& tx, std::uint32_t id, std::uint64_t size) {
  // The arguments follow the numbers in kComplete, id as $1 and size as $2, not the order in which
  // the statement mentions them.
  database::Args complete{id, size};
  auto stored = co_await tx.Query(kComplete, std::move(complete));
  if (!stored) co_return std::unexpected(stored.error());
  Attachment a;
  if (!stored->Next()) co_return error::Fail("no rows in result set");
  if (auto r = Scan(*stored, a); !r) co_return std::unexpected(r.error());
  // The commit comes after the row has been read, so a row that cannot be scanned is not
  // committed, and the caller gets the attachment only once it is durable.
  if (auto committed = co_await tx.Exec(kCommit); !committed) co_return std::unexpected(committed.error());
  co_return a;
}

class repository final : public Repository {
 public:
  repository(std::shared_ptr<database::Client> db, database::ConnParams params, std::chrono::milliseconds timeout,
             std::shared_ptr<ContentStore> content)
      : db_(std::move(db)), params_(std::move(params)), timeout_(timeout), content_(std::move(content)) {}

  awaitable<Result<std::uint32_t>> CardProject(Context ctx, std::uint32_t issue) override;
  awaitable<Result<std::vector<Attachment>>> List(Context ctx, std::uint32_t issue) override;
  awaitable<Result<Attachment>> Find(Context ctx, std::uint32_t id) override;
  awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) override;
  awaitable<Result<Attachment>> Store(Context ctx, NewAttachment file, Source& body) override;
  // The coroutine keeps only a reference to a, which must outlive the await.
  awaitable<Result<std::unique_ptr<::internal::attachment::ContentReader>>> Content(const Attachment& a) override {
    co_return co_await content_->Reader(a);
  }

 private:
  std::shared_ptr<database::Client> db_;
  database::ConnParams params_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<ContentStore> content_;
};

awaitable<Result<std::uint32_t>> repository::CardProject(Context ctx, std::uint32_t issue) {
  database::Args args{issue};
  database::Row row = co_await db_->QueryRow(ctx, kCardProject, std::move(args));
  std::uint32_t project = 0;
  if (auto r = row.Scan({&project}); !r) {
    // A missing card shows up as this exact error text from Scan; if the wording changed, callers
    // would get the raw error in place of kNoIssue.
    if (r.error().message == "no rows in result set") co_return error::Fail(std::string(kNoIssue));
    co_return std::unexpected(r.error());
  }
  co_return project;
}

awaitable<Result<std::vector<Attachment>>> repository::List(Context ctx, std::uint32_t issue) {
  database::Args args{issue};
  auto rows = co_await db_->Query(ctx, kList, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  std::vector<Attachment> list;
  list.reserve(rows->SizeHint());
  while (rows->Next()) {
    // Each row is scanned straight into its new element; a failure discards the whole list, so no
    // partial one is returned.
    if (auto r = Scan(*rows, list.emplace_back()); !r) co_return std::unexpected(r.error());
  }
  // Next also stops on an error, so without this check a result cut short would pass for a full
  // list.
  if (auto err = rows->Err()) co_return std::unexpected(*err);
  co_return list;
}

awaitable<Result<Attachment>> repository::Find(Context ctx, std::uint32_t id) {
  database::Args args{id};
  auto rows = co_await db_->Query(ctx, kFind, std::move(args));
  if (!rows) co_return std::unexpected(rows.error());
  if (!rows->Next()) {
    // Asked first, so that a failed read is not reported as a missing attachment.
    if (auto err = rows->Err()) co_return std::unexpected(*err);
    co_return error::Fail(std::string(kNoAttachment));
  }
  Attachment a;
  if (auto r = Scan(*rows, a); !r) co_return std::unexpected(r.error());
  co_return a;
}

awaitable<Result<std::uint64_t>> repository::Remove(Context ctx, std::uint32_t id) {
  co_return co_await DeleteRow(*db_, ctx, kRemove, id, kNoAttachment);
}

awaitable<Result<Attachment>> repository::Store(Context, NewAttachment file, Source& body) {
  auto opened = co_await database::Dedicated::Open(params_);
  if (!opened) co_return std::unexpected(opened.error());
  // A failure ends the transaction with the connection, rolling it back.
  database::Dedicated& tx = **opened;
  auto id = co_await Begin(tx, timeout_, file);
  if (!id) co_return std::unexpected(id.error());
  // The writer works on tx, inside the same transaction as the row. It is declared after opened
  // and so destroyed before the connection.
  auto writer = co_await content_->Writer(tx, *id);
  if (!writer) co_return std::unexpected(writer.error());
  auto size = co_await Copy(body, **writer);
  if (!size) co_return std::unexpected(size.error());
  // Finish must succeed before End, or the row could be marked complete while its content is not.
  if (auto done = co_await (*writer)->Finish(); !done) co_return std::unexpected(done.error());
  co_return co_await End(tx, *id, *size);
}

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client, database::ConnParams params,
                                          std::chrono::milliseconds statement_timeout,
                                          std::shared_ptr<ContentStore> content) {
  // Has to come before client is moved from below, as the default content store shares the same
  // client.
  if (!content) content = NewDatabaseContent(client);
  return std::make_shared<repository>(std::move(client), std::move(params), statement_timeout, std::move(content));
}

}  // namespace internal::repository::attachment
