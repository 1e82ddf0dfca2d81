// Shared set-up of the API tests: one throwaway PostgreSQL cluster and one
// issue-board process per test binary, plus helpers to call the API and to
// read what the process wrote to its standard output and standard error.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/http.hpp"
#include "tests/support/pg.hpp"
#include "tests/support/process.hpp"

namespace tests::api {

using support::HttpReply;

// Board is the server under test with its database.
class Board {
 public:
  // MoreConfig is YAML for the configuration file after its database section.
  struct MoreConfig {
    std::string yaml;
  };

  // Starts a cluster with the schema and the server on a free port, with the
  // extra environment entries (and more configuration), and waits until it
  // answers.
  explicit Board(std::map<std::string, std::optional<std::string>> env = {}, const MoreConfig& more = {}) {
    dir_ = support::BoardDir(support::ConfigFor(db_.port()) + more.yaml);
    port_ = support::FreePort();
    env["PORT"] = std::to_string(port_);
    server_ = std::make_unique<support::Child>(support::Binary(), dir_, env);
    if (!server_->WaitForOutput("\"msg\":\"start server\"", std::chrono::seconds(30))) {
      fmt::print(stderr, "server did not start\nstdout:\n{}\nstderr:\n{}\n", server_->Stdout(),
                 server_->Stderr());
      std::abort();
    }
    for (int i = 0; i < 500; ++i) {
      if (support::Http(port_, "GET", "/favicon.ico").status != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fmt::print(stderr, "server does not answer on port {}\n", port_);
    std::abort();
  }

  support::TempCluster& db() { return db_; }
  int port() const { return port_; }
  support::Child& server() { return *server_; }

  HttpReply Call(const std::string& method, const std::string& target,
                 const std::optional<std::string>& body = std::nullopt,
                 const std::map<std::string, std::string>& headers = {}) {
    return support::Http(port_, method, target, body, headers);
  }

  // Reset empties the three tables and restarts their ids at 1.
  void Reset() {
    ASSERT_EQ(db_.Psql("truncate issues, statuses, projects restart identity cascade"), 0);
  }

  // Sql runs a statement and returns psql's unaligned output without the
  // final line feed.
  std::string Sql(const std::string& sql) {
    std::string out = db_.PsqlOut(sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Marks are positions in the captured output; Since gives what came after.
  struct Mark {
    std::size_t out, err;
  };
  Mark Now() {
    Sync();
    return Mark{server_->Stdout().size(), server_->Stderr().size()};
  }
  // OutSince returns standard output after the mark, complete up to now: a
  // request for a marker path is made and its log record awaited.
  std::string OutSince(const Mark& m) {
    Sync();
    return server_->Stdout().substr(m.out);
  }
  // ErrSince returns standard error after the mark, waiting until it holds
  // want (or a short while when want is empty).
  std::string ErrSince(const Mark& m, const std::string& want = "") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(want.empty() ? 0 : 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (;;) {
      std::string err = server_->Stderr().substr(m.err);
      if (err.find(want) != std::string::npos || std::chrono::steady_clock::now() >= deadline) {
        return err;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void Sync() {
    const std::string path = fmt::format("/sync-{}", ++syncs_);
    support::Http(port_, "GET", path);
    server_->WaitForOutput(fmt::format("handle GET {}\"", path), std::chrono::seconds(5));
  }

  support::TempCluster db_;
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<support::Child> server_;
  int syncs_ = 0;
};

// PlainLines returns the lines of standard output that are not JSON log
// records.
inline std::vector<std::string> PlainLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(pos, nl - pos);
    if (line.rfind("{\"time\":", 0) != 0) lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

// StdLogLines returns the lines of standard error with their date and time
// prefix removed; a line without the prefix is kept whole, marked "!".
inline std::vector<std::string> StdLogLines(const std::string& err) {
  static const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t nl = err.find('\n', pos);
    if (nl == std::string::npos) nl = err.size();
    const std::string line = err.substr(pos, nl - pos);
    std::smatch m;
    if (std::regex_search(line, m, prefix)) lines.push_back(line.substr(m.length()));
    else lines.push_back("!" + line);
    pos = nl + 1;
  }
  return lines;
}

// MaskCreated replaces the value of every "created" member with "*" and
// appends the replaced values to times.
inline std::string MaskCreated(const std::string& body, std::vector<std::string>* times = nullptr) {
  static const std::regex created(R"re("created":"([^"]*)")re");
  std::string out;
  auto begin = std::sregex_iterator(body.begin(), body.end(), created);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out.append(body, last, static_cast<std::size_t>(it->position()) - last);
    out.append("\"created\":\"*\"");
    if (times != nullptr) times->push_back((*it)[1]);
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  out.append(body, last);
  return out;
}

// Ok and Fail are the envelopes of a success with data and of a failure.
inline std::string Ok(const std::string& data) {
  return R"({"status":"Success","message":null,"data":)" + data + "}\n";
}
inline std::string Fail(const std::string& message_json) {
  return R"({"status":"Error","message":)" + message_json + ",\"data\":null}\n";
}

// Step is one request of a table and the reply it must get. A body of
// nullopt sends no body. want_body is compared whole after MaskCreated; one
// that ends in '*' only as a prefix; an empty one not at all. A reply that
// should be an envelope must say so in its content type.
struct Step {
  std::string method;
  std::string target;
  std::optional<std::string> body;
  int want_status;
  std::string want_body;
};

inline void RunSteps(Board& board, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    const HttpReply r = board.Call(s.method, s.target, s.body);
    const std::string what = s.method + " " + s.target + " " + s.body.value_or("(no body)");
    EXPECT_EQ(r.status, s.want_status) << what << "\n" << r.body;
    const std::string got = MaskCreated(r.body);
    if (!s.want_body.empty() && s.want_body.back() == '*') {
      const std::string prefix = s.want_body.substr(0, s.want_body.size() - 1);
      EXPECT_EQ(got.substr(0, prefix.size()), prefix) << what;
    } else if (!s.want_body.empty()) {
      EXPECT_EQ(got, s.want_body) << what;
    }
    if (s.want_body.rfind("{\"status\":", 0) == 0) {
      EXPECT_EQ(r.Header("content-type"), "application/json") << what;
    }
  }
}

// SeedCard empties the tables, then stores the project 1 with the name
// project, the status 1 "Todo" and one issue of both.
inline void SeedCard(Board& board, const std::string& project) {
  board.Reset();
  RunSteps(board, {
      {"POST", "/api/projects", fmt::format(R"({{"name":"{}"}})", project), 201, ""},
      {"POST", "/api/statuses", R"({"name":"Todo"})", 200, ""},
      {"POST", "/api/issues", R"({"name":"Card","status_id":1,"project_id":1})", 200, ""},
  });
}

// OrderBody is a reorder body that lists the id 1 n times after the text
// head, which opens the body up to its "positions" member.
inline std::string OrderBody(const std::string& head, std::size_t n) {
  std::string body = head + "[";
  for (std::size_t k = 0; k < n; ++k) body += k == 0 ? "1" : ",1";
  return body + "]}";
}

// StoreLine is one request of a table and the lines on standard output it
// must cause; it must write nothing on standard error.
struct StoreLine {
  std::string method, target;
  std::optional<std::string> body;
  std::vector<std::string> plain;
};

inline void ExpectStoreLines(Board& board, const std::vector<StoreLine>& cases) {
  for (const StoreLine& c : cases) {
    const Board::Mark mark = board.Now();
    board.Call(c.method, c.target, c.body);
    EXPECT_EQ(PlainLines(board.OutSince(mark)), c.plain) << c.method << " " << c.target;
    EXPECT_EQ(board.ErrSince(mark), "") << c.method << " " << c.target;
  }
}

// KeepAlive is one HTTP/1.1 connection used for a series of requests.
class KeepAlive {
 public:
  explicit KeepAlive(int port) : fd_(support::Connect(port)) {}
  ~KeepAlive() {
    if (fd_ >= 0) close(fd_);
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // Send writes one request and reads its reply (status 0 on failure).
  HttpReply Send(const std::string& method, const std::string& target, const std::string& body) {
    HttpReply reply;
    if (fd_ < 0) return reply;
    const std::string req = fmt::format(
        "{} {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        method, target, body.size(), body);
    std::size_t done = 0;
    while (done < req.size()) {
      const ssize_t n = send(fd_, req.data() + done, req.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return reply;
      done += static_cast<std::size_t>(n);
    }
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Read()) return reply;
    }
    const std::string head = buf_.substr(0, head_end);
    reply.status = std::atoi(head.substr(head.find(' ') + 1).c_str());
    std::size_t length = 0;
    static const std::regex cl(R"((?:^|\r\n)[Cc]ontent-[Ll]ength: *(\d+))");
    std::smatch m;
    if (std::regex_search(head, m, cl)) length = std::stoul(m[1]);
    while (buf_.size() < head_end + 4 + length) {
      if (!Read()) {
        reply.status = 0;
        return reply;
      }
    }
    reply.body = buf_.substr(head_end + 4, length);
    buf_.erase(0, head_end + 4 + length);
    return reply;
  }

 private:
  bool Read() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 15000) <= 0) return false;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_;
};

}  // namespace tests::api
