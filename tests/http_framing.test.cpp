// Raw-socket tests of request framing and body limits against the real
// process and database: each case sends bytes as a hostile client would and
// checks the answer, whether the connection closed, that only a well-framed
// complete body ever reached a handler (rows in projects), and that the
// server then still serves a new connection.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/api_support.hpp"
#include "tests/support/loopback.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxBody = 4096;
const std::string kProject = R"({"name":"x"})";
const std::string kTooLarge = R"({"status":"Error","message":"request body too large","data":null})" "\n";

// TheBoard starts the server with a small body limit, and with an open-files
// soft limit below the hard one for it to raise.
std::map<std::string, std::optional<std::string>> SmallBodyAndLowFilesLimit() {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = std::min<rlim_t>(l.rlim_max, 1024);
  ::setrlimit(RLIMIT_NOFILE, &l);
  return {{"MAX_BODY", std::to_string(kMaxBody)}};
}

tests::api::Board& TheBoard() {
  static tests::api::Board board(SmallBodyAndLowFilesLimit());
  return board;
}

// Outcome is what a raw client saw: everything read, and whether the
// server closed the connection within the wait.
struct Outcome {
  std::string read;
  bool closed = false;
};

// Exchange sends bytes (one at a time when trickle), half-closes when
// asked, then reads until the server closes or wait has passed.
Outcome Exchange(int port, const std::string& bytes, bool trickle, bool half_close,
                 std::chrono::milliseconds wait) {
  Outcome out;
  const int fd = tests::support::Connect(port);
  if (fd < 0) return out;
  const std::size_t step = trickle ? 1 : bytes.size();
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    if (::send(fd, bytes.data() + i, std::min(step, bytes.size() - i), MSG_NOSIGNAL) <= 0) break;
    if (trickle) std::this_thread::sleep_for(1ms);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.read.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// StatusOf is the status code of the first reply in text, 0 when none.
int StatusOf(const std::string& text) {
  if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12) return 0;
  return std::stoi(text.substr(9, 3));
}

std::string Head(std::string_view framing) {
  return fmt::format("POST /api/projects HTTP/1.1\r\nHost: localhost\r\n{}\r\n", framing);
}

std::string Chunked(const std::vector<std::string>& chunks) {
  std::string out;
  for (const auto& c : chunks) out += fmt::format("{:x}\r\n{}\r\n", c.size(), c);
  return out + "0\r\n\r\n";
}

// Padded is the project body padded with blanks to size bytes.
std::string Padded(std::size_t size) { return kProject + std::string(size - kProject.size(), ' '); }

TEST(HttpFraming, HostileRequestsNeverReachAHandler) {
  tests::api::Board& board = TheBoard();
  // A complete request hidden in a body that must never be run as the next one.
  const std::string hidden = Head(fmt::format("Content-Length: {}\r\n", kProject.size())) + kProject;
  struct Case {
    std::string name, bytes;
    int status;          // 0: no reply at all
    bool closed;         // the server closes the connection
    int stored = 0;      // rows the request may add
    bool trickle = false;
    bool half_close = false;
    std::string body = {};  // when not empty, the reply must end with it
  };
  const std::vector<Case> cases = {
      {"coding gzip, smuggled request", Head("Transfer-Encoding: gzip\r\n") + hidden, 400, true},
      {"coding identity", Head("Transfer-Encoding: identity\r\n") + hidden, 400, true},
      {"coding xchunked", Head("Transfer-Encoding: xchunked\r\n") + hidden, 400, true},
      {"chunked then identity", Head("Transfer-Encoding: chunked, identity\r\n") + hidden, 400, true},
      {"chunked listed twice", Head("Transfer-Encoding: chunked, chunked\r\n") + Chunked({kProject}), 400, true},
      {"chunked in two fields", Head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + Chunked({kProject}),
       400, true},
      {"gzip before chunked", Head("Transfer-Encoding: gzip, chunked\r\n") + Chunked({kProject}), 400, true},
      {"empty coding", Head("Transfer-Encoding: \r\n") + hidden, 400, true},
      {"chunked and a length", Head("Transfer-Encoding: chunked\r\nContent-Length: 12\r\n") + Chunked({kProject}), 400,
       true},
      {"a length and chunked", Head("Content-Length: 12\r\nTransfer-Encoding: chunked\r\n") + Chunked({kProject}), 400,
       true},
      {"gzip and a length", Head("Transfer-Encoding: gzip\r\nContent-Length: 12\r\n") + kProject, 400, true},
      {"malformed chunk", Head("Transfer-Encoding: chunked\r\n") + "2\r\n{}0\r\n\r\n", 400, true},
      {"bad trailer, one byte at a time", Head("Transfer-Encoding: chunked\r\n") + "0\r\nabc\r\n0\r\n\r\n", 400, true, 0,
       true},
      {"huge length, complete object", Head("Content-Length: 1000000000000\r\n") + kProject, 413, true, 0, false, false,
       kTooLarge},
      {"huge length awaiting 100", Head("Content-Length: 1000000000000\r\nExpect: 100-continue\r\n"), 413, true, 0,
       false, false, kTooLarge},
      {"chunked body growing past the limit",
       Head("Transfer-Encoding: chunked\r\n") + Chunked({kProject, std::string(3000, ' '), std::string(3000, ' ')}), 413,
       true, 0, false, false, kTooLarge},
      {"just over the limit", Head(fmt::format("Content-Length: {}\r\n", kMaxBody + 1)) + Padded(kMaxBody + 1), 413, true,
       0, false, false, kTooLarge},
      {"body cut short", Head("Content-Length: 100\r\n") + kProject, 0, true, 0, false, true},
      {"chunked body cut short", Head("Transfer-Encoding: chunked\r\n") + "c\r\n" + kProject + "\r\n", 0, true, 0, false,
       true},
      // Controls: well-framed bodies are served and the connection stays open.
      {"at the limit", Head(fmt::format("Content-Length: {}\r\n", kMaxBody)) + Padded(kMaxBody), 201, false, 1},
      {"chunked, one byte at a time", Head("Transfer-Encoding: chunked\r\n") + Chunked({"{\"na", "me\":\"x\"}"}), 201,
       false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = board.Sql("select count(*) from projects");
    const Outcome got = Exchange(board.port(), c.bytes, c.trickle, c.half_close, c.closed ? 5000ms : 500ms);
    EXPECT_EQ(StatusOf(got.read), c.status) << got.read;
    if (c.status == 0) {
      EXPECT_EQ(got.read, "");
    }
    EXPECT_EQ(got.closed, c.closed) << got.read;
    if (!c.body.empty()) {
      EXPECT_TRUE(got.read.ends_with(c.body)) << got.read;
      EXPECT_NE(got.read.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << got.read;
    }
    // Exactly one reply: nothing hidden in a body was run.
    EXPECT_EQ(got.read.find("HTTP/1.1 ", 1), std::string::npos) << got.read;
    EXPECT_EQ(std::stoi(board.Sql("select count(*) from projects")), std::stoi(before) + c.stored);
    EXPECT_EQ(board.Call("GET", "/api/projects").status, 200);
  }
}

TEST(HttpFraming, OpenFilesSoftLimitIsRaisedToTheHardLimit) {
  // So that a flood of connections meets the connection cap, not the descriptor limit.
  std::ifstream limits(fmt::format("/proc/{}/limits", TheBoard().server().pid()));
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  ASSERT_FALSE(soft.empty()) << line;
  EXPECT_EQ(soft, hard);
}

}  // namespace
