/*
 * Runs the attachment requests as coroutines that stop at the first refusal and hand it back as
 * the error of an Outcome. List and Upload have the card's id and call Card directly; Open and
 * Remove have an attachment's id, so they go through Find, which loads the row to learn its card
 * and then calls Card. The store is asked to list, save, read or delete just after that check has
 * passed. Its errors pass through Refused, which picks the status.
 */
#include "internal/attachment/service.hpp"

#include <limits>
#include <utility>

#include "internal/attachment/form.hpp"

namespace internal::attachment {

namespace {

using boost::asio::awaitable;
namespace store = ::internal::repository::attachment;

// Ids arrive as 64 bits but the store takes 32. Without this bound 4294967297 would be cast to 1
// and reach another row.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint32_t>::max();

Refusal Missing(std::string_view what) { return Refusal{404, std::string(what)}; }

// Refused is a store's failure: its "not found" texts are 404s.
Refusal Refused(const error::Error& e) {
  // The match is on the message text, so a store error worded otherwise than these two constants
  // becomes a 400.
  if (e.message == store::kNoIssue || e.message == store::kNoAttachment) return Missing(e.message);
  return Refusal{400, e.message, e.timed_out};
}

}  // namespace

awaitable<Outcome<void>> Service::Card(const Sight& sight, std::uint64_t issue, bool edit) {
  if (issue > kMaxId) co_return std::unexpected(Missing(store::kNoIssue));
  auto project = co_await store_->CardProject(ctx_, static_cast<std::uint32_t>(issue));
  if (!project) co_return std::unexpected(Refused(project.error()));
  if (!sight.Sees(*project)) co_return std::unexpected(Missing(store::kNoIssue));
  // Edit rights are tested after sight, so a 403 goes just to callers who may know that the card
  // exists.
  if (edit && !sight.Edits(*project)) co_return std::unexpected(Refusal{403, "forbidden"});
  co_return Outcome<void>{};
}

awaitable<Outcome<Attachment>> Service::Find(const Sight& sight, std::uint64_t id, bool edit) {
  if (id > kMaxId) co_return std::unexpected(Missing(store::kNoAttachment));
  auto found = co_await store_->Find(ctx_, static_cast<std::uint32_t>(id));
  if (!found) co_return std::unexpected(Refused(found.error()));
  if (auto seen = co_await Card(sight, found->IssueID, edit); !seen) {
    // Card's 404 speaks of an issue; it is reworded so that a hidden attachment answers exactly
    // like a missing one. Other refusals, such as 403, pass unchanged.
    co_return std::unexpected(seen.error().status == 404 ? Missing(store::kNoAttachment) : seen.error());
  }
  co_return std::move(*found);
}

// The sight is taken by value so that it lives in this coroutine's frame: Card holds a reference
// to it across its own suspension.
awaitable<Outcome<std::vector<Attachment>>> Service::List(Sight sight, std::uint64_t issue) {
  if (auto seen = co_await Card(sight, issue, false); !seen) co_return std::unexpected(seen.error());
  // The cast loses nothing, since Card has already refused ids above kMaxId.
  auto list = co_await store_->List(ctx_, static_cast<std::uint32_t>(issue));
  if (!list) co_return std::unexpected(Refused(list.error()));
  co_return std::move(*list);
}

awaitable<Outcome<Attachment>> Service::Upload(Who who, Sight sight, std::uint64_t issue, std::string name,
                                               std::string type, Source& body) {
  // Rights come before the file's own checks, so a caller without them gets 404 or 403 and never a
  // 400 about the name. The body is held by reference and must outlive the whole call.
  if (auto seen = co_await Card(sight, issue, true); !seen) co_return std::unexpected(seen.error());
  if (auto ok = CheckName(name); !ok) co_return std::unexpected(Refusal{400, ok.error().message});
  if (auto ok = CheckType(type); !ok) co_return std::unexpected(Refusal{400, ok.error().message});
  NewAttachment file{static_cast<std::uint32_t>(issue), std::move(name),
                     type.empty() ? std::string(kDefaultType) : std::move(type), std::nullopt};
  // Without a principal the uploader stays nullopt, which the JSON form writes as null.
  if (who) file.UploadedBy = who->account;
  auto stored = co_await store_->Store(ctx_, std::move(file), body);
  if (!stored) co_return std::unexpected(Refused(stored.error()));
  co_return std::move(*stored);
}

awaitable<Outcome<Download>> Service::Open(Sight sight, std::uint64_t id) {
  auto found = co_await Find(sight, id, false);
  if (!found) co_return std::unexpected(found.error());
  auto content = co_await store_->Content(*found);
  if (!content) co_return std::unexpected(Refused(content.error()));
  co_return Download{std::move(*found), std::move(*content)};
}

awaitable<Outcome<std::uint64_t>> Service::Remove(Sight sight, std::uint64_t id) {
  // Passing true asks for edit rights on the card, where Open is content with sight of it.
  auto found = co_await Find(sight, id, true);
  if (!found) co_return std::unexpected(found.error());
  auto removed = co_await store_->Remove(ctx_, found->ID);
  if (!removed) co_return std::unexpected(Refused(removed.error()));
  co_return *removed;
}

}  // namespace internal::attachment
