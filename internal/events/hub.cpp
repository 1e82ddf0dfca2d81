/*
 * Turns change notices for tables into a numbered stream of server-sent events for many open
 * connections. ParseChange reads a notice; Hub::Publish numbers changes under one mutex, keeps the
 * newest in a bounded ring and posts each batch to the Room of every loop that has streams. There
 * each Subscriber collects the text its filter admits, and Next hands it to the writer. Subscribe
 * replays the ring under the same mutex, so no event falls between replay and live delivery. A
 * Subscriber has no lock and must be made, used and destroyed on its own loop.
 */
#include "internal/events/hub.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace internal::events {

namespace net = boost::asio;

namespace {

constexpr std::string_view kRetry = "retry: 1000\n\n";
// A line that starts with a colon is a comment in this stream format: it keeps the connection busy
// without raising an event.
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

// EventName is the stream's name for a table's rows, or "" for another table.
std::string_view EventName(std::string_view table) {
  if (table == "issues") return "issue";
  if (table == "statuses") return "status";
  if (table == "projects") return "project";
  if (table == "labels") return "label";
  return {};
}

std::string_view TopicName(Entry::Topic topic) {
  switch (topic) {
    case Entry::Topic::kIssue: return "issue";
    case Entry::Topic::kStatus: return "status";
    case Entry::Topic::kProject: return "project";
    case Entry::Topic::kLabel: return "label";
    case Entry::Topic::kReset: return "reset";
  }
  return {};
}

Entry::Topic TopicOf(std::string_view table) {
  if (table == "issues") return Entry::Topic::kIssue;
  if (table == "statuses") return Entry::Topic::kStatus;
  if (table == "labels") return Entry::Topic::kLabel;
  // Anything else counts as a project, so Publish first drops tables without an EventName.
  return Entry::Topic::kProject;
}

bool KnownOp(std::string_view op) { return op == "insert" || op == "update" || op == "delete"; }

// KnownTable: the board's tables, whose changes go on the stream, and those
// of accounts, sessions and tokens, which the process hears but streams not.
bool KnownTable(std::string_view table) {
  return !EventName(table).empty() || table == "accounts" || table == "sessions" || table == "api_tokens" ||
         table == "project_members";
}

// Member finds "name" followed by a colon and returns what follows, with
// leading white space skipped; empty when absent.
std::string_view Member(std::string_view s, std::string_view name) {
  // The quotes are part of the search, so "id" is not found inside "project_id". Only the first
  // match is tried.
  const std::string key = fmt::format("\"{}\"", name);
  const std::size_t at = s.find(key);
  if (at == std::string_view::npos) return {};
  s.remove_prefix(at + key.size());
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (s.empty() || s.front() != ':') return {};
  s.remove_prefix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view QuotedText(std::string_view s) {
  if (s.empty() || s.front() != '"') return {};
  const std::size_t end = s.find('"', 1);
  return end == std::string_view::npos ? std::string_view{} : s.substr(1, end - 1);
}

// ParseIds reads a JSON array of whole numbers ("[1, 2]") at the start of s
// into ids; false when s does not start with one.
bool ParseIds(std::string_view s, std::vector<std::uint64_t>& ids) {
  if (s.empty() || s.front() != '[') return false;
  s.remove_prefix(1);
  for (;;) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // This accepts "[]" but not "[1, ]", where from_chars fails on the bracket; ids must be empty
    // on entry.
    if (!s.empty() && s.front() == ']' && ids.empty()) return true;
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p == s.data()) return false;
    ids.push_back(n);
    s.remove_prefix(static_cast<std::size_t>(p - s.data()));
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.empty()) return false;
    if (s.front() == ']') return true;
    if (s.front() != ',') return false;
    s.remove_prefix(1);
  }
}

// ResetWire is a reset that carries the id of event n.
std::string ResetWire(std::uint64_t epoch, std::uint64_t n) {
  return fmt::format("id: {}-{}\nevent: reset\ndata: {{}}\n\n", epoch, n);
}

// ParseId reads "<epoch>-<n>".
bool ParseId(std::string_view id, std::uint64_t* epoch, std::uint64_t* n) {
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == id.size()) return false;
  const char* end = id.data() + id.size();
  auto [p1, e1] = std::from_chars(id.data(), id.data() + dash, *epoch);
  auto [p2, e2] = std::from_chars(id.data() + dash + 1, end, *n);
  // Both numbers must fill their part: "5-42" gives 5 and 42, "5-42x" fails.
  return e1 == std::errc() && e2 == std::errc() && p1 == id.data() + dash && p2 == end;
}

}  // namespace

bool ParseChange(std::string_view payload, Change* out) {
  const std::string_view table = QuotedText(Member(payload, "table"));
  const std::string_view op = QuotedText(Member(payload, "op"));
  const std::string_view id = Member(payload, "id");
  if (!KnownTable(table) || !KnownOp(op)) return false;
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || p == id.data()) return false;
  std::vector<std::uint64_t> projects;
  // A notice without projects passes with an empty list, but a malformed list refuses it whole.
  // out is written only once all checks have passed.
  if (const std::string_view list = Member(payload, "projects"); !list.empty() && !ParseIds(list, projects)) {
    return false;
  }
  *out = Change{std::string(table), std::string(op), n, std::move(projects)};
  return true;
}

// Marks one run of the stream. Numbers start over with a new Hub, so Subscribe compares epochs
// before it uses a client's number.
std::uint64_t StartEpoch() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Room is the streams of one loop. Its list is touched only on that loop.
class Room {
 public:
  explicit Room(net::io_context& ioc) : ioc_(ioc) {}
  net::io_context& context() { return ioc_; }
  void Add(Subscriber* s) {
    subs_.push_back(s);
    // Fan and Streams read the count from other threads, hence the atomic; it orders no other
    // data, so relaxed is enough.
    count_.fetch_add(1, std::memory_order_relaxed);
  }
  void Remove(Subscriber* s) {
    auto it = std::find(subs_.begin(), subs_.end(), s);
    if (it == subs_.end()) return;
    *it = subs_.back();
    subs_.pop_back();
    count_.fetch_sub(1, std::memory_order_relaxed);
  }
  void Deliver(const std::vector<Entry>& entries) {
    // A stream cut by a delivery leaves the list only when its session
    // ends, so the list does not change under this loop.
    for (Subscriber* s : subs_) s->Deliver(entries);
  }
  void End() {
    for (Subscriber* s : subs_) s->End();
  }
  std::size_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  net::io_context& ioc_;
  std::vector<Subscriber*> subs_;
  std::atomic<std::size_t> count_{0};
};

Subscriber::Subscriber(net::io_context& ioc, std::shared_ptr<Room> room, const Limits& limits, std::uint64_t epoch,
                       Admits admits)
    : room_(std::move(room)), limits_(limits), epoch_(epoch), wake_(ioc), admits_(std::move(admits)) {
  // The room keeps a raw pointer until the destructor takes it out, so both must run on this loop.
  room_->Add(this);
}

Subscriber::~Subscriber() { room_->Remove(this); }

void Subscriber::Open(std::function<void()> cut) { cut_connection_ = std::move(cut); }

void Subscriber::Queue(std::string_view text, std::uint64_t last) {
  pending_.append(text);
  last_ = std::max(last_, last);
  wake_.cancel();
}

void Subscriber::Deliver(const std::vector<Entry>& entries) {
  if (cut_ || ended_) return;
  for (const Entry& e : entries) {
    // Subscribe may have replayed entries whose batch still waits on the loop: after a replay up
    // to 42, a batch with 42 and 43 adds just 43.
    if (e.n <= last_) continue;
    last_ = e.n;
    if (admits_ && e.topic != Entry::Topic::kReset && !admits_(e)) continue;
    pending_.append(e.wire);
  }
  // A client that reads too slowly is cut, so its buffer cannot grow without limit. Assigning a
  // new string frees the memory, which clear would keep.
  if (pending_.size() > limits_.max_pending) {
    cut_ = true;
    pending_ = std::string();
    if (cut_connection_) cut_connection_();
  }
  // Cancelling the timer ends the wait in Next, which then looks at the state again.
  wake_.cancel();
}

void Subscriber::End() {
  ended_ = true;
  wake_.cancel();
}

void Subscriber::Reset() {
  if (cut_ || ended_) return;
  // This reset takes no new number but repeats the last seen one, so a reconnect resumes from
  // there.
  pending_.append(ResetWire(epoch_, last_));
  wake_.cancel();
}

net::awaitable<bool> Subscriber::Next(std::string& out) {
  for (;;) {
    // A cut stream ends at once; an ended one first hands out what is pending.
    if (cut_) co_return false;
    if (!pending_.empty()) {
      out.append(pending_);
      pending_.clear();
      if (pending_.capacity() > 64 * 1024) pending_ = std::string();
      co_return true;
    }
    if (ended_) co_return false;
    // Cancelling the coroutine ends the wait with an error just as a wake does; this test tells
    // the two apart.
    if ((co_await net::this_coro::cancellation_state).cancelled() != net::cancellation_type::none) co_return false;
    wake_.expires_after(limits_.keep_alive);
    auto [ec] = co_await wake_.async_wait(net::as_tuple(net::use_awaitable));
    if (!ec) {
      out.append(kKeepAlive);
      co_return true;
    }
  }
}

Hub::Hub(std::uint64_t epoch_ms, Limits limits) : epoch_(epoch_ms), limits_(limits) {}

void Hub::Append(std::vector<Entry>& batch, Entry::Topic topic, std::string_view data,
                 std::vector<std::uint64_t> projects) {
  // mu_ must be held: number, ring and batch change together.
  const std::uint64_t n = ++last_;
  Entry e{n, fmt::format("id: {}-{}\nevent: {}\ndata: {}\n\n", epoch_, n, TopicName(topic), data), topic,
          std::move(projects)};
  ring_.push_back(e);
  while (ring_.size() > limits_.ring) ring_.pop_front();
  batch.push_back(std::move(e));
}

void Hub::Fan(Batch batch) {
  for (auto& [ioc, room] : rooms_) {
    // Streams join under the same mutex, so one that comes after this test starts from last_ and
    // misses nothing.
    if (room->count() == 0) continue;
    // Posting while mu_ is held keeps batches in number order on each loop; out of order, Deliver
    // would drop the lower numbers as seen.
    net::post(*ioc, [room = room, batch] { room->Deliver(*batch); });
  }
}

void Hub::Publish(std::span<const Change> changes) {
  auto batch = std::make_shared<std::vector<Entry>>();
  batch->reserve(changes.size());
  std::lock_guard lock(mu_);
  for (const Change& c : changes) {
    const std::string_view event = EventName(c.table);
    if (event.empty() || !KnownOp(c.op)) continue;
    const Entry::Topic topic = TopicOf(c.table);
    std::vector<std::uint64_t> projects = c.projects;
    // A project's change concerns itself: project 7 goes out with {7}, whatever the notice listed.
    if (topic == Entry::Topic::kProject) projects = {c.id};
    Append(*batch, topic, fmt::format(R"({{"op":"{}","id":{}}})", c.op, c.id), std::move(projects));
  }
  if (!batch->empty()) Fan(std::move(batch));
}

void Hub::Reset() {
  auto batch = std::make_shared<std::vector<Entry>>();
  std::lock_guard lock(mu_);
  Append(*batch, Entry::Topic::kReset, "{}");
  Fan(std::move(batch));
}

void Hub::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& [ioc, room] : rooms_) net::post(*ioc, [room = room] { room->End(); });
}

std::shared_ptr<Subscriber> Hub::Subscribe(net::io_context& ioc, std::string_view last_event_id, Admits admits) {
  std::lock_guard lock(mu_);
  auto& room = rooms_[&ioc];
  if (!room) room = std::make_shared<Room>(ioc);
  auto sub = std::make_shared<Subscriber>(ioc, room, limits_, epoch_, admits);
  std::string text(kRetry);
  if (!last_event_id.empty()) {
    std::uint64_t epoch = 0, n = 0;
    const std::uint64_t first = ring_.empty() ? last_ + 1 : ring_.front().n;
    // With 5 to 9 in the ring, n = 4 replays all five from index 0 and n = 9 replays none. n = 3
    // has lost event 4 and gets a reset, as does an id from another epoch.
    if (ParseId(last_event_id, &epoch, &n) && epoch == epoch_ && n <= last_ && n + 1 >= first) {
      for (std::size_t i = n + 1 - first; i < ring_.size(); ++i) {
        const Entry& e = ring_[i];
        if (!admits || e.topic == Entry::Topic::kReset || admits(e)) text.append(e.wire);
      }
    } else {
      text.append(ResetWire(epoch_, last_));
    }
  }
  // The hub's last_ goes along even when nothing is replayed, so batches posted before the stream
  // joined are skipped.
  sub->Queue(text, last_);
  if (closed_) sub->End();
  return sub;
}

std::size_t Hub::Streams() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [ioc, room] : rooms_) n += room->count();
  return n;
}

}  // namespace internal::events
