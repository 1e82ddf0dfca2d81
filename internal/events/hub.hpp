// Hub: the change events of one process, fanned out to its event streams
// (GET /api/events), with a ring of the most recent ones for clients that
// reconnect.
//
// The stream, as a client sees it (Server-Sent Events, UTF-8, "\n" line ends):
//   retry: 1000                                   once, first: reconnect after 1 s
//   id: <epoch>-<n>
//   event: issue | status | project | label
//   data: {"op":"insert|update|delete","id":N}
//   <blank line>                                  ends each event
//   : keep-alive                                  a comment after 15 s without output
//   id: <epoch>-<n>
//   event: reset
//   data: {}                                      reload everything, then go on
// A change of a card's labels, assignees, due date, comments or checklist is
// an "issue" update of that card; "label" is a project's label itself (its
// name or colour, made or deleted; a deleted label also updates each card
// that carried it).
// A stream may leave out events its reader may not see (Admits): their ids
// are then skipped on that stream.
// Ids: <epoch> is the process's start time in milliseconds since 1970 and <n>
// counts the events of this process from 1, without gaps, so ids increase
// per instance; a reset takes an id of its own.
// Last-Event-ID (the header, or the query parameter lastEventId): the stream
// first replays every event after that id, then goes on live. It opens with
// one reset instead (carrying the latest id) when the id is of another epoch
// (another instance, or this one before a restart), is not of the form above,
// names an event not yet published, or is older than the ring (the last
// 10,000 events). Without it the stream starts live.
// A reset is also sent to every stream when the database listener had lost
// its connection and is back (changes made meanwhile were not heard), and to
// one stream alone when what its reader may see changed (Subscriber::Reset,
// carrying the id of the last event that stream passed): a client reloads
// what it shows whenever it gets a reset.
// A stream whose unsent output passes 1 MiB (a client that does not read) is
// cut; a stream ends when the client closes it and when the process stops.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace internal::events {

// Change is one changed row as the database reports it.
struct Change {
  // "projects", "statuses", "issues" or "labels", which Publish streams;
  // "accounts", "sessions", "api_tokens" or "project_members", which it
  // leaves out.
  std::string table;
  std::string op;     // "insert", "update" or "delete"
  std::uint64_t id = 0;  // of a membership: its project
  // The projects an issue's change concerns: its own, or the one it left
  // and the one it went to (none when the payload names none).
  std::vector<std::uint64_t> projects;
};

// ParseChange reads a notification's payload, {"table":T,"op":O,"id":N}
// with any white space and members in any order, and, when present,
// "projects":[N,...] (other members are ignored); false for anything else.
bool ParseChange(std::string_view payload, Change* out);

struct Limits {
  std::size_t ring = 10'000;                        // events kept for replay
  std::size_t max_pending = 1u << 20;               // unsent bytes before a stream is cut
  std::chrono::milliseconds keep_alive{15'000};     // a comment after this long without output
};

// Entry is one published event: its number, its text on the wire, what it
// is about and the projects it concerns (an issue's, a label's, or a
// project's own id), so that a stream can leave it out (see Admits).
struct Entry {
  enum class Topic { kIssue, kStatus, kProject, kLabel, kReset };
  std::uint64_t n;
  std::string wire;
  Topic topic = Topic::kReset;
  std::vector<std::uint64_t> projects;
};
using Batch = std::shared_ptr<const std::vector<Entry>>;

// Admits tells whether a stream sends an entry; empty: every entry. It is
// called on the stream's loop, for the replay and for every delivery. An
// entry left out is skipped as if sent (its id is not sent later).
using Admits = std::function<bool(const Entry&)>;
class Room;

// Subscriber is one event stream, the output of its reply's body. It lives
// on the loop of its connection; only that loop's thread touches it.
class Subscriber final {
 public:
  Subscriber(boost::asio::io_context& ioc, std::shared_ptr<Room> room, const Limits& limits, std::uint64_t epoch,
             Admits admits = {});
  ~Subscriber();

  // Open hands the stream the means to cut its connection, which it calls
  // when its unsent output passes max_pending.
  void Open(std::function<void()> cut);
  // Next waits for output and appends it to out: what is queued, or a
  // keep-alive comment after keep_alive without any; false once the stream
  // is cut or ended (with nothing left to send), or the wait is cancelled.
  boost::asio::awaitable<bool> Next(std::string& out);

  // Deliver queues the entries after the last one queued (on the loop).
  void Deliver(const std::vector<Entry>& entries);
  // Queue adds text as is; End ends the stream once its output is out.
  void Queue(std::string_view text, std::uint64_t last);
  void End();
  // Reset queues a reset on this stream alone, with the id of the last
  // entry it passed (sent or left out); nothing once it is cut or ended.
  void Reset();

 private:
  std::shared_ptr<Room> room_;
  Limits limits_;
  std::uint64_t epoch_;
  boost::asio::steady_timer wake_;
  std::string pending_;
  std::uint64_t last_ = 0;  // the number of the last entry queued
  bool ended_ = false, cut_ = false;
  std::function<void()> cut_connection_;
  Admits admits_;
};

class Hub {
 public:
  // epoch_ms: the process's start time, the first part of every id.
  explicit Hub(std::uint64_t epoch_ms, Limits limits = {});
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Publish numbers the changes, keeps them in the ring and hands them to
  // every stream: one post per loop that has streams. Any thread.
  void Publish(std::span<const Change> changes);
  // Reset publishes a reset. Any thread.
  void Reset();
  // Close ends every stream, and every later one at once. Any thread.
  void Close();

  // Subscribe opens a stream on ioc, which the calling thread must run,
  // replaying after last_event_id (empty: none) as described above; the
  // stream sends only the entries admits admits (resets always).
  std::shared_ptr<Subscriber> Subscribe(boost::asio::io_context& ioc, std::string_view last_event_id,
                                        Admits admits = {});

  // Streams open now, on every loop.
  std::size_t Streams() const;
  std::uint64_t epoch() const { return epoch_; }

 private:
  void Append(std::vector<Entry>& batch, Entry::Topic topic, std::string_view data,
              std::vector<std::uint64_t> projects = {});
  void Fan(Batch batch);

  const std::uint64_t epoch_;
  const Limits limits_;
  mutable std::mutex mu_;
  std::uint64_t last_ = 0;  // the number of the last event published
  std::deque<Entry> ring_;
  bool closed_ = false;
  std::unordered_map<boost::asio::io_context*, std::shared_ptr<Room>> rooms_;
};

// StartEpoch is now in milliseconds since 1970, for Hub's epoch.
std::uint64_t StartEpoch();

}  // namespace internal::events
