// Every route against every kind of caller on a board with accounts: no
// credential, a viewer's, an editor's and an admin's session, and an admin's
// personal tokens of scope read and read-write. A refusal (401, 403)
// changes nothing stored; every other answer is that of the route.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/accounts_support.hpp"

namespace tests::accounts {
namespace {

// Sends each row of a request table to one shared board as each of six callers, and compares the
// status with the row's entry for that caller. The board and the callers are built on first use
// and kept for the run. Restore runs before each request, so a row that deletes the card or signs
// a caller out does not spoil the next. Where the table wants 401 or 403, the stored data is
// compared before and after. The second test searches this source as text for the server's routes,
// so the way the rows are written matters too.
Board& board() {
  static Board b(std::map<std::string, std::optional<std::string>>{{"TRUST_PROXY", "true"}});
  return b;
}

// The callers, in the order of the table's columns.
enum Caller { kNone, kViewer, kEditor, kAdmin, kTokenRead, kTokenReadWrite, kCallers };
// Indexed by Caller, so the order must follow the enum. kCallers comes last there, is no caller
// itself, and has the value 6 that sizes the arrays.
const char* const kCallerNames[] = {"no credential", "viewer", "editor", "admin", "token read", "token read-write"};

struct Callers {
  // The entry for kNone is not assigned below; it keeps its default value and stands for a request
  // without a credential.
  std::array<Credential, kCallers> of;
  std::string victim;  // an account the admin routes act on
};

// Restore signs callers in again with this password, so no row may change it. The row for
// /api/account/password sends a wrong current one and expects 400 at best.
const std::string kPassword = "a password of the test";

// The admin has to come first: its session sends the invitations and makes both tokens. The result
// is a reference because Restore replaces credentials in it.
Callers& callers() {
  static Callers c = [] {
    Callers c;
    Board& b = board();
    c.of[kAdmin] = First(b, "admin@example.com", kPassword);
    c.of[kViewer] = Invited(b, c.of[kAdmin], "Vic", "viewer@example.com", "viewer", kPassword).session;
    c.of[kEditor] = Invited(b, c.of[kAdmin], "Eda", "editor@example.com", "editor", kPassword).session;
    c.victim = Invited(b, c.of[kAdmin], "Val", "victim@example.com", "viewer", kPassword).id;
    c.of[kTokenRead] = TokenOf(b, c.of[kAdmin], "read");
    c.of[kTokenReadWrite] = TokenOf(b, c.of[kAdmin], "read-write");
    return c;
  }();
  return c;
}

// Indexed by Caller like the names above. The empty first entry fills the place of kNone, and the
// token callers have no entry because Restore does not sign them in.
const char* const kEmails[] = {"", "viewer@example.com", "editor@example.com", "admin@example.com"};

// Restore puts the board's rows back, the victim as it was, and signs in
// again a caller whose session a row ended.
void Restore() {
  Board& b = board();
  // Restarting the identities makes the new rows take id 1 again, which is why the table can name
  // /api/issues/1 or /api/labels/1. The project and the status go in before the card that refers
  // to them. Accounts are not truncated, so the comment looks up its author's id by address, and
  // the victim's role and active flag are set back by an update.
  ASSERT_EQ(b.db().Psql("truncate issues, statuses, projects restart identity cascade;"
                        "truncate labels, card_labels, card_assignees, comments, checklist_items restart identity;"
                        "insert into projects (name, key) values ('Web', 'WEB');"
                        "insert into statuses (name, position) values ('Todo', 0);"
                        "insert into issues (name, position, project_id, status_id) values ('Card', 0, 1, 1);"
                        "insert into labels (project_id, name, color) values (1, 'Bug', 'red');"
                        "insert into comments (issue_id, author_id, body)"
                        "  select 1, id, 'the admin''s' from accounts where email = 'admin@example.com';"
                        "insert into checklist_items (issue_id, position, text) values (1, 0, 'Item');"
                        "update accounts set role = 'viewer', active = true where id = " +
                        callers().victim),
            0);
  // GET /api/session answers 200 even without a session, so the body has to tell whether the
  // caller is still signed in. After the viewer's DELETE /api/session, for example, the account is
  // null here and the viewer gets a new session before the next request.
  for (const Caller c : {kViewer, kEditor, kAdmin}) {
    const HttpReply who = Call(b, callers().of[c], "GET", "/api/session");
    if (who.body.find("\"account\":null") != std::string::npos) callers().of[c] = SignIn(b, kEmails[c], kPassword);
  }
}

struct Row {
  std::string method, target;
  // No value means a request without a body, while an empty string, as in the POST /api/session
  // row, is passed on as a body of length zero.
  std::optional<std::string> body;  // "{caller}" is replaced by the column's number
  // The expected status for each caller, indexed by Caller.
  std::array<int, kCallers> want;
};

// The short name keeps the columns of the table narrow. Another success, such as 201 for a new
// project, is written out.
constexpr int R = 200;  // the route's own success

TEST(Roles, EveryRouteForEveryCaller) {
  const std::string v = callers().victim;
  // Used by both import rows, the real import as well as the dry run. Its lists are empty.
  const std::string dry_run = R"({"format":"issue-board","version":1,"projects":[],"statuses":[],"issues":[]})";
  // Keep each row's start in the form of brace, quoted method, comma, one space, quoted path:
  // TheTableNamesEveryRoute looks for exactly that text. A status of 401 for /api/nothing without
  // a credential, against 404 for the others, shows that the credential is checked before the path
  // is found unknown.
  const std::vector<Row> rows = {
      // none, viewer, editor, admin, token read, token read-write
      {"GET", "/api/projects", {}, {401, R, R, R, R, R}},
      {"GET", "/api/projects/1", {}, {401, R, R, R, R, R}},
      {"POST", "/api/projects", R"({"name":"New"})", {401, 403, 403, 201, 403, 201}},
      {"PUT", "/api/projects/1", R"({"name":"Renamed"})", {401, 403, 403, R, 403, R}},
      {"DELETE", "/api/projects/1", {}, {401, 403, 403, 400, 403, 400}},  // 400: in use by the card
      {"GET", "/api/projects/1/members", {}, {401, 403, 403, R, 403, R}},
      {"PUT", "/api/projects/1/members", R"({"restricted":true,"members":[]})", {401, 403, 403, R, 403, R}},
      {"GET", "/api/statuses/", {}, {401, R, R, R, R, R}},
      {"GET", "/api/statuses/1", {}, {401, R, R, R, R, R}},
      {"POST", "/api/statuses", R"({"name":"New"})", {401, 403, R, R, 403, R}},
      {"PUT", "/api/statuses/1", R"({"name":"Renamed"})", {401, 403, R, R, 403, R}},
      {"POST", "/api/statuses/positions", R"({"positions":[1]})", {401, 403, R, R, 403, R}},
      {"DELETE", "/api/statuses/1", {}, {401, 403, 400, 400, 403, 400}},  // 400: in use by the card
      {"GET", "/api/issues/", {}, {401, R, R, R, R, R}},
      {"GET", "/api/issues/1", {}, {401, R, R, R, R, R}},
      {"GET", "/api/issues/1/creator", {}, {401, R, R, R, R, R}},
      {"POST", "/api/issues", R"({"name":"New","status_id":1,"project_id":1})", {401, 403, R, R, 403, R}},
      {"PUT", "/api/issues/1", R"({"name":"Renamed"})", {401, 403, R, R, 403, R}},
      {"POST", "/api/issues/positions", R"({"status_id":1,"positions":[1]})", {401, 403, R, R, 403, R}},
      {"DELETE", "/api/issues/1", {}, {401, 403, R, R, 403, R}},
      {"GET", "/api/issues/?include=card", {}, {401, R, R, R, R, R}},
      {"GET", "/api/issues/1?include=card", {}, {401, R, R, R, R, R}},
      {"GET", "/api/statuses/?include=limits", {}, {401, R, R, R, R, R}},
      {"PUT", "/api/statuses/1/limit", R"({"limit":5})", {401, 403, R, R, 403, R}},
      {"GET", "/api/projects/1/labels", {}, {401, R, R, R, R, R}},
      {"POST", "/api/projects/1/labels", R"({"name":"New","color":"red"})", {401, 403, R, R, 403, R}},
      {"GET", "/api/labels/1", {}, {401, R, R, R, R, R}},
      {"PUT", "/api/labels/1", R"({"name":"Renamed"})", {401, 403, R, R, 403, R}},
      {"DELETE", "/api/labels/1", {}, {401, 403, R, R, 403, R}},
      {"PUT", "/api/issues/1/labels", R"({"label_ids":[1]})", {401, 403, R, R, 403, R}},
      {"PUT", "/api/issues/1/assignees", R"({"account_ids":[1]})", {401, 403, R, R, 403, R}},
      {"PUT", "/api/issues/1/due", R"({"due":"2026-12-31T15:00:00Z","time":true})", {401, 403, R, R, 403, R}},
      {"GET", "/api/people", {}, {401, R, R, R, R, R}},
      // A viewer comments not; a comment is changed by its author (here the
      // admin) or an admin only.
      {"GET", "/api/issues/1/comments", {}, {401, R, R, R, R, R}},
      {"POST", "/api/issues/1/comments", R"({"body":"Hello"})", {401, 403, R, R, 403, R}},
      {"PUT", "/api/comments/1", R"({"body":"Edited"})", {401, 403, 403, R, 403, R}},
      {"DELETE", "/api/comments/1", {}, {401, 403, 403, R, 403, R}},
      {"GET", "/api/issues/1/checklist", {}, {401, R, R, R, R, R}},
      {"POST", "/api/issues/1/checklist", R"({"text":"More"})", {401, 403, R, R, 403, R}},
      {"POST", "/api/issues/1/checklist/positions", R"({"positions":[1]})", {401, 403, R, R, 403, R}},
      {"PUT", "/api/checklist/1", R"({"done":true})", {401, 403, R, R, 403, R}},
      {"DELETE", "/api/checklist/1", {}, {401, 403, R, R, 403, R}},
      {"GET", "/api/export", {}, {401, R, R, R, R, R}},
      {"POST", "/api/import?dry_run=1", dry_run, {401, 403, 403, R, 403, R}},
      {"POST", "/api/import", dry_run, {401, 403, 403, R, 403, R}},
      {"HEAD", "/api/events", {}, {401, R, R, R, R, R}},
      {"GET", "/api/nothing", {}, {401, 404, 404, 404, 404, 404}},
      {"GET", "/api/issues", {}, {401, 301, 301, 301, 301, 301}},
      {"GET", "/healthz", {}, {R, R, R, R, R, R}},
      {"GET", "/api/openapi.json", {}, {401, R, R, R, R, R}},
      {"GET", "/", {}, {R, R, R, R, R, R}},
      // The sign-in routes answer everyone.
      {"GET", "/api/session", {}, {R, R, R, R, R, R}},
      {"POST", "/api/session", "", {400, 400, 400, 400, 400, 400}},
      {"POST", "/api/accounts/first", R"({"name":"X","email":"x@example.com","password":"long enough"})",
       {409, 409, 409, 409, 409, 409}},
      {"POST", "/api/account/link", R"({"token":"not a link","password":"long enough"})",
       {400, 400, 400, 400, 400, 400}},
      // One's own credentials: by session only.
      {"PUT", "/api/account/password", R"({"current":"x","password":"short"})", {401, 400, 400, 400, 403, 403}},
      {"GET", "/api/account/tokens", {}, {401, R, R, R, 403, 403}},
      {"POST", "/api/account/tokens", R"({"name":"more","scope":"read"})", {401, R, R, R, 403, 403}},
      {"DELETE", "/api/account/tokens/999", {}, {401, 404, 404, 404, 403, 403}},
      {"DELETE", "/api/session", {}, {401, R, R, R, 403, 403}},
      {"DELETE", "/api/session?all=1", {}, {401, R, R, R, 403, 403}},
      // The accounts: admins only.
      {"GET", "/api/accounts", {}, {401, 403, 403, R, 403, R}},
      {"POST", "/api/accounts", R"({"name":"New","email":"new{caller}@example.com","role":"viewer"})",
       {401, 403, 403, R, 403, R}},
      {"PUT", "/api/accounts/" + v + "/role", R"({"role":"editor"})", {401, 403, 403, R, 403, R}},
      {"POST", "/api/accounts/" + v + "/deactivate", {}, {401, 403, 403, R, 403, R}},
      {"POST", "/api/accounts/" + v + "/activate", {}, {401, 403, 403, R, 403, R}},
      {"POST", "/api/accounts/" + v + "/reset", {}, {401, 403, 403, R, 403, R}},
  };
  for (const Row& row : rows) {
    for (int c = 0; c < kCallers; ++c) {
      Restore();
      SCOPED_TRACE(row.method + " " + row.target + ", " + kCallerNames[c]);
      // A copy, so that the row keeps its placeholder for the callers that follow.
      std::optional<std::string> body = row.body;
      if (body) {
        const auto at = body->find("{caller}");
        if (at != std::string::npos) body->replace(at, 8, std::to_string(c));
      }
      const int want = row.want[c];
      const bool refusal = want == 401 || want == 403;
      // Has to come after Restore, whose own changes would otherwise count as changes made by the
      // refused request.
      const std::string before = refusal ? Snapshot(board()) : "";
      const HttpReply r = Call(board(), callers().of[c], row.method, row.target, body);
      EXPECT_EQ(r.status, want) << r.body;
      if (refusal) {
        // An answer to HEAD carries no body, so there only the status can be checked.
        if (row.method != "HEAD") EXPECT_EQ(r.body, api::Fail(want == 401 ? R"("unauthorized")" : R"("forbidden")"));
        EXPECT_EQ(Snapshot(board()), before) << "a refusal changed what is stored";
      }
    }
  }
}

// Every route of the server is a row of the table above.
TEST(Roles, TheTableNamesEveryRoute) {
  // Collected rather than checked one by one, so that a failure lists all the missing routes
  // together.
  std::vector<std::string> missing;
  const std::string table = ReadSource("tests/api_roles.test.cpp");
  for (const Route& route : RegisteredRoutes()) {
    std::string path = route.pattern;
    const std::string method = route.method;
    for (const std::string wildcard : {"{id}"}) {
      const auto at = path.find(wildcard);
      // The rows hold a real id where the pattern has a wildcard, so the path is cut there:
      // /api/issues/{id}/creator is looked up as /api/issues/.
      if (at != std::string::npos) path = path.substr(0, at);
    }
    // Doubled braces give one brace, so the text for GET /api/projects starts with a brace and the
    // quoted method. The path gets no closing quote, which lets a row go on with an id or a query.
    // The events route is looked up under HEAD, the method its row uses.
    const std::string want = fmt::format("{{\"{}\", \"{}", method == "GET" && path == "/api/events" ? "HEAD" : method,
                                         path);
    if (table.find(want) == std::string::npos) missing.push_back(method + " " + route.pattern);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace tests::accounts
