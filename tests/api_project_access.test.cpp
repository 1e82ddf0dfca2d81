// Access per project on a board with accounts: every route against the
// callers a restricted project tells apart (its editor and viewer members,
// an account that is not a member, and a board-wide viewer who is an editor
// member), on a board of an open project with its card and a restricted one
// with its card. A refusal changes nothing stored, and a card or project
// the caller does not see is answered exactly as one that does not exist.
// Then the members routes, the list, single reads, the export and the event
// stream of one who does not see the restricted project, and a membership
// changed on one instance obeyed by another within a second.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/accounts_support.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/sse.hpp"

namespace tests::accounts {
namespace {

using namespace std::chrono_literals;

// Built on the first call and shared by the tests below that call it, so rows and sessions left by
// one test are still there for the next. That is why those tests begin with Restore() or with
// Streams, which calls it.
Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{{"TRUST_PROXY", "true"}});
  return b;
}

// The callers, in the order of the table's columns: four accounts of the
// board-wide role editor but the last, a viewer.
enum Caller { kMemberEditor, kMemberViewer, kNonMember, kViewerAsEditor, kCallers };
// Indexed by Caller, so the order must follow the enum; the names only appear in the trace of a
// failed row.
const char* const kCallerNames[] = {"member editor", "member viewer", "non-member", "viewer role, member editor"};

// One password for the admin and the four callers, so a caller can be signed in again from the
// email alone.
const std::string kPassword = "a password of the test";

// Both arrays are indexed by Caller. The ids are kept as text because they are spliced into SQL,
// JSON bodies and paths.
struct People {
  Credential admin;
  std::array<Credential, kCallers> of;
  std::array<std::string, kCallers> id;
};

// Makes the accounts once, on the first call. The reference is not const because the table test
// replaces a session that a row has ended, and later tests must get the new one.
People& people() {
  static People p = [] {
    People p;
    // The admin comes first, since each invitation below is made with the admin's session.
    Board& b = board();
    p.admin = First(b, "admin@example.com", kPassword);
    // These are the board-wide roles. The role inside project 2 is a separate thing, given by
    // Restore(): the last caller is a viewer here and an editor there.
    const char* const roles[] = {"editor", "editor", "editor", "viewer"};
    for (int c = 0; c < kCallers; ++c) {
      const Invitee i = Invited(b, p.admin, fmt::format("Person {}", c), fmt::format("p{}@example.com", c), roles[c],
                                kPassword);
      p.of[c] = i.session;
      p.id[c] = i.id;
    }
    return p;
  }();
  return p;
}

// Restore puts back the board: project 1 "Web" open with card 1, project 2
// "Secret" restricted with card 2 (made by the admin), one column; the
// members of project 2 as the columns say.
void Restore() {
  // Asked for before any SQL runs, so the accounts whose ids the rows below name exist by then.
  const People& p = people();
  // Restarting the identities is what lets the tests write ids as constants: Web is 1, Secret is
  // 2, and cards, labels, comments and checklist items follow as 1 for the open project and 2 for
  // the restricted one. The placeholders are filled in order: the three members of project 2, then
  // the author of comment 2. The non-member gets no row. A failed assertion returns from Restore()
  // only; the calling test goes on.
  ASSERT_EQ(board().db().Psql(fmt::format(
                "truncate issues, statuses, projects restart identity cascade;"
                "insert into projects (name, key, restricted) values ('Web', 'WEB', false), ('Secret', 'SEC', true);"
                "insert into statuses (name, position) values ('Todo', 0);"
                "insert into issues (name, position, project_id, status_id, created_by)"
                "  values ('Open card', 0, 1, 1, 1), ('Secret card', 1, 2, 1, 1);"
                "insert into project_members (project_id, account_id, role) values"
                "  (2, {}, 'editor'), (2, {}, 'viewer'), (2, {}, 'editor');"
                "truncate labels, card_labels, card_assignees, comments, checklist_items restart identity;"
                "insert into labels (project_id, name, color) values (1, 'Open', 'red'), (2, 'Secret', 'blue');"
                "insert into comments (issue_id, author_id, body) values (1, 1, 'open'), (2, {}, 'secret');"
                "insert into checklist_items (issue_id, position, text) values (1, 0, 'open'), (2, 0, 'secret');",
                p.id[kMemberEditor], p.id[kMemberViewer], p.id[kViewerAsEditor], p.id[kMemberEditor])),
            0);
}

// WaitHeard waits until the server answers a non-member by the restored
// board (its cache was dropped by the change notifications).
void WaitHeard() {
  // A steady clock, so a change of the system time cannot shorten or stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Both answers are needed. The 400 alone is also what a missing card gives, so it does not
    // show that the memberships are known; the 200 alone would also come from a board on which
    // project 2 is still taken as open.
    if (Call(board(), people().of[kNonMember], "GET", "/api/issues/2").status == 400 &&
        Call(board(), people().of[kMemberViewer], "GET", "/api/issues/2").status == 200)
      return;
    std::this_thread::sleep_for(10ms);
  }
  // Marks the test as failed but returns from this helper only, so the caller still runs its next
  // lines.
  FAIL() << "the restored board was not heard";
}

// One request of the table with the status wanted for each caller. The twin fields have defaults,
// so a row without a twin ends after its statuses.
struct Row {
  std::string method, target;
  // No body and an empty body are different values: the GET rows pass {}, while the POST of
  // /api/session passes "".
  std::optional<std::string> body;
  // Indexed by Caller, in the order of the enum.
  std::array<int, kCallers> want;
  // For a non-member: the request of something that does not exist, whose
  // answer must be the same byte for byte ("" when none is asked).
  std::string twin_target = "";
  // Not taken over from body: a row whose twin needs one must write it out, with the missing id in
  // it where the body names the project or card, as project_id 99 does for project_id 2.
  std::optional<std::string> twin_body = std::nullopt;
};

// Short so that the columns of the table line up. A status of 400 or more counts as a refusal in
// the loop below; this one and 301 do not.
constexpr int R = 200;

// Runs each row once for each caller on a freshly restored board. The statuses follow one pattern
// for project 2: a caller who sees it but may not write gets 403, while a non-member gets whatever
// a missing id gives on that route, be it 400, 404 or, for the positions, 500.
TEST(ProjectAccess, EveryRouteForEveryKindOfMember) {
  // An empty but complete document, used for the dry run and for the real import; both are refused
  // to all four callers, so it is not there to be imported.
  const std::string dry_run = R"({"format":"issue-board","version":1,"projects":[],"statuses":[],"issues":[]})";
  // The next test reads these rows as text and accepts this variable's name, with its quotes and
  // plus signs, in place of an id. Renaming it means changing the pattern there too.
  const std::string v = people().id[kNonMember];
  // Would open project 2 and drop its members if it were accepted; the row that sends it wants 403
  // from all four callers.
  const std::string members = R"({"restricted":false,"members":[]})";
  // The layout counts as well as the values: the next test looks in the source for an opening
  // brace, the method, a comma, one space and the target. A row that breaks the line between
  // method and target, or builds its target in another way, would not be found.
  const std::vector<Row> rows = {
      // member editor, member viewer, non-member, viewer role as member editor
      {"GET", "/api/projects", {}, {R, R, R, R}},
      {"GET", "/api/projects/2", {}, {R, R, 400, R}, "/api/projects/99"},
      {"POST", "/api/projects", R"({"name":"New"})", {403, 403, 403, 403}},
      {"PUT", "/api/projects/2", R"({"name":"Renamed"})", {403, 403, 403, 403}},
      {"DELETE", "/api/projects/2", {}, {403, 403, 403, 403}},
      {"GET", "/api/projects/2/members", {}, {403, 403, 403, 403}},
      {"PUT", "/api/projects/2/members", members, {403, 403, 403, 403}},
      // Columns are board-wide.
      {"GET", "/api/statuses/", {}, {R, R, R, R}},
      {"GET", "/api/statuses/1", {}, {R, R, R, R}},
      {"POST", "/api/statuses", R"({"name":"New"})", {R, R, R, 403}},
      {"PUT", "/api/statuses/1", R"({"name":"Renamed"})", {R, R, R, 403}},
      {"POST", "/api/statuses/positions", R"({"positions":[1]})", {R, R, R, 403}},
      {"DELETE", "/api/statuses/1", {}, {400, 400, 400, 403}},  // 400: in use by the cards
      {"GET", "/api/issues/", {}, {R, R, R, R}},
      {"GET", "/api/issues/2", {}, {R, R, 400, R}, "/api/issues/99"},
      {"GET", "/api/issues/2/creator", {}, {R, R, 404, R}, "/api/issues/99/creator"},
      {"POST", "/api/issues", R"({"name":"New","status_id":1,"project_id":2})", {R, 403, 400, 403}, "/api/issues",
       R"({"name":"New","status_id":1,"project_id":99})"},
      {"PUT", "/api/issues/2", R"({"name":"Renamed"})", {R, 403, 400, 403}, "/api/issues/99", R"({"name":"Renamed"})"},
      {"PUT", "/api/issues/1", R"({"project_id":2})", {R, 403, 400, 403}, "/api/issues/1", R"({"project_id":99})"},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[2,1]})", {R, 403, 500, 403},
       "/api/issues/positions", R"({"status_id":1,"positions":[99,1]})"},
      {"DELETE", "/api/issues/2", {}, {R, 403, 400, 403}, "/api/issues/99"},
      // A card's details and the labels of a project, as their card or
      // project (the comment 2 is the member editor's).
      {"GET", "/api/issues/?include=card", {}, {R, R, R, R}},
      {"GET", "/api/issues/2?include=card", {}, {R, R, 404, R}, "/api/issues/99?include=card"},
      {"GET", "/api/statuses/?include=limits", {}, {R, R, R, R}},
      {"PUT", "/api/statuses/1/limit", R"({"limit":5})", {R, R, R, 403}},
      {"GET", "/api/people", {}, {R, R, R, R}},
      {"GET", "/api/projects/2/labels", {}, {R, R, 404, R}, "/api/projects/99/labels"},
      {"POST", "/api/projects/2/labels", R"({"name":"New","color":"red"})", {R, 403, 404, 403},
       "/api/projects/99/labels", R"({"name":"New","color":"red"})"},
      {"GET", "/api/labels/2", {}, {R, R, 404, R}, "/api/labels/99"},
      {"PUT", "/api/labels/2", R"({"name":"Renamed"})", {R, 403, 404, 403}, "/api/labels/99", R"({"name":"Renamed"})"},
      {"DELETE", "/api/labels/2", {}, {R, 403, 404, 403}, "/api/labels/99"},
      {"PUT", "/api/issues/2/labels", R"({"label_ids":[2]})", {R, 403, 404, 403}, "/api/issues/99/labels",
       R"({"label_ids":[2]})"},
      {"PUT", "/api/issues/2/assignees", R"({"account_ids":[1]})", {R, 403, 404, 403}, "/api/issues/99/assignees",
       R"({"account_ids":[1]})"},
      {"PUT", "/api/issues/2/due", R"({"due":null})", {R, 403, 404, 403}, "/api/issues/99/due", R"({"due":null})"},
      {"GET", "/api/issues/2/comments", {}, {R, R, 404, R}, "/api/issues/99/comments"},
      {"POST", "/api/issues/2/comments", R"({"body":"Hello"})", {R, 403, 404, 403}, "/api/issues/99/comments",
       R"({"body":"Hello"})"},
      {"PUT", "/api/comments/2", R"({"body":"Edited"})", {R, 403, 404, 403}, "/api/comments/99", R"({"body":"Edited"})"},
      {"DELETE", "/api/comments/2", {}, {R, 403, 404, 403}, "/api/comments/99"},
      {"GET", "/api/issues/2/checklist", {}, {R, R, 404, R}, "/api/issues/99/checklist"},
      {"POST", "/api/issues/2/checklist", R"({"text":"More"})", {R, 403, 404, 403}, "/api/issues/99/checklist",
       R"({"text":"More"})"},
      {"POST", "/api/issues/2/checklist/positions", R"({"positions":[2]})", {R, 403, 404, 403},
       "/api/issues/99/checklist/positions", R"({"positions":[2]})"},
      {"PUT", "/api/checklist/2", R"({"done":true})", {R, 403, 404, 403}, "/api/checklist/99", R"({"done":true})"},
      {"DELETE", "/api/checklist/2", {}, {R, 403, 404, 403}, "/api/checklist/99"},
      {"GET", "/api/export", {}, {R, R, R, R}},
      {"POST", "/api/import?dry_run=1", dry_run, {403, 403, 403, 403}},
      {"POST", "/api/import", dry_run, {403, 403, 403, 403}},
      {"HEAD", "/api/events", {}, {R, R, R, R}},
      {"GET", "/api/nothing", {}, {404, 404, 404, 404}},
      {"GET", "/api/issues", {}, {301, 301, 301, 301}},
      {"GET", "/healthz", {}, {R, R, R, R}},
      {"GET", "/api/openapi.json", {}, {R, R, R, R}},
      {"GET", "/", {}, {R, R, R, R}},
      {"GET", "/api/session", {}, {R, R, R, R}},
      {"POST", "/api/session", "", {400, 400, 400, 400}},
      {"POST", "/api/accounts/first", R"({"name":"X","email":"x@example.com","password":"long enough"})",
       {409, 409, 409, 409}},
      {"POST", "/api/account/link", R"({"token":"not a link","password":"long enough"})", {400, 400, 400, 400}},
      {"PUT", "/api/account/password", R"({"current":"x","password":"short"})", {400, 400, 400, 400}},
      {"GET", "/api/account/tokens", {}, {R, R, R, R}},
      {"POST", "/api/account/tokens", R"({"name":"more","scope":"read"})", {R, R, R, R}},
      {"DELETE", "/api/account/tokens/999", {}, {404, 404, 404, 404}},
      {"DELETE", "/api/session", {}, {R, R, R, R}},
      {"DELETE", "/api/session?all=1", {}, {R, R, R, R}},
      {"GET", "/api/accounts", {}, {403, 403, 403, 403}},
      {"POST", "/api/accounts", R"({"name":"New","email":"new@example.com","role":"viewer"})", {403, 403, 403, 403}},
      {"PUT", "/api/accounts/" + v + "/role", R"({"role":"editor"})", {403, 403, 403, 403}},
      {"POST", "/api/accounts/" + v + "/deactivate", {}, {403, 403, 403, 403}},
      {"POST", "/api/accounts/" + v + "/activate", {}, {403, 403, 403, 403}},
      {"POST", "/api/accounts/" + v + "/reset", {}, {403, 403, 403, 403}},
  };
  // Indexed by Caller and equal to the emails made in people().
  const char* const emails[] = {"p0@example.com", "p1@example.com", "p2@example.com", "p3@example.com"};
  for (const Row& row : rows) {
    for (int c = 0; c < kCallers; ++c) {
      // Restored for each caller, not just for each row: once the member editor has deleted card
      // 2, the next caller would otherwise meet a missing card instead of a hidden one.
      Restore();
      // A caller whose session a row ended signs in again.
      for (int k = 0; k < kCallers; ++k) {
        // The two DELETE rows of /api/session end sessions. All four callers are checked, not only
        // c, because WaitHeard() reads with the non-member and the member viewer whichever caller
        // the row is about.
        if (Call(board(), people().of[k], "GET", "/api/session").body.find("\"account\":null") != std::string::npos) {
          // Stored back into the shared people, so the rows and tests that follow use the live
          // session.
          people().of[k] = SignIn(board(), emails[k], kPassword);
        }
      }
      // Must come after the sign-ins, since it needs two of those sessions to be answered as their
      // accounts.
      WaitHeard();
      // Names the row and the caller in any failure up to the end of this iteration; without it
      // the shared assertions would not tell which cell failed.
      SCOPED_TRACE(row.method + " " + row.target + ", " + kCallerNames[c]);
      const int want = row.want[c];
      // Goes by the wanted status, so unknown routes (404) and the 500 of the positions row are
      // held to the same rule as a 403: nothing stored may change.
      const bool refusal = want >= 400;
      // Taken after the restore and the sign-ins, so that only the request itself lies between the
      // two snapshots.
      const std::string before = refusal ? Snapshot(board()) : "";
      const HttpReply r = Call(board(), people().of[c], row.method, row.target, row.body);
      EXPECT_EQ(r.status, want) << r.body;
      // For answers below 400 the status is all that is checked here; their bodies are the subject
      // of the tests further down.
      if (!refusal) continue;
      // A 403 has one body on all routes. The other refusals word theirs by route, so they are
      // compared with their twin instead.
      if (want == 403) EXPECT_EQ(r.body, api::Fail(R"("forbidden")"));
      EXPECT_EQ(Snapshot(board()), before) << "a refusal changed what is stored";
      // Only the non-member has something to hide from: the other three callers see project 2, and
      // their 403 may admit that it exists.
      if (c == kNonMember && !row.twin_target.empty()) {
        // Same caller and method, only the id differs. For GET /api/issues/2 the twin asks for
        // /api/issues/99, which Restore() does not create, and both must answer 400 with the same
        // body.
        const HttpReply twin = Call(board(), people().of[c], row.method, row.twin_target, row.twin_body);
        EXPECT_EQ(r.status, twin.status);
        EXPECT_EQ(r.body, twin.body) << "a hidden card or project answers as a missing one";
        // A differing header would tell a hidden card from a missing one even with equal bodies.
        EXPECT_EQ(r.Header("content-type"), twin.Header("content-type"));
      }
    }
  }
}

// Every route of the server is a row of the table above.
TEST(ProjectAccess, TheTableNamesEveryRoute) {
  // Collected rather than asserted one by one, so a single run names all the routes without a row.
  std::vector<std::string> missing;
  // The table is searched as source text, not as data, so the path must follow this file if it is
  // moved or renamed.
  const std::string table = ReadSource("tests/api_project_access.test.cpp");
  for (const Route& route : RegisteredRoutes()) {
    const std::string& method = route.method;
    // A copy to rewrite; the untouched pattern is still needed for the message.
    std::string path = route.pattern;
    // A wildcard is any id; the rest of the path must be there too.
    for (auto at = path.find("{id}"); at != std::string::npos; at = path.find("{id}")) path.replace(at, 4, "[0-9\"+ v]+");
    // For GET /api/issues/{id} the pattern matches the row that starts with GET and
    // "/api/issues/2". The closing quote or question mark at the end keeps a longer path from
    // standing in for a shorter one: "/api/issues/2" does not count for /api/issues, but a target
    // with a query does count for its path. The event stream is looked up under HEAD because that
    // is how the table asks for it.
    const std::regex want(fmt::format("\\{{\"{}\", \"{}[\"?]",
                                      method == "GET" && route.pattern == "/api/events" ? "HEAD" : method, path));
    if (!std::regex_search(table, want)) missing.push_back(method + " " + route.pattern);
  }
  // Compared with an empty list, so that a failure prints the missing routes.
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace tests::accounts

namespace tests::accounts {
namespace {

// The entry of one member as the members routes answer it. The number c gives the name and email
// that people() chose; the role is the one in the project, not the board-wide one.
std::string MemberJSON(int c, const std::string& role) {
  return fmt::format(R"({{"account_id":{},"name":"Person {}","email":"p{}@example.com","role":"{}"}})",
                     people().id[c], c, c, role);
}

// Follows the admin through reading, replacing and opening a project's member list, then through
// the bodies that must be refused.
TEST(ProjectAccess, TheMembersRoutes) {
  Restore();
  const Credential& admin = people().admin;
  // Callers 0, 1 and 3 are the members from Restore(); caller 2 is the non-member and must not be
  // listed.
  EXPECT_EQ(Call(board(), admin, "GET", "/api/projects/2/members").body,
            api::Ok(R"({"restricted":true,"members":[)" + MemberJSON(0, "editor") + "," + MemberJSON(1, "viewer") +
                    "," + MemberJSON(3, "editor") + "]}"));
  EXPECT_EQ(Call(board(), admin, "GET", "/api/projects/1/members").body,
            api::Ok(R"({"restricted":false,"members":[]})"));
  // PUT replaces the whole set and answers as GET.
  const HttpReply put = Call(board(), admin, "PUT", "/api/projects/2/members",
                             fmt::format(R"({{"restricted":true,"members":[{{"account_id":{},"role":"viewer"}},)"
                                         R"({{"ACCOUNT_ID":{},"role":"editor"}}]}})",
                                         people().id[kNonMember], people().id[kMemberViewer]));
  // The request names caller 2 before caller 1 and spells one field ACCOUNT_ID, and is still
  // accepted.
  EXPECT_EQ(put.status, 200);
  // The answer lists caller 1 before caller 2, so its order is not that of the request. Callers 0
  // and 3 are gone because the new set did not name them, and caller 1 went from viewer to editor.
  EXPECT_EQ(put.body, api::Ok(R"({"restricted":true,"members":[)" + MemberJSON(1, "editor") + "," +
                              MemberJSON(2, "viewer") + "]}"));
  EXPECT_EQ(put.body, Call(board(), admin, "GET", "/api/projects/2/members").body);
  // Reads all of project_members without a filter, so a leftover row of the old set, or one put
  // under another project, would show. The order by account id works out because people() made
  // caller 1 before caller 2.
  EXPECT_EQ(board().Sql("select string_agg(account_id || ':' || role, ' ' order by account_id) from project_members"),
            people().id[kMemberViewer] + ":editor " + people().id[kNonMember] + ":viewer");
  // Opening the project keeps its members for a later restriction.
  EXPECT_EQ(Call(board(), admin, "PUT", "/api/projects/2/members", R"({"restricted":false,"members":[]})").body,
            api::Ok(R"({"restricted":false,"members":[]})"));
  // Checked in the table as well as in the answer; psql prints false as "f".
  EXPECT_EQ(board().Sql("select restricted from projects where id = 2"), "f");

  // Undoes the changes above, so the refused bodies below meet a restricted project with its three
  // members, and there is something for a wrong write to destroy.
  Restore();
  // An account that exists, so the cases using it fail for the duplicate or the role and not for
  // an unknown account.
  const std::string e = people().id[kMemberEditor];
  // The message is JSON text with its own quotes, ready to be put into the failure answer as it
  // stands.
  struct Case {
    std::string target;
    std::optional<std::string> body;
    std::string message;
  };
  // The index in a message is the position in the request, counted from 0: with one account listed
  // twice, the second entry is the one reported, as members[1]. The format strings double their
  // braces because the JSON needs literal ones.
  const std::vector<Case> refused = {
      {"/api/projects/99/members", R"({"restricted":true,"members":[]})", R"("no rows in result set")"},
      {"/api/projects/abc/members", R"({"restricted":true,"members":[]})",
       R"("strconv.ParseUint: parsing \"abc\": invalid syntax")"},
      {"/api/projects/2/members", R"({"restricted":true,"members":[{"account_id":999,"role":"viewer"}]})",
       R"("members[0].account_id: no account 999")"},
      {"/api/projects/2/members",
       fmt::format(R"({{"restricted":true,"members":[{{"account_id":{0},"role":"viewer"}},{{"account_id":{0},"role":"editor"}}]}})", e),
       fmt::format(R"("members[1].account_id: account {} listed twice")", e)},
      {"/api/projects/2/members", fmt::format(R"({{"restricted":true,"members":[{{"account_id":{},"role":"admin"}}]}})", e),
       R"("members[0].role: want editor or viewer")"},
      {"/api/projects/2/members", R"({"restricted":true,"members":[{"role":"viewer"}]})",
       R"("members[0].account_id: required")"},
      {"/api/projects/2/members", R"({"members":[]})", R"("restricted: required")"},
      {"/api/projects/2/members", R"({"restricted":"yes","members":[]})",
       R"("json: cannot unmarshal string into field MembersDTO.restricted of type bool")"},
      {"/api/projects/2/members", R"({"restricted":true,"members":[{"account_id":-1,"role":"viewer"}]})",
       R"("json: cannot unmarshal number -1 into field Member.account_id of type uint32")"},
      {"/api/projects/2/members", R"({"restricted":true,"x":1})", R"("json: unknown field \"x\"")"},
      {"/api/projects/2/members", R"({"restricted":true,"members":[{"account_id":1,"why":1}]})",
       R"("json: unknown field \"why\"")"},
      {"/api/projects/2/members", R"({"restricted":true,)", R"("unexpected end of JSON input")"},
      {"/api/projects/2/members", "", R"("EOF")"},
  };
  // One snapshot around the whole loop: if any of the refused bodies stored something, the
  // comparison after it fails.
  const std::string before = Snapshot(board());
  for (const Case& c : refused) {
    const HttpReply r = Call(board(), admin, "PUT", c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.target << " " << c.body.value_or("");
    // The body is printed because most cases share one target and differ in nothing else.
    EXPECT_EQ(r.body, api::Fail(c.message)) << c.body.value_or("");
  }
  EXPECT_EQ(Snapshot(board()), before);
  // A missing project answers as the project routes answer one.
  EXPECT_EQ(Call(board(), admin, "GET", "/api/projects/99/members").body,
            Call(board(), admin, "GET", "/api/projects/99").body);
}

// Uses a board of its own on which no account was made, so there is nobody to sign in. The answer
// is then 401, where a signed-in caller without the right gets 403 in the table above.
TEST(ProjectAccess, OnAnOpenBoardTheMembersRoutesNeedSomeoneSignedIn) {
  Board open;
  // The same body goes with both methods; it is well formed, so it cannot be the cause of the
  // refusal.
  for (const char* method : {"GET", "PUT"}) {
    const HttpReply r = open.Call(method, "/api/projects/1/members", R"({"restricted":true,"members":[]})");
    EXPECT_EQ(r.status, 401) << method;
    EXPECT_EQ(r.body, api::Fail(R"("unauthorized")"));
  }
}

// Compares what three readers get: the non-member, the member viewer and the admin. The positive
// checks matter as much as the negative ones, since an empty answer would also contain nothing
// secret.
TEST(ProjectAccess, ANonMemberReadsAndExportsNothingOfTheRestrictedProject) {
  Restore();
  WaitHeard();
  const Credential& no = people().of[kNonMember];
  const Credential& viewer = people().of[kMemberViewer];
  const std::string web = R"({"id":1,"name":"Web","description":null,"key":"WEB"})";
  const std::string secret = R"({"id":2,"name":"Secret","description":null,"key":"SEC"})";
  EXPECT_EQ(Call(board(), no, "GET", "/api/projects").body, api::Ok("[" + web + "]"));
  EXPECT_EQ(Call(board(), viewer, "GET", "/api/projects").body, api::Ok("[" + web + "," + secret + "]"));
  // The admin has no row in project_members and still sees the restricted project.
  EXPECT_EQ(Call(board(), people().admin, "GET", "/api/projects").body, api::Ok("[" + web + "," + secret + "]"));
  const std::string list = Call(board(), no, "GET", "/api/issues/").body;
  // Shows that the list is really filled before the next line looks for what must be absent.
  EXPECT_NE(list.find("Open card"), std::string::npos);
  // "Secret" begins both the card's and the project's name, so one search covers a leak of either.
  EXPECT_EQ(list.find("Secret"), std::string::npos) << list;
  EXPECT_NE(Call(board(), viewer, "GET", "/api/issues/").body.find("Secret card"), std::string::npos);
  const std::string exported = Call(board(), no, "GET", "/api/export").body;
  EXPECT_NE(exported.find("Open card"), std::string::npos);
  EXPECT_EQ(exported.find("Secret"), std::string::npos) << exported;
  // The first card of the export is card 1, placed right after the opening of the array.
  EXPECT_NE(exported.find("\"issues\":[\n{\"id\":1,"), std::string::npos) << exported;
  // The same search on a member's export finds the card and the project, so the texts looked for
  // above are ones the export does write.
  const std::string whole = Call(board(), viewer, "GET", "/api/export").body;
  EXPECT_NE(whole.find("Secret card"), std::string::npos);
  EXPECT_NE(whole.find(R"("name":"Secret")"), std::string::npos);
}

// Raw header lines, each ended by CRLF, so that a caller can append another one, as the replay
// below does with Last-Event-ID.
std::string StreamHeaders(const Credential& c) {
  return fmt::format("Cookie: board_session={}\r\nX-Forwarded-For: 127.0.0.9\r\n", c.cookie);
}

// Compares the whole data text, so an event with another id or a different order of fields does
// not match.
bool IsEvent(const support::SseEvent& e, const std::string& event, const std::string& data) {
  return e.event == event && e.data == data;
}

// Streams are, on the restored board, the event streams of a non-member
// and of a member viewer of the restricted project.
struct Streams {
  // Must stay the first member: members are initialised in the order they are declared, so the
  // board is restored and heard before either stream opens, and the restore cannot add events to
  // what they see.
  bool restored = (Restore(), WaitHeard(), true);
  support::SseClient no{board().port(), "/api/events", StreamHeaders(people().of[kNonMember])};
  support::SseClient member{board().port(), "/api/events", StreamHeaders(people().of[kMemberViewer])};
};

// Seen is what a stream got, one "event data" each.
std::vector<std::string> Seen(support::SseClient& stream) {
  std::vector<std::string> seen;
  // The event id is left out, so that the lists can be compared with constant texts.
  for (const auto& e : stream.Events()) seen.push_back(e.event + " " + e.data);
  return seen;
}

// Makes six changes in a fixed order and compares what the two streams received. The last change
// is a marker both readers may see; once it has arrived, the events before it are in as well, so
// an absence can be checked without a fixed pause.
TEST(ProjectAccess, TheEventStreamLeavesOutWhatItsReaderCannotSee) {
  Streams streams;
  // The names bind by position, so they must keep the order of the members of Streams.
  auto& [restored, no, member] = streams;
  ASSERT_EQ(no.status(), 200);
  ASSERT_EQ(member.status(), 200);
  // The admin makes the changes one at a time, each answered before the next is sent, which fixes
  // the order of the events.
  const auto changed = [&](const std::string& target, const std::string& body) {
    EXPECT_EQ(Call(board(), people().admin, "PUT", target, body).status, 200) << target;
  };
  // This change and the next concern the restricted project and must reach the member only; the
  // rename of card 1 after them reaches both.
  changed("/api/issues/2", R"({"name":"Secret, renamed"})");
  changed("/api/projects/2", R"({"name":"Secret, renamed"})");
  changed("/api/issues/1", R"({"name":"Open, renamed"})");
  // Moved out of sight: still news to those who saw it.
  changed("/api/issues/1", R"({"project_id":2})");
  // Card 1 is in project 2 by now, so this rename is hidden from the non-member, unlike the move
  // just before it.
  changed("/api/issues/1", R"({"name":"Out of sight"})");
  // Columns are board-wide, so this event goes to both readers.
  changed("/api/statuses/1", R"({"name":"Marker"})");
  const auto marker = [](const support::SseEvent& e) { return IsEvent(e, "status", R"({"op":"update","id":1})"); };
  ASSERT_TRUE(no.WaitFor(marker, 5s));
  ASSERT_TRUE(member.WaitFor(marker, 5s));
  // Card 1 appears three times: renamed, moved and renamed again.
  const std::vector<std::string> all = {
      R"(issue {"op":"update","id":2})",   R"(project {"op":"update","id":2})", R"(issue {"op":"update","id":1})",
      R"(issue {"op":"update","id":1})",   R"(issue {"op":"update","id":1})",   R"(status {"op":"update","id":1})"};
  EXPECT_EQ(Seen(member), all);
  // Three of the six remain: the first rename of card 1, its move, and the marker.
  EXPECT_EQ(Seen(no), (std::vector<std::string>{R"(issue {"op":"update","id":1})", R"(issue {"op":"update","id":1})",
                                                R"(status {"op":"update","id":1})"}));
  // The replay after an id leaves them out too.
  const std::string first = member.Events().front().id;
  // Asks for what followed the first event the member got, the rename of card 2. The non-member's
  // replay must still hold the rename and the move of card 1, although that card is out of sight
  // by now.
  support::SseClient again(board().port(), "/api/events", StreamHeaders(people().of[kNonMember]) + "Last-Event-ID: " + first + "\r\n");
  ASSERT_TRUE(again.WaitFor(marker, 5s));
  EXPECT_EQ(Seen(again), (std::vector<std::string>{R"(issue {"op":"update","id":1})", R"(issue {"op":"update","id":1})",
                                                R"(status {"op":"update","id":1})"}));
}

// A card's details and a project's labels are news to those who see the
// project only.
TEST(ProjectAccess, TheStreamLeavesOutTheDetailsAndLabelsItsReaderCannotSee) {
  Streams streams;
  // Each entry is method, target and body. The first three belong to project 2, the next two to
  // project 1, and the last is the marker, which must stay last.
  const std::vector<std::array<std::string, 3>> changes = {
      {"PUT", "/api/issues/2/labels", R"({"label_ids":[2]})"},
      {"POST", "/api/issues/2/comments", R"({"body":"secret"})"},
      {"PUT", "/api/labels/2", R"({"color":"teal"})"},
      {"PUT", "/api/labels/1", R"({"color":"teal"})"},
      {"POST", "/api/issues/1/checklist", R"({"text":"open"})"},
      {"PUT", "/api/statuses/1", R"({"name":"Marker"})"},
  };
  // Here the POST requests too are expected to answer 200.
  for (const auto& [method, target, body] : changes) {
    EXPECT_EQ(Call(board(), people().admin, method, target, body).status, 200) << target;
  }
  const auto marker = [](const support::SseEvent& e) { return IsEvent(e, "status", R"({"op":"update","id":1})"); };
  ASSERT_TRUE(streams.no.WaitFor(marker, 5s));
  ASSERT_TRUE(streams.member.WaitFor(marker, 5s));
  // A change to a card's labels, comments or checklist is told as an update of the card, so two of
  // the member's events for card 2 look alike. A label of the project has its own kind of event.
  EXPECT_EQ(Seen(streams.member),
            (std::vector<std::string>{R"(issue {"op":"update","id":2})", R"(issue {"op":"update","id":2})",
                                      R"(label {"op":"update","id":2})", R"(label {"op":"update","id":1})",
                                      R"(issue {"op":"update","id":1})", R"(status {"op":"update","id":1})"}));
  // What is left is the label and the card of project 1, followed by the marker.
  EXPECT_EQ(Seen(streams.no), (std::vector<std::string>{R"(label {"op":"update","id":1})",
                                                         R"(issue {"op":"update","id":1})",
                                                         R"(status {"op":"update","id":1})"}));
}

// A column holds the cards of projects its reader does not see: a reorder
// compares and answers only the cards the reader sees.
TEST(ProjectAccess, AReorderCountsOnlyTheCardsItsCallerSees) {
  Restore();
  WaitHeard();
  const Credential& no = people().of[kNonMember];
  // The caller claims to have seen an empty column, but sees card 1 in it, so the request is
  // stale. The answer gives the true order as [1], without a word of card 2.
  const HttpReply stale = Call(board(), no, "POST", "/api/issues/positions",
                               R"({"status_id":1,"positions":[1],"expected":[]})");
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, R"({"status":"Error","message":"changed by someone else","data":[1]})" "\n");
  // The column holds two cards, yet naming only card 1 passes, because card 2 is not counted for
  // this caller. Counting it would make each reorder by this caller fail with a conflict that
  // cannot be explained to them.
  const HttpReply ok = Call(board(), no, "POST", "/api/issues/positions",
                            R"({"status_id":1,"positions":[1],"expected":[1]})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  // A member sees both.
  const HttpReply both = Call(board(), people().of[kMemberEditor], "POST", "/api/issues/positions",
                              R"({"status_id":1,"positions":[2,1],"expected":[1]})");
  // The same expected list of [1] is stale for the member editor, who sees cards 1 and 2.
  EXPECT_EQ(both.status, 409);
  EXPECT_EQ(both.body, R"({"status":"Error","message":"changed by someone else","data":[1,2]})" "\n");
}

// Runs a second server on the same database and changes the members through the first one, to show
// that the second does not go on answering from old restrictions.
TEST(ProjectAccess, AMembershipChangedOnOneInstanceCountsOnAnotherWithinASecond) {
  Restore();
  WaitHeard();
  // The second server needs a port of its own; it shares only the database with the first.
  const int port_b = support::FreePort();
  support::Child b(support::Binary(), support::BoardDir(support::ConfigFor(board().db().port())),
                   {{"PORT", std::to_string(port_b)}, {"TRUST_PROXY", "true"}});
  // Waits for the log line and then for the port, so that the first read is not lost on a server
  // that cannot be reached yet.
  ASSERT_TRUE(b.WaitForOutput("\"msg\":\"start server\"", 30s));
  ASSERT_TRUE(support::AwaitListening(port_b, 10s));
  // Returns just the status: 400 while card 2 is hidden from the non-member, 200 once it is seen.
  const auto read_on_b = [port_b]() {
    return support::Http(port_b, "GET", "/api/issues/2", std::nullopt, people().of[kNonMember].Headers("127.0.0.9"))
        .status;
  };
  // B reads the restrictions once; from then on it answers from what it remembers.
  ASSERT_EQ(read_on_b(), 400);
  // The second read makes sure that B already holds an answer that the change below has to
  // displace.
  ASSERT_EQ(read_on_b(), 400);
  // Polls every 5 ms and returns at the first wanted status, so the second is an upper limit and
  // not a fixed wait.
  const auto within_a_second = [&](int want) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_on_b() == want) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  const std::string no = people().id[kNonMember];
  // The project stays restricted, so only the new membership can turn the 400 into a 200.
  ASSERT_EQ(Call(board(), people().admin, "PUT", "/api/projects/2/members",
                 fmt::format(R"({{"restricted":true,"members":[{{"account_id":{},"role":"viewer"}}]}})", no))
                .status,
            200);
  EXPECT_TRUE(within_a_second(200)) << "a new member sees the project on the other instance";
  // Again only the membership changes: the list is empty and the restriction remains.
  ASSERT_EQ(Call(board(), people().admin, "PUT", "/api/projects/2/members", R"({"restricted":true,"members":[]})").status,
            200);
  EXPECT_TRUE(within_a_second(400)) << "a member removed no longer sees it there";
}

}  // namespace
}  // namespace tests::accounts
