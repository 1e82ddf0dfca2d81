/*
 * Checks the payload parser against tables of texts, and the hub by comparing the exact bytes each
 * stream would send. The hub tests share one pattern: subscribe on a local io_context, drain the
 * opening text, publish, then drain again. Everything runs on the test's own thread, because Drain
 * polls the loop itself, so queued posts run only when a test asks for them.
 */
#include "internal/events/hub.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace internal::events {
namespace {

TEST(ParseChange, ReadsTheTriggersPayloadAndRefusesTheRest) {
  struct Case {
    const char* payload;
    bool ok;
    const char* table;
    const char* op;
    std::uint64_t id;
  };
  // The accepted rows show that white space is free and that an id of 4294967295, the largest
  // 32-bit value, is kept whole. An unknown table, an unknown op, a quoted id, a missing id and an
  // empty text each refuse the payload. Refused rows hold placeholders that are not compared.
  const Case cases[] = {
      {R"({"table" : "issues", "op" : "update", "id" : 7})", true, "issues", "update", 7},
      {R"({"table":"projects","op":"insert","id":1})", true, "projects", "insert", 1},
      {R"({"table":"statuses","op":"delete","id":4294967295})", true, "statuses", "delete", 4294967295u},
      {R"({"table":"users","op":"insert","id":1})", false, "", "", 0},
      // Heard for the credential cache, never streamed.
      {R"({"table":"accounts","op":"update","id":3})", true, "accounts", "update", 3},
      {R"({"table":"sessions","op":"delete","id":12})", true, "sessions", "delete", 12},
      {R"({"table":"api_tokens","op":"update","id":5})", true, "api_tokens", "update", 5},
      {R"({"table":"issues","op":"truncate","id":1})", false, "", "", 0},
      {R"({"table":"issues","op":"update","id":"x"})", false, "", "", 0},
      {R"({"table":"issues","op":"update"})", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const Case& c : cases) {
    Change got;
    ASSERT_EQ(ParseChange(c.payload, &got), c.ok) << c.payload;
    if (!c.ok) continue;
    EXPECT_EQ(got.table, c.table) << c.payload;
    EXPECT_EQ(got.op, c.op) << c.payload;
    EXPECT_EQ(got.id, c.id) << c.payload;
  }
}

TEST(ParseChange, ReadsTheProjectsOfAnIssuesChange) {
  struct Case {
    const char* payload;
    bool ok;
    std::vector<std::uint64_t> projects;
  };
  // A missing list and an empty one both give no projects, and an unrelated member such as
  // "account" is skipped. One bad element refuses the whole payload: [1,"x"] does not come back as
  // {1}.
  const Case cases[] = {
      // As the trigger writes it (jsonb: keys by length, blanks after ':' and ',').
      {R"({"id": 7, "op": "update", "table": "issues", "projects": [1, 2]})", true, {1, 2}},
      {R"({"id": 7, "op": "insert", "table": "issues", "projects": [3]})", true, {3}},
      {R"({"table":"issues","op":"delete","id":7,"projects":[]})", true, {}},
      {R"({"table":"issues","op":"delete","id":7})", true, {}},
      {R"({"table":"project_members","op":"insert","id":2,"account":5})", true, {}},
      {R"({"table":"labels","op":"delete","id":4,"projects":[2]})", true, {2}},
      {R"({"table":"issues","op":"update","id":7,"projects":[1,"x"]})", false, {}},
      {R"({"table":"issues","op":"update","id":7,"projects":[1,})", false, {}},
      {R"({"table":"issues","op":"update","id":7,"projects":3})", false, {}},
  };
  for (const Case& c : cases) {
    Change got;
    ASSERT_EQ(ParseChange(c.payload, &got), c.ok) << c.payload;
    if (c.ok) EXPECT_EQ(got.projects, c.projects) << c.payload;
  }
}

// Drops the result of Next, so an idle stream and an ended one both read as an empty text in these
// tests.
boost::asio::awaitable<void> Take(Subscriber* s, std::string* out) { co_await s->Next(*out); }

// Drain runs what is posted to ioc and gives what the subscriber has to send.
std::string Drain(boost::asio::io_context& ioc, Subscriber& sub) {
  // A poll that runs out of work leaves the io_context stopped, and a later poll would return
  // without running a handler; hence a restart before each one. This first poll runs the posted
  // deliveries, so that the single Next below finds all their entries queued.
  ioc.restart();
  ioc.poll();
  std::string out;
  boost::asio::co_spawn(ioc, Take(&sub, &out), boost::asio::detached);
  ioc.restart();
  // Uses poll, not run: with nothing queued, Next waits for the keep-alive time, and run would
  // block on that wait.
  ioc.poll();
  return out;
}

TEST(Hub, AStreamSendsOnlyWhatItAdmitsAndAlwaysResets) {
  boost::asio::io_context ioc;
  // The epoch 1000 is the first half of every id expected below.
  Hub hub(1000);
  // This reader does not see project 2.
  const Admits admits = [](const Entry& e) {
    // Admits an entry without projects, or with at least one project other than 2. So {1, 2}
    // passes through its 1, while {2} is left out.
    return e.projects.empty() || std::find_if(e.projects.begin(), e.projects.end(),
                                              [](std::uint64_t p) { return p != 2; }) != e.projects.end();
  };
  auto sub = hub.Subscribe(ioc, "", admits);
  auto all = hub.Subscribe(ioc, "");
  EXPECT_EQ(Drain(ioc, *sub), "retry: 1000\n\n");
  Drain(ioc, *all);
  // These take the numbers 1 to 6 in order, and the reset after them takes 7. A project's change
  // names no projects here; its entry is judged by the project's own id.
  const std::vector<Change> changes = {
      {"issues", "update", 1, {1}},    {"issues", "update", 2, {2}},  {"issues", "update", 3, {1, 2}},
      {"projects", "update", 2, {}},   {"projects", "update", 1, {}}, {"statuses", "update", 1, {}},
  };
  hub.Publish(changes);
  hub.Reset();
  // Numbers 2 and 4 concern project 2 alone and leave gaps: a filtered stream keeps the hub's
  // numbering and does not renumber.
  EXPECT_EQ(Drain(ioc, *sub),
            "id: 1000-1\nevent: issue\ndata: {\"op\":\"update\",\"id\":1}\n\n"
            "id: 1000-3\nevent: issue\ndata: {\"op\":\"update\",\"id\":3}\n\n"
            "id: 1000-5\nevent: project\ndata: {\"op\":\"update\",\"id\":1}\n\n"
            "id: 1000-6\nevent: status\ndata: {\"op\":\"update\",\"id\":1}\n\n"
            "id: 1000-7\nevent: reset\ndata: {}\n\n");
  // The stream without a filter still gets number 4, so leaving an entry out is a matter of one
  // stream, not of the hub.
  EXPECT_NE(Drain(ioc, *all).find("id: 1000-4\nevent: project\ndata: {\"op\":\"update\",\"id\":2}"),
            std::string::npos);
  // The replay after an id leaves out the same.
  auto again = hub.Subscribe(ioc, "1000-1", admits);
  EXPECT_EQ(Drain(ioc, *again),
            "retry: 1000\n\n"
            "id: 1000-3\nevent: issue\ndata: {\"op\":\"update\",\"id\":3}\n\n"
            "id: 1000-5\nevent: project\ndata: {\"op\":\"update\",\"id\":1}\n\n"
            "id: 1000-6\nevent: status\ndata: {\"op\":\"update\",\"id\":1}\n\n"
            "id: 1000-7\nevent: reset\ndata: {}\n\n");
}

// A label's change is the event "label", judged by the label's project.
TEST(Hub, ALabelIsItsOwnEventOfItsProject) {
  boost::asio::io_context ioc;
  Hub hub(1000);
  // Compares the whole list, so just the entries whose sole project is 2 are refused.
  const Admits admits = [](const Entry& e) { return e.projects != std::vector<std::uint64_t>{2}; };
  auto sub = hub.Subscribe(ioc, "", admits);
  Drain(ioc, *sub);
  const std::vector<Change> changes = {{"labels", "insert", 4, {1}}, {"labels", "update", 5, {2}}};
  hub.Publish(changes);
  EXPECT_EQ(Drain(ioc, *sub), "id: 1000-1\nevent: label\ndata: {\"op\":\"insert\",\"id\":4}\n\n");
}

TEST(Hub, AStreamAloneIsResetWithTheIdOfTheLastEventItPassed) {
  boost::asio::io_context ioc;
  Hub hub(1000);
  const Admits none_of_2 = [](const Entry& e) { return e.projects != std::vector<std::uint64_t>{2}; };
  auto sub = hub.Subscribe(ioc, "", none_of_2);
  auto other = hub.Subscribe(ioc, "");
  Drain(ioc, *sub);
  Drain(ioc, *other);
  const std::vector<Change> changes = {{"issues", "update", 1, {1}}, {"issues", "update", 2, {2}}};
  hub.Publish(changes);
  // Number 2 is left out of the text, yet the stream has passed it, which the reset below depends
  // on.
  EXPECT_EQ(Drain(ioc, *sub), "id: 1000-1\nevent: issue\ndata: {\"op\":\"update\",\"id\":1}\n\n");
  // Empties the other stream first, so that a later empty result can only mean that the reset did
  // not reach it.
  Drain(ioc, *other);
  sub->Reset();
  // The id is 1000-2, not 1000-1, the last one sent, and not 1000-3: a reset of one stream takes
  // no new number from the hub.
  EXPECT_EQ(Drain(ioc, *sub), "id: 1000-2\nevent: reset\ndata: {}\n\n");
  EXPECT_EQ(Drain(ioc, *other), "") << "the other stream gets nothing";
  sub->End();
  sub->Reset();
  EXPECT_EQ(Drain(ioc, *sub), "") << "an ended stream is not reset";
}

}  // namespace
}  // namespace internal::events
