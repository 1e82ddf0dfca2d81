// Whole-process tests of start-up: the lines each path writes and its exit status.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/pg.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using tests::support::BoardDir;
using tests::support::Binary;
using tests::support::Child;
using tests::support::FreePort;

// Lines splits output into its lines.
std::vector<std::string> Lines(const std::string& text) {
  // A final newline adds no empty entry: "a\nb\n" and "a\nb" both give two lines, while an empty
  // line in the middle is kept as "".
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // Without a closing newline, end is npos and the count is huge, but substr cuts it to the rest
    // of the text. The break that follows is needed because npos + 1 wraps to 0 and would start
    // the scan again.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(Startup, ConfigurationFailuresExitWithStatus2) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file at all
    // Compared as a prefix, so a case may leave out the tail of the message.
    std::string stderr_start;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "panic: open ./config/config.yaml: no such file or directory\n"},
      {"empty file", "", "panic: config file parsing error: EOF\n"},
      {"repeated key", "app_name: a\napp_name: b\n", "panic: config file parsing error: "},
      {"section as scalar", "server: 3000\n", "panic: config file parsing error: "},
      {"not yaml", "a: b: c\n", "panic: config file parsing error: yaml: line 1:"},
      {"lone comma", ",", "panic: config file parsing error: yaml: line 1: unexpected ','"},
      {"bad body limit", "server:\n  max_body: abc\n", "panic: invalid server.max_body (MAX_BODY) \"abc\": "},
      {"bad request timeout", "server:\n  request_timeout: -1\n",
       "panic: invalid server.request_timeout (REQUEST_TIMEOUT) \"-1\": "},
      {"token with a trailing blank", "server:\n  token: \"s3cret \"\n",
       "panic: invalid server.token (BOARD_TOKEN): blanks at either end can never match a request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a config still gets its folder and an empty file first; removing just the
    // file then leaves config/ in place, so the open fails on the file itself.
    std::string dir = BoardDir(c.config.value_or(""));
    if (!c.config) std::filesystem::remove(dir + "/config/config.yaml");
    Child child(Binary(), dir, {{"PORT", std::to_string(FreePort())}});
    // Wait gives nullopt on a timeout, which is unequal to 2, so a server that started after all
    // fails here. When it returns a status here it has also joined the reader threads, so the
    // output read below is complete.
    EXPECT_EQ(child.Wait(20s), 2);
    EXPECT_EQ(child.Stdout(), "");
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(child.Stderr().rfind(c.stderr_start, 0), 0u) << child.Stderr();
  }
}

// The file is valid YAML, so start-up gets past the configuration and fails on the port "abc" when
// it builds the pool: status 1, not 2. The password must appear only in masked form, on both
// streams.
TEST(Startup, UnreadableConnectionSettingsExitWithStatus1) {
  const std::string dir = BoardDir(
      "database:\n  host: db\n  port: abc\n  user: app\n  password: \"s3cr3t pass\"\n  name: issues\n");
  const int port = FreePort();
  // The nullopt takes HOST out of the inherited environment; a value set on the test machine would
  // otherwise replace the localhost expected in the first line.
  Child child(Binary(), dir, {{"PORT", std::to_string(port)}, {"HOST", std::nullopt}});
  ASSERT_EQ(child.Wait(20s), 1);
  const std::string err = child.Stderr();
  EXPECT_EQ(err.rfind("Unable to create connection pool: cannot parse `", 0), 0u) << err;
  EXPECT_NE(err.find("password=xxxxx"), std::string::npos) << err;
  EXPECT_NE(err.find("invalid port"), std::string::npos) << err;
  EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');

  const auto out = Lines(child.Stdout());
  ASSERT_EQ(out.size(), 3u) << child.Stdout();
  // Doubled braces are literal in fmt, so port 4000 gives &{test {4000 localhost} {db abc app
  // issues}}. The password has no place in that line.
  EXPECT_EQ(out[0], fmt::format("&{{test {{{} localhost}} {{db abc app issues}}}}", port));
  // The second line holds the byte count of the message on stderr, newline included, so a message
  // of 120 bytes gives "120 <nil>".
  EXPECT_EQ(out[1], fmt::format("{} <nil>", err.size()));
  EXPECT_NE(out[2].find(R"("level":"ERROR","msg":"Unable to create connection pool: ","!BADKEY":"cannot parse `)"),
            std::string::npos)
      << out[2];
  EXPECT_EQ(child.Stdout().find("s3cr3t"), std::string::npos);
}

TEST(Startup, ServesWithTheDatabaseDownAndLogsEveryRequest) {
  const int port = FreePort();
  // FreePort closes its socket before it returns, so nothing listens on this port and it stands
  // for a database that is down.
  const int db_port = FreePort();
  // The file says port "1" while the environment says PORT; the first output line checks that the
  // environment wins.
  const std::string dir = BoardDir(
      fmt::format("app_name: board\nserver:\n  port: \"1\"\ndatabase:\n  host: 127.0.0.1\n  port: {}\n"
                  "  user: app\n  password: hidden-pw\n  name: issues\n",
                  db_port));
  Child child(Binary(), dir, {{"PORT", std::to_string(port)}, {"HOST", "127.0.0.1"}});
  // The child keeps running, so its output has to be awaited before it is split; by this record
  // the configuration line is there too.
  ASSERT_TRUE(child.WaitForOutput("\"msg\":\"start server\"", 20s)) << child.Stderr();
  const auto lines = Lines(child.Stdout());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("&{{board {{{} 127.0.0.1}} {{127.0.0.1 {} app issues}}}}", port, db_port));
  EXPECT_EQ(lines[0].find("hidden-pw"), std::string::npos);
  const std::regex start(
      R"re(\{"time":"[^"]+","level":"INFO","msg":"start server","addr":"127\.0\.0\.1:)re" +
      std::to_string(port) + R"re("\})re");
  // regex_match must cover the whole line, so an extra field after addr fails the test.
  EXPECT_TRUE(std::regex_match(lines[1], start)) << lines[1];

  // The API fails while the database is unreachable; the process keeps serving.
  ASSERT_TRUE(tests::support::AwaitListening(port, 20s));
  // The query string is there for the log check below, which expects the path without "?x=1".
  auto reply = tests::support::Http(port, "GET", "/api/projects?x=1");
  EXPECT_EQ(reply.status, 400);
  reply = tests::support::Http(port, "GET", "/");
  EXPECT_EQ(reply.status, 200);
  // The quote right after the slash keeps this from matching the record of /api/projects. Waiting
  // is needed because a reply can arrive before the reader thread has stored the log line.
  ASSERT_TRUE(child.WaitForOutput("handle GET /\"", 5s));
  const std::string out = child.Stdout();
  EXPECT_NE(out.find("\"level\":\"INFO\",\"msg\":\"\xF0\x9F\x9A\x80 handle GET /api/projects\"}\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("hidden-pw"), std::string::npos);
  EXPECT_EQ(child.Stderr().find("hidden-pw"), std::string::npos);
  // A zero timeout polls once without blocking, and nullopt means the process is still running.
  // The Child destructor then kills it.
  EXPECT_EQ(child.Wait(0ms), std::nullopt);
}

TEST(Startup, ListenAddressInUseExitsWithStatus1) {
  // This socket holds the port for the whole run of the child, so the child's own attempt to
  // listen there must fail.
  const tests::support::Listening busy = tests::support::Listen(1);
  ASSERT_GE(busy.fd, 0);
  const int port = busy.port;

  const std::string dir = BoardDir(tests::support::ConfigFor(FreePort()));
  Child child(Binary(), dir, {{"PORT", std::to_string(port)}, {"HOST", "127.0.0.1"}});
  ASSERT_EQ(child.Wait(20s), 1);
  const auto lines = Lines(child.Stdout());
  ASSERT_EQ(lines.size(), 3u) << child.Stdout();
  // The start record is written before the port is opened, so it appears even though listening
  // then fails; the error record follows it.
  EXPECT_NE(lines[1].find("\"msg\":\"start server\""), std::string::npos);
  EXPECT_NE(lines[2].find(R"("level":"ERROR","msg":"Error starting http server","!BADKEY":")"),
            std::string::npos)
      << lines[2];
  // Listening has no destructor, so the socket is closed by hand, and only after the child has
  // exited, or the child could have taken the port.
  close(busy.fd);
}

}  // namespace
