// The whole board through the real server and PostgreSQL: the export's
// document and its framing, the import into an empty board (export, import,
// export again gives the same document) and into one that holds rows, dry
// runs, documents refused whole, the import's own body limit, and the
// memory an export of 100,000 cards takes.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/api_support.hpp"
#include "tests/support/coding.hpp"
#include "tests/support/loopback.hpp"

namespace {

using tests::api::Board;
using tests::support::HttpReply;

// One server and database cluster is started on first use and shared by every test that calls
// this, so rows and sequences left by one test are still there in the next. Tests that compare
// contents therefore begin with Reset or SeedOddBoard. A test that needs other settings or an
// unused process builds its own Board.
Board& TheBoard() {
  static Board board;
  return board;
}

// Document is the export's body as the client reads it: the chunks joined
// and, when it came so, unzipped; "" when it is not whole.
std::string Document(const HttpReply& r) {
  // The chunks are the outer layer and gzip the inner one, so they must come off in this order. A
  // body that fails to unchunk skips the unzip and comes back as "".
  auto body = tests::support::Unchunk(r.body);
  if (body && r.Header("content-encoding") == "gzip") body = tests::support::Gunzip(*body);
  return body.value_or("");
}

// The checks are EXPECT because gtest's ASSERT macros return without a value and so cannot stand
// in a function that returns one. After a failure the caller still gets a string, possibly an
// empty one.
std::string Export(Board& board) {
  const HttpReply r = board.Call("GET", "/api/export");
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string doc = Document(r);
  EXPECT_FALSE(doc.empty()) << r.body;
  return doc;
}

// WithoutTime is the document without the line that holds the export time.
std::string WithoutTime(const std::string& doc) { return doc.substr(doc.find('\n')); }

// The reply is handed back unchecked, since callers expect refusals as well as successes.
HttpReply Import(Board& board, const std::string& doc, bool dry_run = false) {
  return board.Call("POST", dry_run ? "/api/import?dry_run=1" : "/api/import", doc);
}

// The statements run in order, because later ones may rely on rows of earlier ones. The first
// failure leaves this helper and skips the rest, but an ASSERT returns only from its own function,
// so the calling test goes on.
void Sql(Board& board, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) ASSERT_EQ(board.db().Psql(sql), 0) << sql;
}

// Rows is every row of the three tables (a refused import may leave gaps in
// the sequences, as any failed insert does, but no row).
std::string Rows(Board& board) {
  // The order by makes two snapshots comparable as text; without it PostgreSQL promises no row
  // order.
  return board.Sql("select * from projects order by id") + "\n" + board.Sql("select * from statuses order by id") +
         "\n" + board.Sql("select * from issues order by id");
}

// SeedOddBoard fills the board with what a document must carry exactly:
// NULL and empty descriptions, texts beyond ASCII and with characters JSON
// escapes, gaps in ids and positions, an empty column, a fraction of a
// second in the creation times.
void SeedOddBoard(Board& board) {
  // Restarting the ids at 1 is what lets the tests write ids out in their expected texts.
  board.Reset();
  // The deleted rows make the gaps: "Gone" took project id 3 and "gone" issue id 3, so "Third" is
  // issue 4. The sequences stay past them, and the next ids would be project 4 and issue 5.
  // Changing the insert order changes the expected documents of the export and import tests.
  Sql(board, {
      "insert into projects (name, description, key) values ('Website', null, 'WEB'), "
      "('Ünïcödé 日本 ✓', 'quote \" backslash \\ <b>&amp;</b>', 'ÜNÏ'), ('Gone', '', 'GON')",
      "delete from projects where name = 'Gone'",
      "insert into statuses (name, description, position) values ('Todo', null, 0), ('Doing', 'in progress', 5), "
      "('Empty', '', 9)",
      "insert into issues (name, description, position, project_id, status_id, created) values "
      "('Fix ✓', null, 0, 1, 1, '2026-01-02 03:04:05.123456+00'), "
      "(E'line\\none\\ttab', E'two\\nlines \\u2028', 7, 2, 1, '1999-12-31 23:59:59+05:30'), "
      "('gone', null, 1, 1, 1, now()), "
      "('Third', '', 4294967295, 1, 2, '2026-06-01 00:00:00.5+00')",
      "delete from issues where name = 'gone'",
  });
}

TEST(Export, TheWholeBoardInOneDocument) {
  Board& board = TheBoard();
  SeedOddBoard(board);
  const HttpReply r = board.Call("GET", "/api/export");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/json");
  // A chunked answer must not carry a Content-Length as well, hence the empty one expected next.
  EXPECT_EQ(r.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(r.Header("content-length"), "");
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  // The request names no Accept-Encoding, so the answer is neither compressed nor marked as
  // varying by it.
  EXPECT_EQ(r.Header("content-encoding"), "");
  EXPECT_EQ(r.Header("vary"), "");
  EXPECT_TRUE(std::regex_match(r.Header("content-disposition"),
                               std::regex(R"(attachment; filename="board-\d{4}-\d\d-\d\d\.json")")))
      << r.Header("content-disposition");
  const std::string doc = Document(r);
  // The first line holds the only part that differs from run to run, so it is matched by shape, up
  // to its closing comma. The rest, from the line feed on, is compared exactly below.
  const std::regex head(R"(\{"format":"issue-board","version":1,"exported":"\d{4}-\d\d-\d\dT[^"]+"\,)");
  EXPECT_TRUE(std::regex_match(doc.substr(0, doc.find('\n')), head)) << doc;
  EXPECT_EQ(WithoutTime(doc),
            "\n\"projects\":[\n"
            "{\"id\":1,\"name\":\"Website\",\"description\":null,\"key\":\"WEB\"},\n"
            "{\"id\":2,\"name\":\"Ünïcödé 日本 ✓\",\"description\":\"quote \\\" backslash \\\\ "
            "\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\",\"key\":\"ÜNÏ\"}\n"
            "],\n\"statuses\":[\n"
            "{\"id\":1,\"name\":\"Todo\",\"description\":null,\"position\":0},\n"
            "{\"id\":2,\"name\":\"Doing\",\"description\":\"in progress\",\"position\":5},\n"
            "{\"id\":3,\"name\":\"Empty\",\"description\":\"\",\"position\":9}\n"
            "],\n\"issues\":[\n"
            "{\"id\":1,\"name\":\"Fix ✓\",\"description\":null,\"position\":0,"
            "\"created\":\"2026-01-02T03:04:05.123456Z\",\"status_id\":1,\"project_id\":1},\n"
            "{\"id\":2,\"name\":\"line\\none\\ttab\",\"description\":\"two\\nlines \\u2028\",\"position\":7,"
            "\"created\":\"1999-12-31T18:29:59Z\",\"status_id\":1,\"project_id\":2},\n"
            "{\"id\":4,\"name\":\"Third\",\"description\":\"\",\"position\":4294967295,"
            "\"created\":\"2026-06-01T00:00:00.5Z\",\"status_id\":2,\"project_id\":1}\n"
            "]}\n");
}

TEST(Export, CompressedChunkedOrPlainAsAsked) {
  Board& board = TheBoard();
  SeedOddBoard(board);
  const std::string plain = WithoutTime(Export(board));
  struct Case {
    const char* name;
    std::string accept;  // "" for no Accept-Encoding
    std::string coding, vary;
  };
  // Vary is expected whenever the client sent Accept-Encoding, even if the answer is then plain.
  // In "identity preferred", identity has no q and so counts as 1, which beats gzip's 0.1.
  const Case cases[] = {
      {"gzip", "gzip", "gzip", "Accept-Encoding"},
      {"gzip among others", "br;q=1, gzip;q=0.8, identity;q=0.5", "gzip", "Accept-Encoding"},
      {"identity preferred", "gzip;q=0.1, identity", "", "Accept-Encoding"},
      {"brotli only", "br", "", "Accept-Encoding"},
      {"none", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> headers;
    // An empty accept leaves the header out altogether, which is a different request from one with
    // an empty value.
    if (!c.accept.empty()) headers["Accept-Encoding"] = c.accept;
    const HttpReply r = tests::support::Http(board.port(), "GET", "/api/export", std::nullopt, headers);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-encoding"), c.coding);
    EXPECT_EQ(r.Header("vary"), c.vary);
    EXPECT_EQ(WithoutTime(Document(r)), plain);
  }
  // HTTP/1.0 knows no chunks: the body runs to the end of the connection.
  const std::string old = tests::support::RawExchange(board.port(), "GET /api/export HTTP/1.0\r\n\r\n");
  ASSERT_EQ(old.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << old;
  EXPECT_EQ(old.find("Transfer-Encoding"), std::string::npos) << old;
  // The body starts 4 bytes after the blank line is found, past "\r\n\r\n", and is compared
  // without unchunking.
  EXPECT_EQ(WithoutTime(old.substr(old.find("\r\n\r\n") + 4)), plain);
  // HEAD: the head alone, nothing read from the database.
  const HttpReply head = board.Call("HEAD", "/api/export");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_NE(head.Header("content-disposition").find("attachment"), std::string::npos);
}

TEST(Import, IntoAnEmptyBoardKeepsEveryIdAndExportsTheSameDocument) {
  Board& board = TheBoard();
  SeedOddBoard(board);
  const std::string first = Export(board);
  // Emptied without resetting the sequences (which stay further on: a
  // project had the id 3), and with them set back.
  const struct {
    const char* empty;
    // The start of the reply's id for the first project created after the import. A plain truncate
    // leaves the sequence at 3, so the next id is 4. With the sequence restarted, the highest id
    // is the document's 2, so the next must be 3.
    const char* next_project;
  } cases[] = {{"truncate issues, statuses, projects", "\"id\":4,"},
               {"truncate issues, statuses, projects restart identity", "\"id\":3,"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.empty);
    Sql(board, {c.empty});
    // The dry run goes first, while the board is empty. Had it stored anything, the count below
    // would not be 0 and the real import would no longer meet an empty board.
    const HttpReply dry = Import(board, first, true);
    ASSERT_EQ(dry.status, 200) << dry.body;
    EXPECT_EQ(dry.body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"dry_run\":true,\"projects\":2,"
                        "\"statuses\":3,\"issues\":3,\"ids\":\"kept\",\"statuses_matched\":0,\"problems\":[],"
                        "\"problem_count\":0}}\n");
    EXPECT_EQ(board.Sql("select count(*) from projects"), "0");
    const HttpReply done = Import(board, first);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"dry_run\":false,\"projects\":2,"
                         "\"statuses\":3,\"issues\":3,\"ids\":\"kept\",\"statuses_matched\":0,\"problems\":[],"
                         "\"problem_count\":0}}\n");
    // This comparison has to come before the "Later" rows are created, as they would show up in
    // the second export.
    EXPECT_EQ(WithoutTime(Export(board)), WithoutTime(first));
    // New rows take ids past the imported ones.
    const HttpReply created = board.Call("POST", "/api/projects", R"({"name":"Later"})");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_NE(created.body.find(c.next_project), std::string::npos) << created.body;
    const HttpReply card = board.Call("POST", "/api/issues", R"({"name":"Later","status_id":3,"project_id":1})");
    // Both cases give 5: issue 4 is in the document and is also the highest id the sequence had
    // given out.
    EXPECT_NE(card.body.find("\"data\":{\"id\":5,"), std::string::npos) << card.body;
  }
}

TEST(Import, IntoABoardThatHoldsRowsAddsEverythingAsNewRows) {
  Board& board = TheBoard();
  board.Reset();
  Sql(board, {
      "insert into projects (name, description, key) values ('Mine', 'kept', 'MIN')",
      "insert into statuses (name, description, position) values ('Todo', 'mine', 0), ('Other', null, 1)",
      "insert into issues (name, position, project_id, status_id) values ('mine', 3, 1, 1)",
  });
  const std::string doc = R"({"format":"issue-board","version":1,
"projects":[{"id":10,"name":"P","description":null,"key":"PRO"},{"id":11,"name":"Q","description":"q","key":"QQ"}],
"statuses":[{"id":20,"name":"Todo","description":"theirs","position":0},
            {"id":21,"name":"New column","description":null,"position":4},
            {"id":22,"name":"Second new","description":"","position":2}],
"issues":[{"id":30,"name":"late","description":null,"position":5,"created":"2026-01-01T00:00:00Z","status_id":20,"project_id":10},
          {"id":31,"name":"early","description":"e","position":1,"created":"2026-01-02T00:00:00Z","status_id":20,"project_id":11},
          {"id":32,"name":"alone","description":"","position":0,"created":"2026-01-03T00:00:00Z","status_id":21,"project_id":10}]})";
  const std::string before = Rows(board);
  const HttpReply dry = Import(board, doc, true);
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_NE(dry.body.find(R"("ids":"new","statuses_matched":1,"problems":[])"), std::string::npos) << dry.body;
  EXPECT_EQ(Rows(board), before) << "a dry run writes nothing";

  const HttpReply done = Import(board, doc);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find(R"("projects":2,"statuses":3,"issues":3,"ids":"new","statuses_matched":1)"),
            std::string::npos)
      << done.body;
  EXPECT_EQ(board.Sql("select id, name, description, key from projects order by id"),
            "1|Mine|kept|MIN\n2|P||PRO\n3|Q|q|QQ");
  EXPECT_EQ(board.Sql("select id, name, description, position from statuses order by position"),
            "1|Todo|mine|0\n2|Other||1\n4|Second new||2\n3|New column||3");
  // Column 1 already has a card at 3, so the imported ones follow it by document position: "early"
  // (1) becomes 4 and "late" (5) becomes 5. "alone" opens a new column at 0. Status and project
  // ids are translated too, such as 20 to 1 and 11 to 3. The first card's creation time is read
  // back because the database set it.
  EXPECT_EQ(board.Sql("select id, name, position, status_id, project_id, created from issues order by id"),
            "1|mine|3|1|1|" + board.Sql("select created from issues where id = 1") +
                "\n2|late|5|1|2|2026-01-01 00:00:00+00\n3|early|4|1|3|2026-01-02 00:00:00+00"
                "\n4|alone|0|3|2|2026-01-03 00:00:00+00");
}

TEST(Import, ADocumentWithAProblemStoresNothing) {
  Board& board = TheBoard();
  board.Reset();
  // The card at 4294967295 fills the column "Full" up to its last position; the second half of the
  // test depends on it.
  Sql(board, {"insert into projects (name, key) values ('Mine', 'MIN')",
              "insert into statuses (name, position) values ('Full', 0)",
              "insert into issues (name, position, project_id, status_id) values ('last', 4294967295, 1, 1)"});
  std::string doc = R"({"format":"issue-board","version":1,"projects":[{"id":1,"name":"P","description":null,"key":"P"}],)"
                    R"("statuses":[{"id":1,"name":"Todo","description":null,"position":0}],"issues":[)";
  for (int i = 1; i <= 1000; ++i) {
    // Doubled braces are fmt's escape for single ones. Only card 500 gets a time that cannot be
    // parsed, and as paths count from 0 it is reported as issues[499].
    doc += fmt::format(R"({}{{"id":{},"name":"card {}","description":null,"position":{},"created":"{}","status_id":1,"project_id":1}})",
                       i == 1 ? "" : ",\n", i, i, i, i == 500 ? "the day before" : "2026-01-01T00:00:00Z");
  }
  doc += "]}";
  const std::string before = Rows(board);

  const HttpReply dry = Import(board, doc, true);
  ASSERT_EQ(dry.status, 200) << dry.body;
  // A dry run reports problems with 200 and counts the 999 sound cards. With a problem present,
  // ids and statuses_matched are null. The real import below answers 400 with the same problem as
  // its message.
  EXPECT_NE(dry.body.find(R"("dry_run":true,"projects":1,"statuses":1,"issues":999,"ids":null,"statuses_matched":null,)"
                          R"("problems":[{"path":"issues[499].created","message":"want a time in RFC 3339 form)"),
            std::string::npos)
      << dry.body;
  const HttpReply bad = Import(board, doc);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.rfind(R"({"status":"Error","message":"issues[499].created: want a time in RFC 3339 form, such as 2026-12-22T05:38:50Z, in the years 1 to 9999","data":{"dry_run":false,)",
                           0),
            0u)
      << bad.body;
  EXPECT_EQ(Rows(board), before);

  // Sound as a document, refused by the database half-way: the column
  // "Full" matched by name has no position left after its last card.
  std::string full = doc;
  full.replace(full.find("the day before"), 14, "2026-01-01T00:00:00Z");
  full.replace(full.find("\"Todo\""), 6, "\"Full\"");
  const HttpReply refused = Import(board, full);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("violates check constraint \\\"issues_position_check\\\""), std::string::npos)
      << refused.body;
  // Equal rows show that whatever the import had inserted before the refusal was undone.
  EXPECT_EQ(Rows(board), before);
  const HttpReply broken = Import(board, doc.substr(0, doc.size() / 2));
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body.rfind(R"({"status":"Error","message":"not JSON at byte )", 0), 0u) << broken.body;
  EXPECT_EQ(Rows(board), before);
}

TEST(Import, HasABodyLimitOfItsOwn) {
  // The limits are read from the environment of the process, so this test needs its own server.
  Board board({{"MAX_BODY", "300"}, {"MAX_IMPORT", "5000"}});
  const std::string small = R"({"format":"issue-board","version":1,"projects":[],"statuses":[],"issues":[]})";
  // Spaces before the closing brace make the body larger while it stays valid JSON: a little over
  // 3000 bytes, between the limits of 300 and 5000. Another 3000 spaces take it past 5000.
  const std::string padded = small.substr(0, small.size() - 1) + std::string(3000, ' ') + "}";
  EXPECT_EQ(board.Call("POST", "/api/projects", R"({"name":")" + std::string(400, 'x') + R"("})").status, 413);
  EXPECT_EQ(Import(board, padded).status, 200) << "above max_body, within max_import";
  EXPECT_EQ(Import(board, padded + std::string(3000, ' ')).status, 413);
  // A chunked body is held to the same limit as it comes.
  const auto chunked = [&](const std::string& body) {
    // The request is written by hand to send one chunk, its size in hexadecimal, and then the
    // closing empty chunk. No total length is announced, so the server can only find the excess
    // while reading.
    return tests::support::RawExchange(
        board.port(), fmt::format("POST /api/import HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "{:x}\r\n{}\r\n0\r\n\r\n",
                                  body.size(), body));
  };
  EXPECT_EQ(chunked(padded).rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(chunked(padded + std::string(3000, ' ')).rfind("HTTP/1.1 413 Payload Too Large", 0), 0u);
}

// Resident is the process's resident memory in KiB: VmRSS, or VmHWM (the
// peak) from /proc.
long Resident(int pid, const std::string& field = "VmRSS") {
  // A line looks like "VmRSS:   1234 kB"; stol skips the blanks and stops before the unit. When
  // the process is gone or the field is absent, the result is -1.
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

TEST(Export, OfManyCardsHoldsLittleOfTheDocument) {
  // A server of its own, whose peak memory is this export's.
  Board board;
  // Cards are dealt round the five columns: i % 5 picks the column and i / 5 the position, so no
  // two cards share a place. The literal ids hold because the cluster is new.
  Sql(board, {"insert into projects (name, key) values ('Website', 'WEB')",
              "insert into statuses (name, position) select 'S' || i, i from generate_series(0, 4) i",
              "insert into issues (name, description, position, project_id, status_id) "
              "select 'Card number ' || i, repeat('Some words of a description. ', 4) || i, i / 5, 1, 1 + i % 5 "
              "from generate_series(1, 100000) i"});
  const int pid = board.server().pid();
  const long before = Resident(pid);
  // The client reads a little, then stops reading for a while, so that the
  // server meets a full socket and whatever it holds shows.
  const int fd = tests::support::Connect(board.port(), 64 * 1024);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(tests::support::SendAll(fd, "GET /api/export HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  std::size_t bytes = 0;
  long most = before;
  std::string tail;
  char buf[65536];
  // The loop ends when the peer closes, on an error or after 15 seconds of silence. It does not
  // look for the end of the document itself, so the tail is checked afterwards.
  for (bool paused = false;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 15'000) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
    tail.append(buf, static_cast<std::size_t>(n));
    // Seven bytes are the length of the line end and empty chunk that close a chunked body,
    // "\r\n0\r\n\r\n". Keeping just those spares the test from holding the document.
    if (tail.size() > 7) tail.erase(0, tail.size() - 7);
    // The single pause comes after 4 MiB, when the export is well under way, and memory is sampled
    // at its end.
    if (!paused && bytes > (4u << 20)) {
      paused = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      most = std::max(most, Resident(pid));
    }
  }
  close(fd);
  // VmHWM catches peaks between the samples. It covers the process's whole life, so a peak from
  // before the export counts as growth too.
  most = std::max({most, Resident(pid), Resident(pid, "VmHWM")});
  EXPECT_EQ(tail, "\r\n0\r\n\r\n") << "the document arrived whole";
  const long growth_kib = most - before;
  fmt::print("export of 100,000 cards: {} bytes on the wire; resident memory {} KiB before, at most {} KiB during "
             "(grew {} KiB, {:.1f}% of the document)\n",
             bytes, before, most, growth_kib, 100.0 * growth_kib * 1024 / static_cast<double>(bytes));
  // Makes sure the document is over 10 MiB, large enough for the next comparison to mean
  // something.
  EXPECT_GT(bytes, 10u << 20);
  // Growth is in KiB and bytes is not, hence the factor. For 20,000,000 bytes on the wire, growth
  // may be at most 19,531 KiB.
  EXPECT_LT(growth_kib * 1024, static_cast<long>(bytes));
}

TEST(Export, ADatabaseDownAnswers400) {
  Board& board = TheBoard();
  board.db().Stop();
  const HttpReply r = board.Call("GET", "/api/export");
  // The database is started again before any check, so that the shared board works for whatever
  // test follows.
  board.db().Start();
  EXPECT_EQ(r.status, 400);
  // The failure must be noticed before the download's headers are sent; after a 200 head the
  // status could no longer change.
  EXPECT_EQ(r.Header("content-disposition"), "");
  EXPECT_EQ(r.body.rfind(R"({"status":"Error","message":")", 0), 0u) << r.body;
}

}  // namespace
