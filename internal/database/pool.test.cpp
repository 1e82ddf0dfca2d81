/*
 * Checks how the pool reports failure at two moments: at creation, when the connection string
 * cannot be read, and at the first operation, when nothing listens at the address. No database is
 * needed, since each test ends in an expected error. The start-up routine ends the process, so it
 * runs in a death test's child and the parent reads what it wrote from a file.
 */
#include "internal/database/pool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/loops.hpp"
#include "tests/support/pg.hpp"

namespace internal::database {
namespace {

namespace asio = boost::asio;
using tests::support::TestLoops;

// 65536 is one above the highest port, so parsing fails before a pool exists. The message quotes
// the string with the password masked.
TEST(NewPool, RejectsAnUnreadableStringWithoutContactingAnything) {
  TestLoops loop;
  auto pool = NewPool(loop.at(), "host=h port=65536 password=pw");
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message,
            "cannot parse `host=h port=65536 password=xxxxx`: invalid port (\"65536\" is not a whole number from "
            "1 to 65535)");
}

TEST(NewClientDeathTest, ReportsAnUnreadableStringOnThreeChannelsAndExits) {
  // The threadsafe style runs the test binary afresh for the child, which repeats the lines above
  // the exit statement, so path has to come out the same in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "new_client_failure.txt";
  const std::string conn = "host=h port=abc user=u password=Sec'ret dbname=d sslmode=disable";
  EXPECT_EXIT(
      {
        // Both streams into one file, so that the order of the lines shows.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        asio::io_context ioc;
        logging::Logger logger(1);
        NewClient(Background(), conn, logger, ioc);
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string out = all.str();
  const std::string err =
      "cannot parse `host=h port=abc user=u password=xxxxx dbname=d sslmode=disable`: invalid port (\"abc\" is "
      "not a whole number from 1 to 65535)";
  const std::string first = "Unable to create connection pool: " + err + "\n";
  // The count covers the whole first message with its newline, so it is computed from the expected
  // text.
  const std::string second = std::to_string(first.size()) + " <nil>\n";
  ASSERT_TRUE(out.starts_with(first + second)) << out;
  const std::string record = out.substr(first.size() + second.size());
  EXPECT_TRUE(record.starts_with("{\"time\":\"")) << record;
  const std::string json_err =
      "cannot parse `host=h port=abc user=u password=xxxxx dbname=d sslmode=disable`: invalid port (\\\"abc\\\" "
      "is not a whole number from 1 to 65535)";
  EXPECT_NE(record.find("\",\"level\":\"ERROR\",\"msg\":\"Unable to create connection pool: \",\"!BADKEY\":\"" +
                        json_err + "\"}\n"),
            std::string::npos)
      << record;
  // The password has a quote in the middle; looking for both halves also catches a mask that stops
  // at the quote.
  EXPECT_EQ(out.find("Sec"), std::string::npos);
  EXPECT_EQ(out.find("ret"), std::string::npos);
}

// The pool opens nothing when created; every operation that needs a
// connection tries to open one and fails with the library's text.
TEST(NewPool, ConnectsOnlyWhenAnOperationNeedsIt) {
  TestLoops loop;
  const int port = tests::support::FreePort();
  auto made = NewPool(loop.at(), "host=127.0.0.1 port=" + std::to_string(port) + " user=u dbname=d sslmode=disable");
  ASSERT_TRUE(made.has_value()) << made.error().message;
  std::shared_ptr<Client> pool = *made;
  struct Case {
    const char* name;
    asio::awaitable<std::string> (*run)(std::shared_ptr<Client>);
  };
  const std::vector<Case> cases = {
      {"Exec",
       +[](std::shared_ptr<Client> c) -> asio::awaitable<std::string> {
         auto r = co_await c->Exec(Background(), "SELECT 1", {});
         co_return r ? std::string("ok") : r.error().message;
       }},
      {"Query",
       +[](std::shared_ptr<Client> c) -> asio::awaitable<std::string> {
         auto r = co_await c->Query(Background(), "SELECT 1", {});
         co_return r ? std::string("ok") : r.error().message;
       }},
      {"QueryRow",
       +[](std::shared_ptr<Client> c) -> asio::awaitable<std::string> {
         std::uint32_t v = 0;
         // A failed checkout comes back inside the Row, so the error shows only at Scan.
         Row row = co_await c->QueryRow(Background(), "SELECT 1", {});
         auto r = row.Scan({&v});
         co_return r ? std::string("ok") : r.error().message;
       }},
  };
  const std::string want = "connection to server at \"127.0.0.1\", port " + std::to_string(port) +
                           " failed: Connection refused";
  // Operations run one at a time, so no other attempt is in flight and each one connects anew; the
  // second round shows that an earlier failure does not change this.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string got = loop.Await(c.run(pool));
      EXPECT_TRUE(got.starts_with(want)) << c.name << ": " << got;
      EXPECT_EQ(got.find('\n'), std::string::npos) << got;
    }
  }
}

}  // namespace
}  // namespace internal::database
