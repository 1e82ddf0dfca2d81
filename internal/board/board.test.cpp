/*
 * Holds the writer and the reader of board documents to one text form. Two tests go full circle,
 * from rows to text and back, and compare the result section by section. The fault tests build
 * JSON by hand from shared string pieces and look at the path and message of the first problem
 * alone. Sample supplies rows on the edges of what the reader takes, and Write runs the writer in
 * its order: Begin, the rows section by section, End.
 */
#include <map>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "internal/board/read.hpp"
#include "internal/board/write.hpp"

namespace internal::board {
namespace {

// The rows hold together, as the reader demands: the issues name projects and statuses that are
// present. Among them are a null description beside an empty one, texts that need escaping and a
// status no issue uses.
Document Sample() {
  Document d;
  d.projects = {{1, "Web", std::nullopt, "WEB"}, {7, "Ünïcode <&> \"q\"", "", "ÜNÏ"}};
  d.statuses = {{2, "Todo", "Not started", 0}, {5, "Empty column", std::nullopt, 9}};
  // Position 4294967295 is the largest the reader takes, and -62135596800 is 0001-01-01T00:00:00Z,
  // the start of the earliest year it allows. The third time has a single nanosecond, so all nine
  // digits of the fraction have to survive.
  d.issues = {{3, "Fix\nlogin", std::nullopt, 0, clock::InUTC(1797917930, 316150000), 2, 1},
              {4, "日本語 ✓", "line\ttab \\ slash", 4294967295u, clock::InUTC(-62135596800, 0), 2, 7},
              {9, "gap", "", 10, clock::InUTC(1797917930, 1), 2, 7}};
  return d;
}

// Covers the three sections of version 1; details in d are left out, so the test for them drives
// the writer itself.
std::string Write(const Document& d, const clock::Time& exported) {
  std::string out;
  DocumentWriter w;
  w.Begin(out, exported);
  w.Add(out, std::span(d.projects));
  w.Add(out, std::span(d.statuses));
  // The result of Add is checked for the rows that hold times, here and for due dates and comments
  // below. It has to be EXPECT, as ASSERT does not compile in a function that returns a value.
  EXPECT_TRUE(w.Add(out, std::span(d.issues)));
  w.End(out);
  return out;
}

Reading Read(std::string_view text) { return ReadDocument(text); }

// ProblemCase is a document and its first problem.
struct ProblemCase {
  const char* name;
  std::string text;
  std::string path, message;  // of the first problem; the message's start
};

// Later problems are left unchecked, since one broken value may bring on others.
void ExpectFirstProblems(std::span<const ProblemCase> cases) {
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading r = Read(c.text);
    // Guards front() below, which is undefined on an empty list. ASSERT leaves this function
    // alone: the remaining cases are skipped, but the calling test runs on.
    ASSERT_GE(r.problem_count, 1u);
    EXPECT_EQ(r.problems.front().path, c.path);
    // rfind from position 0 can match at the start only, so this is a prefix test. A case may thus
    // leave out an ending that comes from the JSON library, as in "not JSON at byte 0: ".
    EXPECT_EQ(r.problems.front().message.rfind(c.message, 0), 0u) << r.problems.front().message;
  }
}

TEST(Document, WrittenOneRowPerLine) {
  Document d;
  d.projects = {{1, "Web", std::nullopt, "WEB"}};
  d.issues = {{3, "Fix", "a<b", 2, clock::Time{1797917930, 316150000, 3600}, 2, 1}};
  // Both times are the same second with an offset of 3600: exported keeps the offset and reads
  // 06:38:50+01:00, while the row's time is turned to UTC and reads 05:38:50Z. The fraction
  // 316150000 loses its trailing zeros and becomes .31615.
  EXPECT_EQ(Write(d, clock::Time{1797917930, 0, 3600}),
            "{\"format\":\"issue-board\",\"version\":1,\"exported\":\"2026-12-22T06:38:50+01:00\",\n"
            "\"projects\":[\n"
            "{\"id\":1,\"name\":\"Web\",\"description\":null,\"key\":\"WEB\"}\n"
            "],\n"
            "\"statuses\":[\n"
            "],\n"
            "\"issues\":[\n"
            "{\"id\":3,\"name\":\"Fix\",\"description\":\"a\\u003cb\",\"position\":2,"
            "\"created\":\"2026-12-22T05:38:50.31615Z\",\"status_id\":2,\"project_id\":1}\n"
            "]}\n");
  // With no Add at all, Begin and End still have to bring out the three empty arrays, because the
  // reader faults a missing one.
  std::string empty;
  DocumentWriter w;
  w.Begin(empty, clock::InUTC(0, 0));
  w.End(empty);
  EXPECT_EQ(empty, "{\"format\":\"issue-board\",\"version\":1,\"exported\":\"1970-01-01T00:00:00Z\",\n"
                   "\"projects\":[\n],\n\"statuses\":[\n],\n\"issues\":[\n]}\n");
}

TEST(Document, WrittenInBatchesAsAtOnce) {
  const Document d = Sample();
  std::string batched;
  DocumentWriter w;
  w.Begin(batched, clock::InUTC(5, 0));
  // The split falls inside a section, so the second call has to go on with a comma and not with a
  // new section head.
  w.Add(batched, std::span(d.projects).subspan(0, 1));
  w.Add(batched, std::span(d.projects).subspan(1));
  // An empty batch ahead of the real one must leave no trace, neither a stray comma nor a second
  // head.
  w.Add(batched, std::span<const status::Status>());
  w.Add(batched, std::span(d.statuses));
  w.Add(batched, std::span(d.issues).subspan(0, 2));
  w.Add(batched, std::span(d.issues).subspan(2));
  w.End(batched);
  EXPECT_EQ(batched, Write(d, clock::InUTC(5, 0)));
}

TEST(Document, ReadsBackWhatWasWritten) {
  const Document d = Sample();
  const std::string text = Write(d, clock::InUTC(5, 0));
  const Reading r = Read(text);
  // What follows << is evaluated on failure alone, so front() is not called on the empty list of a
  // sound reading.
  ASSERT_EQ(r.problem_count, 0u) << r.problems.front().path << ": " << r.problems.front().message;
  EXPECT_EQ(r.doc.projects, d.projects);
  EXPECT_EQ(r.doc.statuses, d.statuses);
  EXPECT_EQ(r.doc.issues, d.issues);
  std::string rows;
  AppendRows(rows, std::span(d.projects).subspan(0, 1));
  EXPECT_EQ(rows, R"([{"id":1,"name":"Web","description":null,"key":"WEB"}])");
}

TEST(Document, ProblemsNameTheirPath) {
  // These 36 bytes end in a comma, so alone they are JSON cut short; hence the byte 36 in the
  // second case.
  const std::string head = R"({"format":"issue-board","version":1,)";
  // Project 1 and status 1 are what the issues below can refer to. The trailing comma lets a
  // section follow; the case of the missing section cuts it off before closing the object, to keep
  // the text valid JSON.
  const std::string ok_rows = R"("projects":[{"id":1,"name":"P","description":null,"key":"P"}],)"
                              R"("statuses":[{"id":1,"name":"S","description":"","position":0}],)";
  const auto issue = [&](const std::string& members) { return head + ok_rows + R"("issues":[)" + members + "]}"; };
  // The members of an issue without braces and without its two references, which the cases append
  // or leave out.
  const std::string good = R"("id":1,"name":"I","description":null,"position":0,"created":"2026-12-22T05:38:50Z")";
  // Some cases rest on the order of checks or on a limit. Version 3 comes with "projects":5, yet
  // the version is reported, as the reader stops there. The id 4294967296 is one past the largest.
  // 9999-12-31T23:00:00-02:00 is 10000-01-01T01:00:00Z in UTC, so its year is out of range. In the
  // duplicate case the fault lies on the second row and names the first.
  const ProblemCase cases[] = {
      {"empty", "", "", "not JSON at byte 0: "},
      {"cut short", head, "", "not JSON at byte 36: "},
      {"trailing text", head + ok_rows + R"("issues":[]} x)", "", "not JSON at byte "},
      {"not an object", "[]", "", "want a JSON object"},
      {"no format", R"({"version":1})", "format", "missing"},
      {"another format", R"({"format":"trello","version":1})", "format", "want \"issue-board\""},
      {"no version", R"({"format":"issue-board"})", "version", "missing"},
      {"a later version", R"({"format":"issue-board","version":3,"projects":5})", "version",
       "unknown format version 3: this server reads version 1 or 2"},
      {"version as text", R"({"format":"issue-board","version":"1"})", "version",
       "unknown format version \"1\": this server reads version 1"},
      {"unknown top member", head + ok_rows + R"("issues":[],"extra":1})", "extra", "unknown member"},
      {"exported not text", head + R"("exported":5,)" + ok_rows + R"("issues":[]})", "exported", "want a string"},
      {"missing section", head + ok_rows.substr(0, ok_rows.size() - 1) + "}", "issues", "missing"},
      {"section not a list", head + ok_rows + R"("issues":{}})", "issues", "want an array"},
      {"row not an object", issue("1"), "issues[0]", "want an object"},
      {"id zero", head + R"("projects":[{"id":0,"name":"P","description":null,"key":"P"}],"statuses":[],"issues":[]})",
       "projects[0].id", "want a whole number from 1 to 4294967295"},
      {"id too large", head + R"("projects":[{"id":4294967296,"name":"P","description":null,"key":"P"}],"statuses":[],"issues":[]})",
       "projects[0].id", "want a whole number from 1 to 4294967295"},
      {"id negative", head + R"("projects":[{"id":-1,"name":"P","description":null,"key":"P"}],"statuses":[],"issues":[]})",
       "projects[0].id", "want a whole number from 1 to 4294967295"},
      {"id fraction", head + R"("projects":[{"id":1.5,"name":"P","description":null,"key":"P"}],"statuses":[],"issues":[]})",
       "projects[0].id", "want a whole number from 1 to 4294967295"},
      {"position negative", head + R"("projects":[],"statuses":[{"id":1,"name":"S","description":"","position":-1}],"issues":[]})",
       "statuses[0].position", "want a whole number from 0 to 4294967295"},
      {"name not text", issue(R"({"id":1,"name":5,"description":null,"position":0,"created":"2026-12-22T05:38:50Z","status_id":1,"project_id":1})"),
       "issues[0].name", "want a string"},
      {"description not text", issue(R"({"id":1,"name":"I","description":[],"position":0,"created":"2026-12-22T05:38:50Z","status_id":1,"project_id":1})"),
       "issues[0].description", "want a string or null"},
      {"text with NUL", issue(R"({"id":1,"name":"a\u0000b","description":null,"position":0,"created":"2026-12-22T05:38:50Z","status_id":1,"project_id":1})"),
       "issues[0].name", "a text holding U+0000 cannot be stored"},
      {"missing member", issue("{" + good + R"(,"status_id":1})"), "issues[0].project_id", "missing"},
      {"unknown member", issue("{" + good + R"(,"status_id":1,"project_id":1,"status":{}})"), "issues[0].status",
       "unknown member"},
      {"bad time", issue(R"({"id":1,"name":"I","description":null,"position":0,"created":"yesterday","status_id":1,"project_id":1})"),
       "issues[0].created", "want a time in RFC 3339 form, such as 2026-12-22T05:38:50Z, in the years 1 to 9999"},
      {"year 0", issue(R"({"id":1,"name":"I","description":null,"position":0,"created":"0000-12-31T23:00:00Z","status_id":1,"project_id":1})"),
       "issues[0].created", "want a time in RFC 3339 form, such as 2026-12-22T05:38:50Z, in the years 1 to 9999"},
      {"year past 9999 in UTC", issue(R"({"id":1,"name":"I","description":null,"position":0,"created":"9999-12-31T23:00:00-02:00","status_id":1,"project_id":1})"),
       "issues[0].created", "want a time in RFC 3339 form, such as 2026-12-22T05:38:50Z, in the years 1 to 9999"},
      {"missing status", issue("{" + good + R"(,"status_id":9,"project_id":1})"), "issues[0].status_id",
       "no status 9 in the document"},
      {"missing project", issue("{" + good + R"(,"status_id":1,"project_id":2})"), "issues[0].project_id",
       "no project 2 in the document"},
      {"duplicate id", issue("{" + good + R"(,"status_id":1,"project_id":1},{)" + good + R"(,"status_id":1,"project_id":1})"),
       "issues[1].id", "duplicate id 1 (also issues[0])"},
  };
  ExpectFirstProblems(cases);
}

TEST(Document, DetailProblemsNameTheirPath) {
  // There are two projects so that a label can belong to another one than issue 1, which is in
  // project 1. The text ends in a comma, ready for the detail sections.
  const std::string rows =
      R"({"format":"issue-board","version":2,"projects":[{"id":1,"name":"P","description":null,"key":"P"},)"
      R"({"id":2,"name":"Q","description":null,"key":"Q"}],)"
      R"("statuses":[{"id":1,"name":"S","description":"","position":0}],)"
      R"("issues":[{"id":1,"name":"I","description":null,"position":0,"created":"2026-12-22T05:38:50Z","status_id":1,"project_id":1}],)";
  const std::string label = R"({"id":1,"project_id":1,"name":"Bug","color":"red"})";
  // doc is a document of version 2 whose sections are the given ones, the
  // others empty.
  const auto doc = [&](std::map<std::string, std::string> given) {
    std::string text = rows;
    // A missing detail section is itself a fault in version 2, so all seven are written, empty
    // where nothing is given.
    for (const char* kind : {"wip_limits", "due_dates", "labels", "card_labels", "assignees", "comments", "checklist"}) {
      text += fmt::format(R"("{}":[{}],)", kind, given.count(kind) ? given[kind] : "");
    }
    // The loop leaves a comma after the last section; the closing brace takes its place.
    text.back() = '}';
    return text;
  };
  // The first case adds six sections by hand, because doc would supply the seventh. A label listed
  // twice is faulted at card_labels[1] as a whole, since neither id alone is wrong, while a second
  // limit points at its status_id. The long comment has 10001 characters, one more than allowed.
  const ProblemCase cases[] = {
      {"a section missing", rows + R"("wip_limits":[],"due_dates":[],"labels":[],"card_labels":[],"assignees":[],"comments":[]})",
       "checklist", "missing"},
      {"details in version 1", R"({"format":"issue-board","version":1,"projects":[],"statuses":[],"issues":[],"labels":[]})",
       "labels", "unknown member"},
      {"limit of a missing column", doc({{"wip_limits", R"({"status_id":9,"limit":3})"}}), "wip_limits[0].status_id",
       "no status 9 in the document"},
      {"limit zero", doc({{"wip_limits", R"({"status_id":1,"limit":0})"}}), "wip_limits[0].limit",
       "want a whole number from 1 to 4294967295"},
      {"two limits", doc({{"wip_limits", R"({"status_id":1,"limit":3},{"status_id":1,"limit":4})"}}),
       "wip_limits[1].status_id", "a second limit of its column (also wip_limits[0].status_id)"},
      {"due time not a flag", doc({{"due_dates", R"({"issue_id":1,"due":"2026-12-31T00:00:00Z","time":1})"}}),
       "due_dates[0].time", "want true or false"},
      {"bad colour", doc({{"labels", R"({"id":1,"project_id":1,"name":"Bug","color":"navy"})"}}), "labels[0].color",
       "want one of red, orange, yellow, green, teal, blue, purple, pink, brown, grey"},
      {"blank label name", doc({{"labels", R"({"id":1,"project_id":1,"name":"  ","color":"red"})"}}), "labels[0].name",
       "empty"},
      {"label of a missing project", doc({{"labels", R"({"id":1,"project_id":7,"name":"Bug","color":"red"})"}}),
       "labels[0].project_id", "no project 7 in the document"},
      {"unknown label id", doc({{"labels", label}, {"card_labels", R"({"issue_id":1,"label_id":5})"}}),
       "card_labels[0].label_id", "no label 5 in the document"},
      {"label of another project", doc({{"labels", R"({"id":1,"project_id":2,"name":"Bug","color":"red"})"},
                                        {"card_labels", R"({"issue_id":1,"label_id":1})"}}),
       "card_labels[0].label_id", "label 1 is not a label of the card's project"},
      {"a card's label twice", doc({{"labels", label}, {"card_labels", R"({"issue_id":1,"label_id":1},{"issue_id":1,"label_id":1})"}}),
       "card_labels[1]", "listed twice (also card_labels[0])"},
      {"assignee without address", doc({{"assignees", R"({"issue_id":1,"account_id":2})"}}), "assignees[0].email",
       "missing"},
      {"author without address", doc({{"comments", R"({"id":1,"issue_id":1,"author_id":2,"author_email":null,"body":"b","created":"2026-12-22T05:38:50Z","edited":null})"}}),
       "comments[0].author_email", "want an address exactly when author_id is given"},
      {"comment too long", doc({{"comments", R"({"id":1,"issue_id":1,"author_id":null,"author_email":null,"body":")" +
                                                 std::string(10001, 'x') + R"(","created":"2026-12-22T05:38:50Z","edited":null})"}}),
       "comments[0].body", "more than 10000 characters"},
      {"edited not a time", doc({{"comments", R"({"id":1,"issue_id":1,"author_id":null,"author_email":null,"body":"b","created":"2026-12-22T05:38:50Z","edited":"later"})"}}),
       "comments[0].edited", "want a time in RFC 3339 form"},
      {"item of a missing card", doc({{"checklist", R"({"id":1,"issue_id":4,"position":0,"text":"t","done":false})"}}),
       "checklist[0].issue_id", "no issue 4 in the document"},
      {"duplicate item id", doc({{"checklist", R"({"id":1,"issue_id":1,"position":0,"text":"t","done":false},{"id":1,"issue_id":1,"position":1,"text":"u","done":false})"}}),
       "checklist[1].id", "duplicate id 1 (also checklist[0])"},
  };
  ExpectFirstProblems(cases);
  // The counterpart of the card label cases: label 1 and issue 1 both belong to project 1, so
  // nothing is faulted. It also shows that the text doc puts together is sound in itself.
  const Reading sound = Read(doc({{"labels", label}, {"card_labels", R"({"issue_id":1,"label_id":1})"}}));
  EXPECT_EQ(sound.problem_count, 0u) << sound.problems.front().path << ": " << sound.problems.front().message;
  EXPECT_EQ(sound.doc.version, 2u);
}

TEST(Document, DetailsReadBackWhatWasWritten) {
  Document d = Sample();
  d.version = kDetailsVersion;
  d.wip_limits = {{2, 5}};
  d.due_dates = {{3, clock::InUTC(1798729200, 0), true}};
  // Label 1 is of project 1 and label 2 of project 7, as are issues 3 and 4, which carry them
  // below; swapped, they would be refused on reading.
  d.labels = {{1, 1, "Bug", "red"}, {2, 7, "Ünï", "teal"}};
  d.card_labels = {{3, 1}, {4, 2}};
  d.assignees = {{3, 2, "eda@example.com"}};
  // One comment has an author and no edit, the other an edit and no author, so both optional parts
  // are seen set and unset. Author and address go together, as the reader demands.
  d.comments = {{1, 3, 2, "eda@example.com", "a\nb <c>", clock::InUTC(1797917930, 5), std::nullopt},
                {2, 4, std::nullopt, std::nullopt, "x", clock::InUTC(1797917930, 0), clock::InUTC(1797917931, 0)}};
  d.checklist = {{1, 3, 0, "Fix", true}};
  std::string out;
  DocumentWriter w;
  // The writer is told the version here; the calls that leave it out write version 1.
  w.Begin(out, clock::InUTC(5, 0), kDetailsVersion);
  // d is not const in this test, so a plain std::span would have mutable elements; the const row
  // type is spelled out instead.
  w.Add(out, std::span<const project::Project>(d.projects));
  w.Add(out, std::span<const status::Status>(d.statuses));
  EXPECT_TRUE(w.Add(out, std::span<const Card>(d.issues)));
  w.Add(out, std::span<const WipLimit>(d.wip_limits));
  EXPECT_TRUE(w.Add(out, std::span<const DueDate>(d.due_dates)));
  w.Add(out, std::span<const Label>(d.labels));
  w.Add(out, std::span<const CardLabel>(d.card_labels));
  w.Add(out, std::span<const Assignee>(d.assignees));
  EXPECT_TRUE(w.Add(out, std::span<const Comment>(d.comments)));
  w.Add(out, std::span<const ChecklistItem>(d.checklist));
  w.End(out);
  const Reading r = Read(out);
  ASSERT_EQ(r.problem_count, 0u) << r.problems.front().path << ": " << r.problems.front().message;
  EXPECT_EQ(r.doc.wip_limits, d.wip_limits);
  EXPECT_EQ(r.doc.due_dates, d.due_dates);
  EXPECT_EQ(r.doc.labels, d.labels);
  EXPECT_EQ(r.doc.card_labels, d.card_labels);
  EXPECT_EQ(r.doc.assignees, d.assignees);
  EXPECT_EQ(r.doc.comments, d.comments);
  EXPECT_EQ(r.doc.checklist, d.checklist);
  // Without rows, every section of the version is still written.
  std::string empty;
  DocumentWriter e;
  e.Begin(empty, clock::InUTC(0, 0), kDetailsVersion);
  e.End(empty);
  // A count of zero proves the sections are there, since the reader would fault each missing one.
  EXPECT_EQ(Read(empty).problem_count, 0u) << empty;
}

TEST(Document, EveryProblemIsCountedAndTheFirstOnesKept) {
  std::string text = R"({"format":"issue-board","version":1,"projects":[],"statuses":[],"issues":[)";
  // Each {} lacks all seven members of an issue and so brings seven faults. The comma goes before
  // every row but the first.
  for (int i = 0; i < 150; ++i) text += std::string(i ? "," : "") + "{}";
  text += "]}";
  const Reading r = Read(text);
  // Counting goes on after the list is full: 150 rows with 7 faults each make 1050, while the list
  // stops at kMaxProblems.
  EXPECT_EQ(r.problem_count, 150u * 7);
  ASSERT_EQ(r.problems.size(), kMaxProblems);
  EXPECT_EQ(r.problems[0].path, "issues[0].id");
  // Faults are kept in the order found, so entries 0 to 6 belong to issues[0] and entry 7 opens
  // issues[1].
  EXPECT_EQ(r.problems[7].path, "issues[1].id");
  EXPECT_TRUE(r.doc.issues.empty());
}

TEST(Document, ReportJSON) {
  ImportReport r;
  r.dry_run = true;
  r.projects = 1;
  r.statuses = 2;
  r.issues = 3;
  // One listed problem with a count of 4 shows that the count is written as given and not taken
  // from the list's length. ids and statuses_matched are still unset and come out as null.
  r.problems = {{"issues[0].id", "missing"}};
  r.problem_count = 4;
  std::string out;
  AppendJSON(out, r);
  EXPECT_EQ(out, R"({"dry_run":true,"projects":1,"statuses":2,"issues":3,"ids":null,"statuses_matched":null,)"
                 R"("problems":[{"path":"issues[0].id","message":"missing"}],"problem_count":4})");
  r.ids = "new";
  r.statuses_matched = 1;
  r.problems.clear();
  r.problem_count = 0;
  // AppendJSON adds to the string, so the first report has to be cleared away.
  out.clear();
  AppendJSON(out, r);
  EXPECT_EQ(out, R"({"dry_run":true,"projects":1,"statuses":2,"issues":3,"ids":"new","statuses_matched":1,)"
                 R"("problems":[],"problem_count":0})");
}

}  // namespace
}  // namespace internal::board
