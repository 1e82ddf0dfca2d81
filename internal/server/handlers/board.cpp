/*
 * Exports the whole board as a streamed JSON document and imports such a document from a request
 * body. Export opens the store's read, sets the headers and leaves an ExportBody with the writer;
 * its Next then pulls batches, filters them by the request's sight and turns them into text.
 * Import parses the body first and calls the store only when no problem was found.
 */
#include "internal/server/handlers/board.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/board/read.hpp"
#include "internal/board/write.hpp"
#include "internal/clock/time.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;
namespace store = ::internal::repository::board;

// ExportBody writes the document as the store's read gives its rows: the
// head, each batch, the end. A failed read is logged ("export <err>" on the
// standard log) and cuts the connection.
class ExportBody final : public response::StreamBody {
 public:
  // Takes over the read and keeps its own copy of the sight, since Next may run after the handler
  // has returned.
  ExportBody(std::unique_ptr<store::ExportRead> read, clock::Time exported, std::uint64_t version,
             visibility::Sight sight)
      : read_(std::move(read)), exported_(exported), version_(version), sight_(std::move(sight)) {}

  void Open(std::function<void()> cut) override { cut_ = std::move(cut); }

  awaitable<bool> Next(std::string& out) override {
    // Loops until there is text to hand out or the document is done. If a batch has ten comments,
    // all of hidden projects, plain_ stays empty and the next batch is read at once, so true is
    // never returned with an empty chunk.
    while (state_ != State::kDone) {
      plain_.clear();
      if (state_ == State::kHead) {
        writer_.Begin(plain_, exported_, version_);
        state_ = State::kRows;
      } else {
        auto more = co_await read_->Next(batch_);
        if (!more) co_return Fail(more.error().message);
        // Filtering comes before writing, so hidden rows never reach the text; a sight of
        // everything skips the pass.
        if (!sight_.All()) Hide(batch_);
        if (const std::string_view bad = Write(batch_); !bad.empty()) co_return Fail(bad);
        // The last batch may still carry rows: they are written above, and the document's end
        // follows in the same chunk.
        if (!*more) {
          writer_.End(plain_);
          state_ = State::kDone;
        }
      }
      if (!plain_.empty()) {
        // Swapping avoids a copy and lets the caller's old buffer be used again; its old text is
        // why plain_ is cleared at the top of the loop.
        out.swap(plain_);
        co_return true;
      }
    }
    co_return false;
  }

 private:
  enum class State { kHead, kRows, kDone };

  // Hide leaves out the rows of the projects the reader does not see.
  void Hide(store::Batch& b) const {
    const auto hidden = [this](const auto& row) { return !sight_.Sees(row.ProjectID); };
    // A project is judged by its own ID, while the other kinds filtered here carry the ProjectID
    // they belong to.
    std::erase_if(b.projects, [this](const project::Project& p) { return !sight_.Sees(p.ID); });
    std::erase_if(b.issues, hidden);
    std::erase_if(b.due_dates, hidden);
    std::erase_if(b.labels, hidden);
    std::erase_if(b.card_labels, hidden);
    std::erase_if(b.assignees, hidden);
    std::erase_if(b.comments, hidden);
    std::erase_if(b.checklist, hidden);
  }

  // Write appends the batch's rows (of one kind); what failed ("" when
  // nothing did) as the writer's Add.
  std::string_view Write(const store::Batch& b) {
    // Issues are added apart from the other kinds so that their failure gets its own message.
    if (!b.issues.empty() && !writer_.Add(plain_, std::span(b.issues)))
      return "an issue's creation time lies outside the years 0 to 9999";
    bool ok = true;
    const auto add = [&](const auto& rows) {
      // Add stands before "&& ok", so it runs even after an earlier failure, and ok stays false
      // once any kind has failed.
      if (!rows.empty()) ok = writer_.Add(plain_, std::span(rows)) && ok;
    };
    add(b.projects);
    add(b.statuses);
    add(b.wip_limits);
    add(b.due_dates);
    add(b.labels);
    add(b.card_labels);
    add(b.assignees);
    add(b.comments);
    add(b.checklist);
    return ok ? "" : "a detail's time lies outside the years 0 to 9999";
  }

  // Setting kDone makes later calls to Next end without reading. The text in plain_ is not handed
  // out, and the false returned here becomes Next's own result.
  bool Fail(std::string_view why) {
    logging::StdLog({"export", why});
    state_ = State::kDone;
    if (cut_) cut_();
    return false;
  }

  std::unique_ptr<store::ExportRead> read_;
  clock::Time exported_;
  std::uint64_t version_;
  visibility::Sight sight_;
  board::DocumentWriter writer_;
  store::Batch batch_;
  std::string plain_;
  State state_ = State::kHead;
  std::function<void()> cut_;
};

}  // namespace

awaitable<void> Export::operator()(request::Request& r, response::ResponseWriter& w) const {
  // One reading of the clock serves both the file name and the export time in the document, so the
  // two agree.
  const clock::Time now = clock::Now();
  const clock::Civil day = clock::ToCivil(now);
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("Content-Disposition",
              fmt::format("attachment; filename=\"board-{:04}-{:02}-{:02}.json\"", day.year, day.month, day.day));
  w.SetHeader("Cache-Control", "no-store");
  // Leaves before the store is asked, so a HEAD request costs no read and gets no stream.
  if (r.method != "GET") co_return;
  const bool details = request::Includes(r, "details");
  auto read = co_await repository->Export(ctx, details);
  if (!read) {
    // The error reply is not a file to save, so the header set above is taken back.
    w.DelHeader("Content-Disposition");
    co_return response::Error(w, read.error(), 400);
  }
  // The session writes it in chunks, compressed when the request accepts gzip.
  w.SetHeader("Transfer-Encoding", "chunked");
  // The details flag chose the rows to read and now chooses the version; the two must stay in
  // step, or the document would claim a version that its rows do not match.
  w.SetStream(std::make_shared<ExportBody>(std::move(*read), now, details ? board::kDetailsVersion : board::kVersion,
                                           r.sight));
}

awaitable<void> Import::operator()(request::Request& r, response::ResponseWriter& w) const {
  const bool dry_run = request::QueryValue(r.raw_query, "dry_run") == "1";
  board::Reading reading = board::ReadDocument(r.body);
  if (reading.problem_count > 0) {
    const board::ImportReport report = board::ReportOf(reading, dry_run);
    if (dry_run) co_return response::WriteJSON(w, std::nullopt, 200, report);
    // Relies on problems holding at least one entry whenever problem_count is above zero.
    const board::Problem& first = reading.problems.front();
    // A path "a.b" with the message "bad" gives "a.b: bad"; an empty path gives "bad" alone.
    const std::string message = first.path.empty() ? first.message : fmt::format("{}: {}", first.path, first.message);
    co_return response::WriteJSON(w, std::string_view(message), 400, report);
  }
  // A dry run of a sound document reaches the store too, which gets the flag and makes the report.
  auto done = co_await repository->Import(ctx, std::move(reading.doc), dry_run);
  if (!done) co_return response::Error(w, done.error(), 400);
  response::WriteJSON(w, std::nullopt, 200, *done);
}

}  // namespace internal::server::handlers
