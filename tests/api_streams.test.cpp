// The cap on event streams of the running server: streams beyond
// server.max_streams are refused with 503 while every other request is still
// served, and a stream that ends makes room for the next.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_support.hpp"
#include "tests/support/sse.hpp"

namespace tests::api {
namespace {

using namespace std::chrono_literals;
using support::SseClient;

constexpr int kConnections = 6, kStreams = 2;

Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{
      {"MAX_CONNECTIONS", std::to_string(kConnections)}, {"MAX_STREAMS", std::to_string(kStreams)}});
  return b;
}

const std::string kTooMany = R"({"status":"Error","message":"too many event streams","data":null})"
                             "\n";

// Open opens a stream and waits for its head.
std::unique_ptr<SseClient> Open() {
  auto s = std::make_unique<SseClient>(board().port());
  s->status();
  return s;
}

// Ordinary requests are served however many streams are open.
void ExpectServed(const std::string& when) {
  struct Case {
    std::string target;
    int want_status;
    std::string want_body;
  };
  const std::vector<Case> cases = {
      {"/healthz", 200, "ok"},
      {"/api/projects", 200, Ok("[]")},
      {"/api/statuses/", 200, Ok("[]")},
  };
  for (const Case& c : cases) {
    const HttpReply r = board().Call("GET", c.target);
    EXPECT_EQ(r.status, c.want_status) << when << ": " << c.target;
    EXPECT_EQ(r.body, c.want_body) << when << ": " << c.target;
  }
}

TEST(Streams, BeyondTheCapAStreamIsRefusedAndEverythingElseIsServed) {
  board().Reset();
  std::vector<std::unique_ptr<SseClient>> open;
  for (int i = 0; i < kStreams; ++i) {
    open.push_back(Open());
    ASSERT_EQ(open.back()->status(), 200) << i;
  }
  ExpectServed("at the cap");
  // Refused, as many times as asked, each closing its connection.
  for (int i = 0; i < kConnections; ++i) {
    const HttpReply refused = board().Call("GET", "/api/events");
    EXPECT_EQ(refused.status, 503) << i;
    EXPECT_EQ(refused.body, kTooMany) << i;
    EXPECT_EQ(refused.Header("content-type"), "application/json");
    EXPECT_EQ(refused.Header("connection"), "close");
    SseClient over(board().port());
    EXPECT_EQ(over.status(), 503);
    EXPECT_TRUE(over.WaitClosed(2s));
  }
  ExpectServed("after the refusals");
  // The streams that are open still get every change.
  ASSERT_EQ(board().Sql("insert into projects (name, key) values ('p', 'P')"), "");
  for (auto& s : open) {
    EXPECT_TRUE(s->WaitFor([](const support::SseEvent& e) { return e.event == "project"; }, 2s));
  }
  // A stream that ends makes room for another.
  open.pop_back();
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    auto s = Open();
    again = s->status() == 200;
    if (again) open.push_back(std::move(s));
    else std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again);
  // HEAD gets the head of a stream without opening one.
  const HttpReply head = board().Call("HEAD", "/api/events");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-type"), "text/event-stream");
}

}  // namespace
}  // namespace tests::api
