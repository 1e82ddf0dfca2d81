// The whole board with a card's details through the real server and
// PostgreSQL, on a board with accounts: the export's document of version 2
// (?include=details), its import into an empty board (export, import,
// export again gives the same document) and into one that holds rows
// (references followed, labels of one name merged, accounts matched by
// address and those of no account dropped and counted), a detail that
// breaks a rule refused whole, and what a reader who does not see a
// project is given.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/accounts_support.hpp"
#include "tests/support/coding.hpp"

namespace {

using tests::accounts::Call;
using tests::accounts::Credential;
using tests::api::Board;
using tests::support::HttpReply;

// Fixture is a board with accounts: Ann, its admin, and Eda, an editor.
struct Fixture {
  // The board is a member, so it is fully built before the constructor body uses it to create the
  // accounts.
  Board board;
  Credential ann, eda;
  Fixture() {
    ann = tests::accounts::First(board);
    // The invitation is sent with Ann's credential, so her account has to exist first. The
    // expected documents rely on this order: Ann is account 1 and Eda account 2.
    eda = tests::accounts::Invited(board, ann, "Eda", "eda@example.com", "editor", "eda's password").session;
  }
};

// The static is built at the first call and then shared by all tests in this process. Rows
// therefore outlive a test, which is why each one begins with SeedDetails.
Fixture& The() {
  static Fixture f;
  return f;
}

// A body that can't be unchunked becomes an empty string, so the failure shows up in the
// comparisons that follow.
std::string Document(const HttpReply& r) { return tests::support::Unchunk(r.body).value_or(""); }

// The default query asks for version 2 and an empty one for version 1. The status is checked with
// EXPECT because ASSERT can't be used in a function that returns a value.
std::string Export(const Credential& who, const std::string& query = "?include=details") {
  const HttpReply r = Call(The().board, who, "GET", "/api/export" + query);
  EXPECT_EQ(r.status, 200) << r.body;
  return Document(r);
}

// Keeps everything from the first newline on, so the header line, which also carries the version,
// is left out of comparisons. A document with no newline makes substr throw.
std::string WithoutTime(const std::string& doc) { return doc.substr(doc.find('\n')); }

// Always sent as Ann, the admin. A dry run differs only in the query, so both kinds can be given
// the same document and their replies compared.
HttpReply Import(const std::string& doc, bool dry_run = false) {
  return Call(The().board, The().ann, "POST", dry_run ? "/api/import?dry_run=1" : "/api/import", doc);
}

// Returns void so that ASSERT_EQ can stop at the first failing statement. That leaves only this
// helper: the calling test carries on.
void Sql(const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) ASSERT_EQ(The().board.db().Psql(sql), 0) << sql;
}

// SeedDetails fills the board with two projects and every kind of detail:
// labels of both (one name in each), a card's labels, assignees, due dates
// with and without a time, comments with and without an author, edited or
// not, checklists and a column's limit.
void SeedDetails() {
  The().board.Reset();
  // The inserts name no ids but refer to each other by 1, 2 and 3, and kDetails spells the same
  // numbers out, so the sequences must start again from 1. Parents come before the rows that refer
  // to them. The accounts are not seeded here: 1 and 2 are those the fixture made.
  Sql({"truncate labels, card_labels, card_assignees, comments, checklist_items restart identity",
       "insert into projects (name, description, key) values ('Web', null, 'WEB'), ('Ops', 'ops', 'OPS')",
       "insert into statuses (name, description, position, wip_limit) values ('Todo', null, 0, 3), ('Done', '', 1, null)",
       "insert into issues (name, description, position, project_id, status_id, created, due, due_time) values "
       "('Fix', null, 0, 1, 1, '2026-01-02 03:04:05.5+00', '2026-12-31 15:00:00+00', true), "
       "('Ship', 'x', 0, 2, 2, '2026-01-03 00:00:00+00', '2027-01-05 00:00:00+00', false), "
       "('Plain', null, 1, 1, 1, '2026-01-04 00:00:00+00', null, false)",
       "insert into labels (project_id, name, color) values (1, 'Bug', 'red'), (1, 'Ünï \"q\"', 'blue'), "
       "(2, 'Bug', 'green')",
       "insert into card_labels values (1, 1), (1, 2), (2, 3)",
       "insert into card_assignees values (1, 1), (1, 2), (2, 2)",
       "insert into comments (issue_id, author_id, body, created, edited) values "
       "(1, 2, E'Seen\\non Safari', '2026-12-20 10:00:00.25+00', null), "
       "(1, null, 'from an open board', '2026-12-20 11:00:00+00', '2026-12-21 12:00:00+00'), "
       "(2, 1, 'Shipped', '2026-12-22 09:00:00+00', null)",
       "insert into checklist_items (issue_id, position, text, done) values (1, 0, 'Reproduce', true), "
       "(1, 1, 'Fix', false), (2, 0, 'Deploy', false)"});
}

// The tail of a version 2 export of the seeded board, from the newline after the issues' closing
// "]," to the end. Only rows with something to say appear: the column Done has no limit and the
// card Plain no due date, so neither is listed. Rows are joined by a comma and a newline, which
// the reader test below relies on when it cuts some out.
const char* const kDetails =
    "\n\"wip_limits\":[\n"
    "{\"status_id\":1,\"limit\":3}\n"
    "],\n\"due_dates\":[\n"
    "{\"issue_id\":1,\"due\":\"2026-12-31T15:00:00Z\",\"time\":true},\n"
    "{\"issue_id\":2,\"due\":\"2027-01-05T00:00:00Z\",\"time\":false}\n"
    "],\n\"labels\":[\n"
    "{\"id\":1,\"project_id\":1,\"name\":\"Bug\",\"color\":\"red\"},\n"
    "{\"id\":2,\"project_id\":1,\"name\":\"Ünï \\\"q\\\"\",\"color\":\"blue\"},\n"
    "{\"id\":3,\"project_id\":2,\"name\":\"Bug\",\"color\":\"green\"}\n"
    "],\n\"card_labels\":[\n"
    "{\"issue_id\":1,\"label_id\":1},\n{\"issue_id\":1,\"label_id\":2},\n{\"issue_id\":2,\"label_id\":3}\n"
    "],\n\"assignees\":[\n"
    "{\"issue_id\":1,\"account_id\":1,\"email\":\"ann@example.com\"},\n"
    "{\"issue_id\":1,\"account_id\":2,\"email\":\"eda@example.com\"},\n"
    "{\"issue_id\":2,\"account_id\":2,\"email\":\"eda@example.com\"}\n"
    "],\n\"comments\":[\n"
    "{\"id\":1,\"issue_id\":1,\"author_id\":2,\"author_email\":\"eda@example.com\",\"body\":\"Seen\\non Safari\","
    "\"created\":\"2026-12-20T10:00:00.25Z\",\"edited\":null},\n"
    "{\"id\":2,\"issue_id\":1,\"author_id\":null,\"author_email\":null,\"body\":\"from an open board\","
    "\"created\":\"2026-12-20T11:00:00Z\",\"edited\":\"2026-12-21T12:00:00Z\"},\n"
    "{\"id\":3,\"issue_id\":2,\"author_id\":1,\"author_email\":\"ann@example.com\",\"body\":\"Shipped\","
    "\"created\":\"2026-12-22T09:00:00Z\",\"edited\":null}\n"
    "],\n\"checklist\":[\n"
    "{\"id\":1,\"issue_id\":1,\"position\":0,\"text\":\"Reproduce\",\"done\":true},\n"
    "{\"id\":2,\"issue_id\":1,\"position\":1,\"text\":\"Fix\",\"done\":false},\n"
    "{\"id\":3,\"issue_id\":2,\"position\":0,\"text\":\"Deploy\",\"done\":false}\n"
    "]}\n";

// Exports one board in both versions and compares them in two parts: the rows up to the end of the
// issues must be equal, and what follows in version 2 must be kDetails.
TEST(ExportDetails, AskedForTheyFollowTheIssuesAndWithoutTheDocumentIsAsBefore) {
  SeedDetails();
  const std::string plain = Export(The().ann, "");
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the document has this prefix.
  EXPECT_EQ(plain.rfind("{\"format\":\"issue-board\",\"version\":1,", 0), 0u) << plain;
  EXPECT_EQ(plain.substr(plain.size() - 4), "\n]}\n") << "version 1 ends with the issues";
  EXPECT_EQ(plain.find("labels"), std::string::npos);
  const std::string doc = Export(The().ann);
  EXPECT_EQ(doc.rfind("{\"format\":\"issue-board\",\"version\":2,", 0), 0u) << doc;
  // Marks where the issues' list closes and the details begin. Both checks below cut the document
  // at this offset, so the test stops if it is not found.
  const std::size_t issues_end = doc.find("\n],\n\"wip_limits\"");
  ASSERT_NE(issues_end, std::string::npos) << doc;
  // WithoutTime begins at the first newline, so that newline's offset is subtracted from
  // issues_end to get the length of the shared part. The header lines are left out because their
  // versions differ.
  EXPECT_EQ(WithoutTime(doc).substr(0, issues_end - doc.find('\n')), WithoutTime(plain).substr(0, issues_end - doc.find('\n')))
      << "the rows of version 1 are written as in version 1";
  // Skips the three characters newline, "]" and ",", so the rest starts with the newline that
  // opens kDetails.
  EXPECT_EQ(doc.substr(issues_end + 3), kDetails) << doc;
}

// A round trip: export, empty the board, import, export again. With nothing in the way the import
// can keep the ids of the document, so the two exports can be compared as text.
TEST(ImportDetails, IntoAnEmptyBoardKeepsEveryIdAndExportsTheSameDocument) {
  SeedDetails();
  const std::string first = Export(The().ann);
  Sql({"truncate issues, statuses, projects"});
  // The statement above names only three tables, so this makes sure the details went with them.
  // The two counts are joined as text, hence "00".
  EXPECT_EQ(The().board.Sql("select count(*) from labels") + The().board.Sql("select count(*) from comments"), "00");
  // The end of the reply, the same for the dry run and the real one, which differ only in the
  // dry_run flag before it. There are three issues but two due dates, as Plain has none.
  const std::string report =
      "\"projects\":2,\"statuses\":2,\"issues\":3,\"wip_limits\":1,\"due_dates\":2,\"labels\":3,\"card_labels\":3,"
      "\"assignees\":3,\"comments\":3,\"checklist\":3,\"ids\":\"kept\",\"statuses_matched\":0,\"labels_merged\":0,"
      "\"assignees_dropped\":0,\"authors_cleared\":0,\"problems\":[],\"problem_count\":0}}\n";
  // Taken after the tables are emptied, so it is the state the dry run has to leave untouched.
  const std::string before = tests::accounts::Snapshot(The().board);
  const HttpReply dry = Import(first, true);
  EXPECT_EQ(dry.body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"dry_run\":true," + report);
  EXPECT_EQ(tests::accounts::Snapshot(The().board), before) << "a dry run writes nothing";
  const HttpReply done = Import(first);
  EXPECT_EQ(done.body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"dry_run\":false," + report);
  EXPECT_EQ(WithoutTime(Export(The().ann)), WithoutTime(first));
  // New rows of each kind take ids past the imported ones.
  const HttpReply label = Call(The().board, The().ann, "POST", "/api/projects/1/labels", R"({"name":"New","color":"teal"})");
  // Labels 1 to 3 came from the document, so the next is 4; the same holds for the comment and the
  // checklist item below. These rows are added only after the exports are compared, since they
  // would change the second one.
  EXPECT_NE(label.body.find("\"data\":{\"id\":4,"), std::string::npos) << label.body;
  const HttpReply comment = Call(The().board, The().ann, "POST", "/api/issues/1/comments", R"({"body":"later"})");
  EXPECT_NE(comment.body.find("\"data\":{\"id\":4,"), std::string::npos) << comment.body;
  const HttpReply item = Call(The().board, The().ann, "POST", "/api/issues/1/checklist", R"({"text":"later"})");
  EXPECT_NE(item.body.find("\"data\":{\"id\":4,"), std::string::npos) << item.body;
}

// The seeded rows stay, so the document's ids from 10 to 61 serve only to link its own rows and
// the import reports new ids. The result is read by name through joins, limited to the project
// with key NEW.
TEST(ImportDetails, IntoABoardThatHoldsRowsFollowsEveryReference) {
  SeedDetails();
  // Each special case is in here once: a column name the board already has, labels differing only
  // in case, and an address with no account. The account ids 7, 8 and 9 match neither Ann's nor
  // Eda's, so only the addresses can lead to them.
  const std::string doc = R"({"format":"issue-board","version":2,
"projects":[{"id":10,"name":"New","description":null,"key":"NEW"}],
"statuses":[{"id":20,"name":"Todo","description":null,"position":0},{"id":21,"name":"Later","description":null,"position":1}],
"issues":[{"id":30,"name":"A","description":null,"position":0,"created":"2026-01-01T00:00:00Z","status_id":20,"project_id":10},
          {"id":31,"name":"B","description":null,"position":0,"created":"2026-01-01T00:00:00Z","status_id":21,"project_id":10}],
"wip_limits":[{"status_id":20,"limit":9},{"status_id":21,"limit":4}],
"due_dates":[{"issue_id":31,"due":"2027-02-01T08:30:00Z","time":true}],
"labels":[{"id":40,"project_id":10,"name":"Bug","color":"red"},{"id":41,"project_id":10,"name":"BUG","color":"blue"},
          {"id":42,"project_id":10,"name":"Docs","color":"teal"}],
"card_labels":[{"issue_id":30,"label_id":40},{"issue_id":30,"label_id":41},{"issue_id":31,"label_id":41},
               {"issue_id":31,"label_id":42}],
"assignees":[{"issue_id":30,"account_id":7,"email":"EDA@Example.COM"},{"issue_id":30,"account_id":8,"email":"gone@example.com"},
             {"issue_id":31,"account_id":9,"email":"ann@example.com"}],
"comments":[{"id":50,"issue_id":30,"author_id":7,"author_email":"Eda@example.com","body":"mine","created":"2026-01-02T00:00:00Z","edited":null},
            {"id":51,"issue_id":30,"author_id":8,"author_email":"gone@example.com","body":"theirs","created":"2026-01-03T00:00:00Z","edited":"2026-01-04T00:00:00Z"},
            {"id":52,"issue_id":31,"author_id":null,"author_email":null,"body":"nobody's","created":"2026-01-05T00:00:00Z","edited":null}],
"checklist":[{"id":60,"issue_id":30,"position":5,"text":"one","done":true},{"id":61,"issue_id":31,"position":0,"text":"two","done":false}]})";
  // The counts by kind are of rows in the document, not of rows stored: labels is 3 though one is
  // merged, and assignees is 3 though one is dropped. The later fields tell the difference.
  const std::string report =
      "\"projects\":1,\"statuses\":2,\"issues\":2,\"wip_limits\":2,\"due_dates\":1,\"labels\":3,\"card_labels\":4,"
      "\"assignees\":3,\"comments\":3,\"checklist\":2,\"ids\":\"new\",\"statuses_matched\":1,\"labels_merged\":1,"
      "\"assignees_dropped\":1,\"authors_cleared\":1,\"problems\":[],\"problem_count\":0}}\n";
  const std::string before = tests::accounts::Snapshot(The().board);
  EXPECT_EQ(Import(doc, true).body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"dry_run\":true," + report);
  EXPECT_EQ(tests::accounts::Snapshot(The().board), before) << "a dry run writes nothing";
  EXPECT_EQ(Import(doc).body, "{\"status\":\"Success\",\"message\":null,\"data\":{\"dry_run\":false," + report);
  Board& b = The().board;
  // The column Todo existed: it keeps its own limit; Later is new.
  EXPECT_EQ(b.Sql("select name, coalesce(wip_limit, 0) from statuses order by id"), "Todo|3\nDone|0\nLater|4");
  EXPECT_EQ(b.Sql("select i.name, s.name, p.key, coalesce(i.due::text, '-'), i.due_time from issues i "
                  "join statuses s on s.id = i.status_id join projects p on p.id = i.project_id where p.key = 'NEW' "
                  "order by i.id"),
            "A|Todo|NEW|-|f\nB|Later|NEW|2027-02-01 08:30:00+00|t");
  // Label 41, BUG, is folded into 40, which came first and keeps its name and colour. Card A
  // carried both and must end up with one link: a doubled one would read "A,A,B".
  EXPECT_EQ(b.Sql("select l.name, l.color, string_agg(i.name, ',' order by i.name) from labels l "
                  "join projects p on p.id = l.project_id left join card_labels c on c.label_id = l.id "
                  "left join issues i on i.id = c.issue_id where p.key = 'NEW' group by l.id order by l.id"),
            "Bug|red|A,B\nDocs|teal|B");
  EXPECT_EQ(b.Sql("select i.name, a.name from card_assignees c join issues i on i.id = c.issue_id "
                  "join accounts a on a.id = c.account_id join projects p on p.id = i.project_id where p.key = 'NEW' "
                  "order by i.name, a.name"),
            "A|Eda\nB|Ann");
  // A comment whose author has no account is kept, with its times, and loses only the author. Two
  // rows show "-" but authors_cleared is 1, because the third comment had no author to begin with.
  EXPECT_EQ(b.Sql("select i.name, c.body, coalesce(a.name, '-'), c.created, coalesce(c.edited::text, '-') "
                  "from comments c join issues i on i.id = c.issue_id left join accounts a on a.id = c.author_id "
                  "join projects p on p.id = i.project_id where p.key = 'NEW' order by c.id"),
            "A|mine|Eda|2026-01-02 00:00:00+00|-\nA|theirs|-|2026-01-03 00:00:00+00|2026-01-04 00:00:00+00\n"
            "B|nobody's|-|2026-01-05 00:00:00+00|-");
  // Position 5 is stored as given, not renumbered from 0.
  EXPECT_EQ(b.Sql("select i.name, t.position, t.text, t.done from checklist_items t join issues i on i.id = t.issue_id "
                  "join projects p on p.id = i.project_id where p.key = 'NEW' order by t.id"),
            "A|5|one|t\nB|0|two|f");
  // What was there is as it was.
  EXPECT_EQ(b.Sql("select count(*) from comments c join issues i on i.id = c.issue_id where i.project_id < 3"), "3");
}

// Spoils one label in an otherwise good export and expects no change at all, even though the
// projects, columns and cards ahead of it in the document are valid.
TEST(ImportDetails, ADetailThatBreaksARuleStoresNothing) {
  SeedDetails();
  std::string doc = Export(The().ann);
  // The text replaced is 14 characters long and occurs in the second label, which the error calls
  // labels[1], counting from 0.
  doc.replace(doc.find("\"color\":\"blue\""), 14, "\"color\":\"navy\"");
  const std::string before = tests::accounts::Snapshot(The().board);
  // The reply counts two labels out of three, so the count runs up to and including the bad one.
  // The fields on ids, merges and dropped accounts are null rather than 0, as nothing was stored.
  const HttpReply bad = Import(doc);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.rfind(R"({"status":"Error","message":"labels[1].color: want one of red, orange, yellow, green, teal, blue, purple, pink, brown, grey","data":{"dry_run":false,"projects":2,"statuses":2,"issues":3,"wip_limits":1,"due_dates":2,"labels":2,)", 0),
            0u)
      << bad.body;
  EXPECT_NE(bad.body.find(R"("ids":null,"statuses_matched":null,"labels_merged":null,"assignees_dropped":null,"authors_cleared":null,"problems":[{"path":"labels[1].color")"),
            std::string::npos)
      << bad.body;
  EXPECT_EQ(tests::accounts::Snapshot(The().board), before);
}

TEST(ExportDetails, LeavesOutWhatTheReaderDoesNotSee) {
  SeedDetails();
  // Restricting Ops with an empty member list takes it out of the editor's sight.
  const HttpReply restricted = Call(The().board, The().ann, "PUT", "/api/projects/2/members",
                                    R"({"restricted":true,"members":[]})");
  ASSERT_EQ(restricted.status, 200) << restricted.body;
  // Eda sees the project Web only: none of the rows of Ops or its card.
  std::string expected = kDetails;
  // Each of these rows is the last in its list, so it can be cut together with the comma and
  // newline before it, leaving valid JSON. Eda's own assignment to the Ops card goes too: the
  // card's project decides, not who is assigned. The column limits stay, as columns belong to no
  // project.
  for (const std::string row :
       {"{\"issue_id\":2,\"due\":\"2027-01-05T00:00:00Z\",\"time\":false}", "{\"issue_id\":2,\"label_id\":3}",
        "{\"id\":3,\"project_id\":2,\"name\":\"Bug\",\"color\":\"green\"}",
        "{\"issue_id\":2,\"account_id\":2,\"email\":\"eda@example.com\"}",
        "{\"id\":3,\"issue_id\":2,\"author_id\":1,\"author_email\":\"ann@example.com\",\"body\":\"Shipped\","
        "\"created\":\"2026-12-22T09:00:00Z\",\"edited\":null}",
        "{\"id\":3,\"issue_id\":2,\"position\":0,\"text\":\"Deploy\",\"done\":false}"}) {
    const std::size_t at = expected.find(",\n" + row);
    ASSERT_NE(at, std::string::npos) << row;
    // The 2 added to the length is for the comma and the newline.
    expected.erase(at, row.size() + 2);
  }
  std::string doc;
  // Tries up to 50 times with 50 ms between, so about 2.5 seconds plus the requests. Running out
  // of tries is not an error here; the check after the loop reports it.
  for (int attempt = 0; attempt < 50; ++attempt) {  // the restriction reaches the instance's cache
    doc = Export(The().eda);
    if (doc.find("Ops") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(doc.find("\"name\":\"Ops\""), std::string::npos) << doc;
  EXPECT_EQ(doc.substr(doc.find("\n],\n\"wip_limits\"") + 3), expected);
  // The board is shared with the other tests, so the restriction is lifted again.
  Sql({"update projects set restricted = false", "delete from project_members"});
}

}  // namespace
