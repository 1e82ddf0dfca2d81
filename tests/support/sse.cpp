/*
 * Speaks just enough HTTP over a raw socket to let tests wait for events or for the end of a
 * stream. After the request is sent, a reader thread parses the reply and stores head, status and
 * events under one mutex, then signals a condition variable on which the waiting methods sleep.
 * When the reader stops, it sets a closed flag that also wakes them. The second client sends a
 * similar request but leaves the reply unread until asked whether the stream has ended.
 */
#include "tests/support/sse.hpp"

#include "tests/support/http.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

namespace tests::support {

namespace {

std::string Get(const std::string& target, const std::string& headers) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n{}\r\n", target, headers);
}

}  // namespace

SseClient::SseClient(int port, const std::string& target, const std::string& headers) {
  fd_ = Connect(port);
  if (fd_ < 0 || !SendAll(fd_, Get(target, headers))) {
    // No reader thread starts on this path, so the flag is set here to keep waiters from sleeping
    // out their timeout.
    closed_ = true;
    return;
  }
  thread_ = std::thread([this] { Read(); });
}

SseClient::~SseClient() {
  // shutdown makes a blocked recv in Read return so that join can finish; the descriptor is closed
  // only once no thread uses it.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void SseClient::Read() {
  std::string buf;
  bool in_body = false;
  SseEvent current;
  char chunk[65536];
  for (;;) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::lock_guard lock(mu_);
    if (!in_body) {
      const std::size_t end = buf.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_ = buf.substr(0, end);
      // For "HTTP/1.1 200 OK" the text after the first space is "200 OK", which atoi reads as 200.
      status_ = std::atoi(head_.substr(head_.find(' ') + 1).c_str());
      buf.erase(0, end + 4);
      in_body = true;
    }
    std::size_t pos = 0;
    for (std::size_t nl; (nl = buf.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      const std::string line = buf.substr(pos, nl - pos);
      if (line.empty()) {
        if (!current.event.empty() || !current.data.empty()) events_.push_back(current);
        current = SseEvent{};
      } else if (line.rfind("id: ", 0) == 0) {
        current.id = line.substr(4);
      } else if (line.rfind("event: ", 0) == 0) {
        current.event = line.substr(7);
      } else if (line.rfind("data: ", 0) == 0) {
        current.data = line.substr(6);
      }
    }
    // Only complete lines are dropped; one cut off by the end of a chunk stays in buf for its
    // remainder.
    buf.erase(0, pos);
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool SseClient::WaitFor(const std::function<bool(const SseEvent&)>& match, std::chrono::milliseconds timeout,
                        SseEvent* out) {
  std::unique_lock lock(mu_);
  // seen survives wakeups, so a call tests each stored event once, starting from the oldest. match
  // runs with mu_ held and must not call this client's locking methods.
  std::size_t seen = 0;
  return cv_.wait_for(lock, timeout, [&] {
    for (; seen < events_.size(); ++seen) {
      if (match(events_[seen])) {
        if (out != nullptr) *out = events_[seen];
        return true;
      }
    }
    // Closing without a match leaves seen at the event count, so the check after the wait yields
    // false.
    return closed_;
  }) && seen < events_.size();
}

bool SseClient::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closed_; });
}

std::vector<SseEvent> SseClient::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

int SseClient::status() {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return status_ != 0 || closed_; });
  return status_;
}

std::string SseClient::head() {
  status();
  std::lock_guard lock(mu_);
  return head_;
}

Silent::Silent(int port) {
  fd_ = Connect(port, 4096);
  if (fd_ >= 0) SendAll(fd_, Get("/api/events", ""));
}

Silent::~Silent() {
  if (fd_ >= 0) close(fd_);
}

bool Silent::Closed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[65536];
  while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // Waiting in slices of at most 100 ms lets the loop recheck the deadline.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
  return false;
}

}  // namespace tests::support
