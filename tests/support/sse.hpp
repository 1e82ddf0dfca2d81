// A Server-Sent Events client for tests: one GET of a stream on 127.0.0.1,
// read on a thread of its own into a list of events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tests::support {

struct SseEvent {
  std::string id, event, data;
};

class SseClient {
 public:
  // Opens the stream at target with the extra request header lines
  // ("Name: value\r\n" each); status() is the reply's status once read.
  SseClient(int port, const std::string& target = "/api/events", const std::string& headers = "");
  ~SseClient();
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  // WaitFor waits until an event matches, or the timeout; the matching one
  // is returned through out.
  bool WaitFor(const std::function<bool(const SseEvent&)>& match, std::chrono::milliseconds timeout,
               SseEvent* out = nullptr);
  // WaitClosed waits until the server ended the stream.
  bool WaitClosed(std::chrono::milliseconds timeout);
  std::vector<SseEvent> Events();
  int status();
  std::string head();

 private:
  void Read();
  int fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string head_;
  int status_ = 0;
  bool closed_ = false;
  std::vector<SseEvent> events_;
  std::thread thread_;
};

// Silent opens a stream with a small receive buffer and never reads it;
// Closed tells whether the server has ended it (reading it to the end).
class Silent {
 public:
  explicit Silent(int port);
  ~Silent();
  bool Closed(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

}  // namespace tests::support
