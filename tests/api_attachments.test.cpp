// The attachment routes on an open board: a large file up and down with its
// bytes intact and the server's memory far below its size, the limit by
// Content-Length and by a chunked body, a cut upload, how files are served
// (types, names), attachments going with their card, and their change
// notifications.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_support.hpp"
#include "tests/support/sse.hpp"

namespace tests::api {
namespace {

constexpr std::size_t kLimit = 26214400;  // server.max_attachment's default

Board& board() {
  static Board b;
  return b;
}

HttpReply Upload(const std::string& target, const std::string& name, const std::string& type,
                 const std::string& body) {
  std::map<std::string, std::string> headers;
  if (!name.empty()) headers["X-File-Name"] = name;
  if (!type.empty()) headers["Content-Type"] = type;
  return board().Call("POST", target, body, headers);
}

// Stored counts the rows of both tables, as "attachments|chunks".
std::string Stored() {
  return board().Sql("select (select count(*) from attachments) || '|' || (select count(*) from attachment_chunks)");
}

// Fresh empties the board and stores one card (issue 1); attachments go with it.
void Fresh() {
  SeedCard(board(), "Web");
  ASSERT_EQ(board().db().Psql("alter sequence attachments_id_seq restart"), 0);
}

// Idle waits until no backend of the database holds a transaction open (an
// upload under way, or one the server has not yet rolled back).
bool Idle() {
  for (int i = 0; i < 500; ++i) {
    if (board().Sql("select count(*) from pg_stat_activity where datname = 'board' and xact_start is not null "
                    "and pid <> pg_backend_pid()") == "0") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::size_t RssKiB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// Growth is how far the server's resident memory rose above where it was
// while work ran, sampled every millisecond, in KiB.
template <class Work>
std::size_t Growth(Work work) {
  const pid_t pid = board().server().pid();
  const std::size_t before = RssKiB(pid);
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{before};
  std::thread sampler([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), RssKiB(pid)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done.store(true);
  sampler.join();
  return peak.load() > before ? peak.load() - before : 0;
}

std::string RandomBytes(std::size_t n) {
  std::mt19937_64 gen(42);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

// Exchange writes head and then body to a fresh connection on a thread of
// its own (the server may answer, and close, before it has all of it) and
// gives everything read until the server closes.
std::string Exchange(const std::string& head, const std::string& body) {
  const int fd = support::Connect(board().port());
  if (fd < 0) return "";
  std::thread writer([fd, &head, &body] { support::SendAll(fd, head) && support::SendAll(fd, body); });
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 15000) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  shutdown(fd, SHUT_RDWR);
  writer.join();
  close(fd);
  return out;
}

std::string Chunked(const std::string& data, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::string_view p = std::string_view(data).substr(at, piece);
    out += fmt::format("{:x}\r\n", p.size());
    out.append(p);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

const std::string kTooLarge = Fail(R"("request body too large")");

TEST(Attachments, ALargeFileGoesUpAndDownWholeInLittleMemory) {
  Fresh();
  // A first round trip, so that what any request makes once is there before measuring.
  ASSERT_EQ(Upload("/api/issues/1/attachments", "warm.bin", "", RandomBytes(600'000)).status, 201);
  ASSERT_EQ(board().Call("GET", "/api/attachments/1").body.size(), 600'000u);

  const std::string file = RandomBytes(kLimit);
  HttpReply up;
  const std::size_t up_growth = Growth([&] { up = Upload("/api/issues/1/attachments", "big.bin", "", file); });
  ASSERT_EQ(up.status, 201) << up.body;
  EXPECT_EQ(MaskCreated(up.body),
            Ok(R"({"id":2,"issue_id":1,"name":"big.bin","content_type":"application/octet-stream","size":26214400,)"
               R"("created":"*","uploaded_by":null})"));
  EXPECT_EQ(board().Sql("select count(*), max(length(data)) from attachment_chunks where attachment_id = 2"),
            "100|262144");

  HttpReply down;
  const std::size_t down_growth = Growth([&] { down = board().Call("GET", "/api/attachments/2"); });
  ASSERT_EQ(down.status, 200);
  EXPECT_EQ(down.Header("content-length"), "26214400");
  EXPECT_TRUE(down.body == file) << "the bytes downloaded differ from those uploaded";

  // The file is 25,600 KiB: the server holds a few chunks of 256 KiB of it
  // at a time (measured: about 0.7 MiB up, 1.3 MiB down), bounded here at
  // 4 MiB, a margin for a loaded machine, far below the file.
  fmt::print("resident memory growth: upload {} KiB, download {} KiB, of a {} KiB file\n", up_growth, down_growth,
             kLimit / 1024);
  constexpr std::size_t kHeldKiB = 4 * 1024;
  EXPECT_LT(up_growth, kHeldKiB);
  EXPECT_LT(down_growth, kHeldKiB);
}

TEST(Attachments, ALargerBodyIsRefusedAndStoresNothing) {
  Fresh();
  const std::string head = "POST /api/issues/1/attachments HTTP/1.1\r\nHost: localhost\r\nX-File-Name: x.bin\r\n";
  // By its length: at once, before "100 Continue" and before any byte of it.
  const std::string by_length =
      Exchange(head + fmt::format("Content-Length: {}\r\nExpect: 100-continue\r\n\r\n", kLimit + 1), "");
  EXPECT_TRUE(by_length.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << by_length;
  EXPECT_TRUE(by_length.ends_with("\r\n\r\n" + kTooLarge)) << by_length;
  EXPECT_EQ(by_length.find("100 Continue"), std::string::npos);
  // A chunked body is cut as it passes the limit, its chunks written meanwhile rolled back.
  const std::string by_chunks =
      Exchange(head + "Transfer-Encoding: chunked\r\n\r\n", Chunked(RandomBytes(kLimit + 300'000), 100'000));
  EXPECT_TRUE(by_chunks.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << by_chunks.substr(0, 200);
  EXPECT_TRUE(by_chunks.ends_with(kTooLarge)) << by_chunks.substr(0, 200);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Stored(), "0|0");
  // Within the limit a chunked body is stored as any other.
  const std::string fits = Exchange(head + "Transfer-Encoding: chunked\r\n\r\n", Chunked(RandomBytes(300'000), 7'000));
  EXPECT_TRUE(fits.starts_with("HTTP/1.1 201 Created\r\n")) << fits;
  EXPECT_EQ(board().Sql("select size from attachments"), "300000");
}

TEST(Attachments, ACutUploadStoresNothing) {
  Fresh();
  const int fd = support::Connect(board().port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(support::SendAll(fd,
                               "POST /api/issues/1/attachments HTTP/1.1\r\nHost: localhost\r\nX-File-Name: cut.bin\r\n"
                               "Content-Length: 2000000\r\n\r\n" +
                                   RandomBytes(1'000'000)));
  // Its transaction is open, its first chunks written.
  bool writing = false;
  for (int i = 0; i < 500 && !writing; ++i) {
    writing = board().Sql("select count(*) from pg_stat_activity where datname = 'board' and xact_start is not null "
                          "and pid <> pg_backend_pid()") != "0";
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(writing);
  close(fd);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Stored(), "0|0");
  EXPECT_EQ(board().Call("GET", "/api/issues/1/attachments").body, Ok("[]"));
}

TEST(Attachments, AnUploadThatStopsIsCutAndStoresNothing) {
  Fresh();
  // The body must keep coming: 64 KiB within each read timeout (10 s).
  const int fd = support::Connect(board().port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(support::SendAll(fd,
                               "POST /api/issues/1/attachments HTTP/1.1\r\nHost: localhost\r\nX-File-Name: slow.bin\r\n"
                               "Content-Length: 1000000\r\n\r\n" +
                                   RandomBytes(300'000)));
  const auto start = std::chrono::steady_clock::now();
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  char buf[256];
  EXPECT_LE(recv(fd, buf, sizeof buf, 0), 0) << "a cut upload gets no answer";
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(9));
  close(fd);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Stored(), "0|0");
}

TEST(Attachments, NoFileIsServedAsAPage) {
  Fresh();
  struct Case {
    std::string type, query;
    std::string served, disposition;
  };
  const std::vector<Case> cases = {
      {"text/html", "", "application/octet-stream", "attachment"},
      {"text/html", "?inline=1", "application/octet-stream", "attachment"},
      {"image/svg+xml", "?inline=1", "application/octet-stream", "attachment"},
      {"application/xhtml+xml", "", "application/octet-stream", "attachment"},
      {"", "", "application/octet-stream", "attachment"},
      {"image/png", "", "image/png", "attachment"},
      {"image/png", "?inline=1", "image/png", "inline"},
      {"Image/JPEG; q=1", "?inline=1", "image/jpeg", "inline"},
  };
  const std::string page = "<html><script>alert(document.cookie)</script></html>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.query);
    const HttpReply up = Upload("/api/issues/1/attachments", "f", c.type, page);
    ASSERT_EQ(up.status, 201) << up.body;
    const std::size_t at = up.body.find("\"id\":") + 5;
    const std::string id = up.body.substr(at, up.body.find(',', at) - at);
    const HttpReply r = board().Call("GET", "/api/attachments/" + id + c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, page);
    EXPECT_EQ(r.Header("content-type"), c.served);
    EXPECT_EQ(r.Header("content-disposition"), c.disposition + "; filename=\"f\"; filename*=UTF-8''f");
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.Header("content-security-policy"), "default-src 'none'; sandbox");
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_EQ(r.Header("content-length"), std::to_string(page.size()));
    const HttpReply head = board().Call("HEAD", "/api/attachments/" + id + c.query);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(page.size()));
    EXPECT_EQ(head.Header("content-type"), c.served);
  }
  // The list keeps the type as it was given.
  EXPECT_NE(board().Call("GET", "/api/issues/1/attachments").body.find(R"("content_type":"text/html")"),
            std::string::npos);
}

TEST(Attachments, NamesAreKeptAndServedSafely) {
  Fresh();
  // a"b"\r\nSet-Cookie: x=1 Zürich.txt, percent-encoded as the header carries it.
  const HttpReply up = Upload("/api/issues/1/attachments", "a%22b%22%0D%0ASet-Cookie%3A%20x%3D1%20Z%C3%BCrich.txt",
                              "text/plain", "hello");
  ASSERT_EQ(up.status, 201) << up.body;
  EXPECT_NE(up.body.find(R"("name":"a\"b\"\r\nSet-Cookie: x=1 Zürich.txt")"), std::string::npos) << up.body;
  const std::string raw = support::RawExchange(
      board().port(), "GET /api/attachments/1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"a_b___Set-Cookie: x=1 Z__rich.txt\"; "
                      "filename*=UTF-8''a%22b%22%0D%0ASet-Cookie%3A%20x%3D1%20Z%C3%BCrich.txt\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos) << head;
  EXPECT_TRUE(raw.ends_with("\r\n\r\nhello")) << raw;

  struct Case {
    std::string name, message;
  };
  const std::vector<Case> refused = {
      {"", "name: required"},
      {"a%zz", "name: not percent-encoded"},
      {"a%FF", "name: not UTF-8"},
      {"a%00b", "name: holds a NUL"},
      {std::string(256, 'a'), "name: at most 255 bytes"},
  };
  for (const Case& c : refused) {
    const HttpReply r = Upload("/api/issues/1/attachments", c.name, "", "x");
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, Fail("\"" + c.message + "\"")) << c.name;
  }
  EXPECT_EQ(Stored(), "1|1");
}

TEST(Attachments, GoWithTheirCard) {
  Fresh();
  RunSteps(board(), {
      {"POST", "/api/issues", R"({"name":"Other","status_id":1,"project_id":1})", 200, ""},
      {"GET", "/api/issues/1/attachments", std::nullopt, 200, Ok("[]")},
      {"GET", "/api/issues/99/attachments", std::nullopt, 404, Fail(R"("issue not found")")},
      {"GET", "/api/issues/x/attachments", std::nullopt, 400,
       Fail(R"("strconv.ParseUint: parsing \"x\": invalid syntax")")},
      {"GET", "/api/attachments/1", std::nullopt, 404, Fail(R"("attachment not found")")},
      {"DELETE", "/api/attachments/1", std::nullopt, 404, Fail(R"("attachment not found")")},
      {"GET", "/api/attachments/99999999999", std::nullopt, 404, Fail(R"("attachment not found")")},
  });
  EXPECT_EQ(Upload("/api/issues/99/attachments", "a.txt", "", "x").body, Fail(R"("issue not found")"));
  EXPECT_EQ(Upload("/api/issues/1/attachments", "a.txt", "text/plain", "one").status, 201);
  EXPECT_EQ(Upload("/api/issues/1/attachments", "b.txt", "text/plain", RandomBytes(300'000)).status, 201);
  EXPECT_EQ(Upload("/api/issues/2/attachments", "c.txt", "text/plain", "").status, 201);
  EXPECT_EQ(MaskCreated(board().Call("GET", "/api/issues/1/attachments").body),
            Ok(R"([{"id":1,"issue_id":1,"name":"a.txt","content_type":"text/plain","size":3,"created":"*",)"
               R"("uploaded_by":null},{"id":2,"issue_id":1,"name":"b.txt","content_type":"text/plain",)"
               R"("size":300000,"created":"*","uploaded_by":null}])"));
  EXPECT_EQ(board().Call("GET", "/api/attachments/3").body, "");
  EXPECT_EQ(Stored(), "3|3");
  // The card's details count them.
  const auto count = [](const std::string& target) {
    const std::string body = board().Call("GET", target).body;
    std::vector<std::string> counts;
    for (auto at = body.find("\"attachments\":"); at != std::string::npos; at = body.find("\"attachments\":", at + 1)) {
      counts.push_back(body.substr(at + 14, body.find_first_of(",}", at) - at - 14));
    }
    return counts;
  };
  EXPECT_EQ(count("/api/issues/1?include=card"), std::vector<std::string>{"2"});
  EXPECT_EQ(count("/api/issues/?include=card"), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(count("/api/issues/"), std::vector<std::string>{});
  RunSteps(board(), {
      {"DELETE", "/api/attachments/1", std::nullopt, 200, Ok("1")},
      {"GET", "/api/attachments/1", std::nullopt, 404, Fail(R"("attachment not found")")},
  });
  EXPECT_EQ(count("/api/issues/1?include=card"), std::vector<std::string>{"1"});
  RunSteps(board(), {
      {"DELETE", "/api/issues/1", std::nullopt, 200, Ok("1")},
      {"GET", "/api/attachments/2", std::nullopt, 404, Fail(R"("attachment not found")")},
      {"GET", "/api/issues/1/attachments", std::nullopt, 404, Fail(R"("issue not found")")},
  });
  EXPECT_EQ(Stored(), "1|0");  // the other card's empty file, which has no chunk
  // Emptying the cards as scripts do, without cascade, empties the attachments too.
  EXPECT_EQ(Upload("/api/issues/2/attachments", "d.txt", "text/plain", "four").status, 201);
  ASSERT_EQ(board().db().Psql("truncate issues, statuses, projects"), 0);
  EXPECT_EQ(Stored(), "0|0");
}

TEST(Attachments, AddingAndRemovingUpdateTheCard) {
  Fresh();
  support::SseClient events(board().port());
  ASSERT_EQ(events.status(), 200);
  const auto card_update = [&](std::size_t nth) {
    return events.WaitFor(
        [&, seen = std::size_t{0}](const support::SseEvent& e) mutable {
          return e.event == "issue" && e.data == R"({"op":"update","id":1})" && ++seen == nth;
        },
        std::chrono::seconds(5));
  };
  ASSERT_EQ(Upload("/api/issues/1/attachments", "a.txt", "", "x").status, 201);
  EXPECT_TRUE(card_update(1));
  ASSERT_EQ(board().Call("DELETE", "/api/attachments/1").status, 200);
  EXPECT_TRUE(card_update(2));
}

}  // namespace
}  // namespace tests::api
