// The API's description (docs/openapi.json, served as GET /api/openapi.json)
// against the server itself: every route the router registers is described
// under its path and method with the access it is registered with, nothing
// else is, every operation shows at least one answer (but the event stream
// and the document itself), and every response example is the real answer
// to the request example of the same name.
//
// How an example runs. Each response example (responses[code].content[type]
// .examples[NAME]) is answered to the request built from the operation's
// examples of the same NAME: path parameters (required), query and header
// parameters (when they have one), the body (when there is one: JSON as its
// value, any other media type as the example's string, sent with that type
// as its Content-Type). Its "x-run" says on what board and as whom: absent,
// an open board, no credential; "first account", the open board becoming
// one with accounts (these run after every open one); "admin", a board with
// accounts, as its first admin Ann by her session; "nobody", that board
// without a credential.
// Before each, the board is put back to the rows the document's description
// names (and, on the board with accounts, its accounts).
//
// How an answer is compared: its status with the code, its media type with
// the content's, every required header of the response present, and the
// body: text as it is, JSON as a value (members in the same order). Members
// that differ from run to run are matched by their form: "created",
// "edited", "exported", "expires" and "last_used" are both null or both
// RFC 3339 times; "token" has the example's length and starts with "ibt_"
// exactly when the example does.
#include <gtest/gtest.h>

#include <boost/json/src.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/accounts_support.hpp"
#include "tests/support/coding.hpp"

namespace tests::openapi {
namespace {

namespace js = boost::json;
using api::Board;
using support::HttpReply;

Board& board() {
  static Board b;
  return b;
}

// The document as the server serves it; it must be the file's bytes.
const js::object& Document() {
  static const js::value doc = [] {
    const HttpReply r = board().Call("GET", "/api/openapi.json");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json");
    EXPECT_EQ(r.body, accounts::ReadSource("docs/openapi.json"));
    std::error_code ec;
    js::value v = js::parse(r.body, ec);
    EXPECT_FALSE(ec) << ec.message();
    return v.is_object() ? v : js::value(js::object());
  }();
  return doc.as_object();
}

const std::set<std::string> kMethods = {"get", "put", "post", "delete", "patch", "head", "options", "trace"};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Registered is every "METHOD PATH" registered in routes.cpp (the catch-all
// of the page's files has no method), with its access.
std::map<std::string, std::string> Registered() {
  std::map<std::string, std::string> routes;
  for (const accounts::Route& r : accounts::RegisteredRoutes()) routes[r.method + " " + r.pattern] = r.access;
  return routes;
}

TEST(OpenApi, DescribesEveryRouteAndNoOther) {
  const std::map<std::string, std::string> routes = Registered();
  ASSERT_GT(routes.size(), 30u) << "the route registrations were not found";
  std::map<std::string, std::string> described;
  for (const auto& [path, item] : Document().at("paths").as_object()) {
    for (const auto& [method, operation] : item.as_object()) {
      if (!kMethods.contains(method)) continue;
      std::string upper(method);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const js::value* access = operation.as_object().if_contains("x-access");
      described[upper + " " + std::string(path)] = access && access->is_string() ? std::string(access->as_string()) : "";
    }
  }
  std::vector<std::string> undescribed, unrouted, wrong_access;
  for (const auto& [route, access] : routes) {
    const auto it = described.find(route);
    if (it == described.end()) undescribed.push_back(route);
    else if (it->second != access) wrong_access.push_back(route + ": x-access \"" + it->second + "\", registered \"" + access + "\"");
  }
  for (const auto& [route, access] : described) {
    if (!routes.contains(route)) unrouted.push_back(route);
  }
  EXPECT_EQ(undescribed, std::vector<std::string>{}) << "routes missing from docs/openapi.json";
  EXPECT_EQ(unrouted, std::vector<std::string>{}) << "operations of docs/openapi.json that no route serves";
  EXPECT_EQ(wrong_access, std::vector<std::string>{});
}

// Query is one query parameter a handler reads: the route whose handler
// reads it, its name and, for "include", the item it looks for.
struct Query {
  std::string route, name, item;
};

// QueriesRead is every query parameter the handlers of
// internal/server/handlers/*.cpp read by name (request::QueryValue and
// request::Includes with a literal), each given to the route that
// routes.cpp registers with the handler whose operator() reads it.
std::vector<Query> QueriesRead() {
  std::map<std::string, std::string> route_of;  // handler -> "METHOD PATH"
  const std::string routes = accounts::ReadSource("internal/server/routes.cpp");
  static const std::regex handle(R"re(mux\.Handle\("([A-Z]+ [^"]+)"[^;]*?handlers::(\w+)\{)re");
  for (auto it = std::sregex_iterator(routes.begin(), routes.end(), handle); it != std::sregex_iterator(); ++it) {
    route_of[(*it)[2]] = (*it)[1];
  }
  std::vector<Query> out;
  static const std::regex use(
      R"re((\w+)::operator\(\)|QueryValue\(r\.raw_query, "(\w+)"\)|Includes\(r, "(\w+)"\))re");
  for (const auto& file : std::filesystem::directory_iterator(support::SourceDir() + "/internal/server/handlers")) {
    if (file.path().extension() != ".cpp") continue;
    const std::string text = accounts::ReadSource("internal/server/handlers/" + file.path().filename().string());
    std::string handler;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), use); it != std::sregex_iterator(); ++it) {
      if ((*it)[1].matched) handler = (*it)[1];
      const auto route = route_of.find(handler);
      if (route == route_of.end()) continue;
      if ((*it)[2].matched) out.push_back({route->second, (*it)[2], ""});
      if ((*it)[3].matched) out.push_back({route->second, "include", (*it)[3]});
    }
  }
  return out;
}

TEST(OpenApi, DescribesEveryQueryParameterAHandlerReads) {
  const std::vector<Query> read = QueriesRead();
  ASSERT_GT(read.size(), 5u) << "the handlers' query parameters were not found";
  std::vector<std::string> missing;
  for (const Query& q : read) {
    const std::string method = Lower(q.route.substr(0, q.route.find(' ')));
    const std::string path = q.route.substr(q.route.find(' ') + 1);
    const js::object& op = Document().at("paths").at(path).at(method).as_object();
    const js::value* parameters = op.if_contains("parameters");
    bool found = false;
    for (const js::value& p : parameters ? parameters->as_array() : js::array()) {
      const js::object& param = p.as_object();
      if (param.at("in") != "query" || param.at("name").as_string() != q.name) continue;
      // An item of include must be one of the parameter's examples.
      const js::value* examples = param.if_contains("examples");
      found = q.item.empty();
      for (const auto& [name, example] : examples ? examples->as_object() : js::object()) {
        const js::value* value = example.as_object().if_contains("value");
        if (value && value->is_string() && std::string_view(value->as_string()) == q.item) found = true;
      }
    }
    if (!found) missing.push_back(q.route + " ?" + q.name + (q.item.empty() ? "" : "=" + q.item));
  }
  EXPECT_EQ(missing, std::vector<std::string>{}) << "query parameters the handlers read that docs/openapi.json omits";
}

// ---- the examples

struct Example {
  std::string method, path, name, code, media;
  const js::object* operation;
  const js::object* response;
  const js::value* value;
  std::string run;
};

std::vector<Example> Examples() {
  std::vector<Example> all;
  for (const auto& [path, item] : Document().at("paths").as_object()) {
    for (const auto& [method, operation] : item.as_object()) {
      if (!kMethods.contains(method)) continue;
      const js::object& op = operation.as_object();
      for (const auto& [code, response] : op.at("responses").as_object()) {
        const js::object& resp = response.as_object();
        const js::value* content = resp.if_contains("content");
        if (content == nullptr) continue;
        for (const auto& [media, type] : content->as_object()) {
          const js::value* examples = type.as_object().if_contains("examples");
          if (examples == nullptr) continue;
          for (const auto& [name, example] : examples->as_object()) {
            const js::value* run = example.as_object().if_contains("x-run");
            all.push_back({Lower(std::string(method)), std::string(path), std::string(name), std::string(code),
                           std::string(media), &op, &resp, example.as_object().if_contains("value"),
                           run ? std::string(run->as_string()) : ""});
          }
        }
      }
    }
  }
  return all;
}

// The request of an example: the operation's examples of its name.
struct Request {
  std::string target;
  std::optional<std::string> body;
  std::map<std::string, std::string> headers;
};

std::optional<Request> RequestOf(const Example& e) {
  Request req{e.path, std::nullopt, {}};
  std::string query;
  if (const js::value* params = e.operation->if_contains("parameters")) {
    for (const js::value& p : params->as_array()) {
      const js::object& param = p.as_object();
      const std::string in(param.at("in").as_string());
      const std::string name(param.at("name").as_string());
      const js::value* examples = param.if_contains("examples");
      const js::value* mine = examples ? examples->as_object().if_contains(e.name) : nullptr;
      if (mine == nullptr) {
        if (in == "path") {
          ADD_FAILURE() << e.method << " " << e.path << ": the path parameter " << name << " has no example " << e.name;
          return std::nullopt;
        }
        continue;
      }
      const std::string value(mine->as_object().at("value").as_string());
      if (in == "path") {
        req.target.replace(req.target.find("{" + name + "}"), name.size() + 2, value);
      } else if (in == "query") {
        query += (query.empty() ? "?" : "&") + name + "=" + value;
      } else if (in == "header") {
        req.headers[name] = value;
      }
    }
  }
  req.target += query;
  if (const js::value* body = e.operation->if_contains("requestBody")) {
    for (const auto& [media, type] : body->as_object().at("content").as_object()) {
      const js::value* examples = type.as_object().if_contains("examples");
      const js::value* mine = examples ? examples->as_object().if_contains(e.name) : nullptr;
      if (mine == nullptr) continue;
      const js::value& value = mine->as_object().at("value");
      if (media == "application/json") {
        req.body = js::serialize(value);
      } else {
        req.body = std::string(value.as_string());
        req.headers["Content-Type"] = std::string(media);
      }
    }
  }
  return req;
}

bool IsTime(const js::value& v) {
  static const std::regex rfc3339(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$)");
  return v.is_string() && std::regex_match(std::string(v.as_string()), rfc3339);
}

// Mismatch describes where got differs from want ("" when it does not).
std::string Mismatch(const js::value& want, const js::value& got, const std::string& at, const std::string& member) {
  if (member == "created" || member == "edited" || member == "exported" || member == "expires" ||
      member == "last_used") {
    if (want.is_null() ? got.is_null() : IsTime(got)) return "";
    return fmt::format("{}: {} is not of the form of {}", at, js::serialize(got), js::serialize(want));
  }
  if (member == "token" && want.is_string()) {
    const std::string w(want.as_string()), g(got.is_string() ? std::string(got.as_string()) : "");
    if (got.is_string() && g.size() == w.size() && g.starts_with("ibt_") == w.starts_with("ibt_")) return "";
    return fmt::format("{}: {} is not of the form of {}", at, js::serialize(got), js::serialize(want));
  }
  if (want.is_object() && got.is_object()) {
    const js::object &w = want.as_object(), &g = got.as_object();
    std::vector<std::string> wk, gk;
    for (const auto& [k, v] : w) wk.emplace_back(k);
    for (const auto& [k, v] : g) gk.emplace_back(k);
    if (wk != gk) return fmt::format("{}: members {} instead of {}", at, js::serialize(js::value_from(gk)), js::serialize(js::value_from(wk)));
    for (const auto& [k, v] : w) {
      std::string m = Mismatch(v, g.at(k), at + "." + std::string(k), std::string(k));
      if (!m.empty()) return m;
    }
    return "";
  }
  if (want.is_array() && got.is_array() && want.as_array().size() == got.as_array().size()) {
    for (std::size_t i = 0; i < want.as_array().size(); ++i) {
      std::string m = Mismatch(want.as_array()[i], got.as_array()[i], fmt::format("{}[{}]", at, i), "");
      if (!m.empty()) return m;
    }
    return "";
  }
  if (want == got) return "";
  return fmt::format("{}: {} instead of {}", at, js::serialize(got), js::serialize(want));
}

// The board the examples are taken on (see the document's description).
constexpr const char* kBoardRows =
    "truncate issues, statuses, projects restart identity cascade;"
    "insert into projects (name, description, key) values ('Website', 'Company site', 'WEB'), ('Internal tools', '', 'INT');"
    "insert into statuses (name, description, position) values ('Todo', 'Not started', 0), ('Doing', '', 1), ('Done', '', 2);"
    "insert into issues (name, description, position, project_id, status_id)"
    " values ('Fix login', '500 on submit', 0, 1, 1), ('Add search', '', 0, 1, 2);"
    "update statuses set wip_limit = 3 where id = 2;"
    "truncate labels, card_labels, card_assignees, comments, checklist_items restart identity;"
    "alter sequence attachments_id_seq restart;"
    "insert into labels (project_id, name, color) values (1, 'Bug', 'red');"
    "insert into card_labels (issue_id, label_id) values (1, 1);"
    "insert into comments (issue_id, body) values (1, 'Seen on Safari too.');"
    "insert into checklist_items (issue_id, position, text, done) values (1, 0, 'Reproduce', true), (1, 1, 'Fix', false);"
    "insert into attachments (issue_id, name, content_type, size, complete) values (1, 'notes.txt', 'text/plain', 6, true);"
    "insert into attachment_chunks (attachment_id, seq, data) values (1, 0, 'hello\n');";

const std::string kAnnPassword = "ann's password";

// Accounts are the state of the board with accounts: Ann's session, and her
// password's hash as the first account's example made it.
struct Accounts {
  std::string cookie;
  std::string hash;
};

void RestoreAccounts(Accounts& a) {
  ASSERT_EQ(board().db().Psql(fmt::format(
                "update issues set created_by = 1 where id = 1;"
                "delete from api_tokens; delete from account_links; delete from sign_in_failures;"
                "delete from sessions where account_id <> 1; delete from accounts where id <> 1;"
                "update accounts set name = 'Ann', email = 'ann@example.com', role = 'admin', active = true,"
                " password_hash = '{0}' where id = 1;"
                "alter table accounts alter column id restart with 2;"
                "alter table api_tokens alter column id restart with 1;"
                "insert into accounts (name, email, role, password_hash) values ('Bea', 'bea@example.com', 'editor', '{0}');"
                "insert into api_tokens (token_hash, account_id, name, scope) values (repeat('0', 64), 1, 'deploy', 'read');",
                a.hash)),
            0);
  const HttpReply who = board().Call("GET", "/api/session", std::nullopt, {{"Cookie", "board_session=" + a.cookie}});
  if (who.body.find("\"account\":null") == std::string::npos) return;
  const HttpReply in = board().Call("POST", "/api/session",
                                    fmt::format(R"({{"email":"ann@example.com","password":"{}"}})", kAnnPassword));
  ASSERT_EQ(in.status, 200) << in.body;
  static const std::regex id("^board_session=([^;]*);");
  std::smatch m;
  const std::string set_cookie = in.Header("set-cookie");
  ASSERT_TRUE(std::regex_search(set_cookie, m, id));
  a.cookie = m[1];
}

void Check(const Example& e, const Accounts& a) {
  SCOPED_TRACE(fmt::format("{} {}, example {} ({})", e.method, e.path, e.name, e.code));
  ASSERT_NE(e.value, nullptr) << "an example without a value";
  const std::optional<Request> req = RequestOf(e);
  if (!req) return;
  std::map<std::string, std::string> headers = req->headers;
  if (e.run == "admin") headers["Cookie"] = "board_session=" + a.cookie;
  std::string method = e.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const HttpReply r = board().Call(method, req->target, req->body, headers);
  EXPECT_EQ(std::to_string(r.status), e.code) << r.body;
  const std::string type = r.Header("content-type");
  EXPECT_EQ(type.substr(0, type.find(';')), e.media);
  if (const js::value* documented = e.response->if_contains("headers")) {
    for (const auto& [name, header] : documented->as_object()) {
      const js::value* required = header.as_object().if_contains("required");
      if (required && required->is_bool() && required->as_bool()) {
        EXPECT_NE(r.Header(Lower(std::string(name))), "") << "no " << std::string_view(name) << " header";
      }
    }
  }
  std::string body = r.body;
  if (r.Header("transfer-encoding") == "chunked") body = support::Unchunk(body).value_or("(not chunked)");
  if (e.media != "application/json") {
    EXPECT_EQ(body, std::string(e.value->as_string()));
    return;
  }
  std::error_code ec;
  const js::value got = js::parse(body, ec);
  ASSERT_FALSE(ec) << "not JSON: " << body;
  EXPECT_EQ(Mismatch(*e.value, got, "body", ""), "") << body;
}

TEST(OpenApi, EveryExampleIsTheServersAnswer) {
  const std::vector<Example> examples = Examples();
  ASSERT_GT(examples.size(), 30u);
  // The open board's examples, then the first account's, then those of the
  // board with accounts, each group in the document's order.
  const std::vector<std::set<std::string>> phases = {{""}, {"first account"}, {"admin", "nobody"}};
  std::set<std::string> operations;
  for (const Example& e : examples) {
    operations.insert(e.method + " " + e.path);
    EXPECT_TRUE(std::any_of(phases.begin(), phases.end(), [&](const auto& p) { return p.contains(e.run); }))
        << e.method << " " << e.path << ", example " << e.name << ": unknown x-run " << e.run;
  }
  // Every operation shows at least one answer, but for the two whose answer
  // cannot be an example: a stream that does not end, and this document.
  std::vector<std::string> without;
  for (const auto& [route, access] : Registered()) {
    const std::string op = Lower(route.substr(0, route.find(' '))) + route.substr(route.find(' '));
    if (!operations.contains(op) && route != "GET /api/events" && route != "GET /api/openapi.json") without.push_back(route);
  }
  EXPECT_EQ(without, std::vector<std::string>{}) << "operations without a response example";
  Accounts accounts;
  for (std::size_t phase = 0; phase < phases.size(); ++phase) {
    for (const Example& e : examples) {
      if (!phases[phase].contains(e.run)) continue;
      ASSERT_EQ(board().db().Psql(kBoardRows), 0);
      if (phase == 2) RestoreAccounts(accounts);
      Check(e, accounts);
      if (phase == 1) {
        accounts.hash = board().Sql("select password_hash from accounts where id = 1");
        ASSERT_FALSE(accounts.hash.empty()) << "the first account's example made no account";
        ASSERT_EQ(accounts.hash.find('\''), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace tests::openapi
