// The hot paths of a request, one at a time: encoding the issue list into the
// envelope, decoding each request body (alone, and as a handler does it from
// the body the session holds), matching the route table, reading a joined
// row into an Issue, finding a session cookie's account in the credential
// cache, and one Argon2id hash and check at the cost of auth::kCost.
#include <libpq-fe.h>
#include <sodium.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "internal/auth/cache.hpp"
#include "internal/auth/password.hpp"
#include "internal/auth/secret.hpp"
#include "internal/database/values.hpp"
#include "internal/issue/json.hpp"
#include "internal/project/json.hpp"
#include "internal/server/mux.hpp"
#include "internal/json/decoder.hpp"
#include "internal/server/request/client.hpp"
#include "internal/server/response/response.hpp"
#include "internal/status/json.hpp"

namespace {

using namespace internal;

// Every field depends only on the index, so each run encodes the same data. Ten neighbours share a
// position, and statuses and projects repeat in cycles of ten and three: for i = 12 the issue has
// ID 13, Position 1, StatusID 3 with "status 2" at position 2, and ProjectID 1.
std::vector<issue::Issue> Issues(int n) {
  std::vector<issue::Issue> out;
  for (int i = 0; i < n; ++i) {
    issue::Issue it;
    it.ID = static_cast<std::uint32_t>(i + 1);
    it.Name = fmt::format("issue {}", i);
    it.Description = fmt::format("an issue with a description of some length, number {}", i);
    it.Position = static_cast<std::uint32_t>(i / 10);
    it.Created = clock::Time{1766390000 + i, 123456000, 3600};
    it.StatusID = static_cast<std::uint32_t>(i % 10 + 1);
    it.ProjectID = static_cast<std::uint32_t>(i % 3 + 1);
    it.Status = status::Status{it.StatusID, fmt::format("status {}", i % 10), "column", it.StatusID - 1};
    it.Project = project::Project{it.ProjectID, fmt::format("Project {}", i % 3), "about", "PRO"};
    out.push_back(std::move(it));
  }
  return out;
}

void EncodeIssueList(benchmark::State& state) {
  const auto issues = Issues(1000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string each pass makes the buffer grow from nothing again; one kept outside the loop
    // would hold its capacity and hide that cost.
    std::string out;
    const server::response::Response<std::vector<issue::Issue>> env{"Success", std::nullopt, &issues};
    benchmark::DoNotOptimize(server::response::AppendJSON(out, env));
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(EncodeIssueList);

template <class DTO>
void Decode(benchmark::State& state, std::string_view body) {
  for (auto _ : state) {
    auto dto = json::DecodeBody<DTO>(body);
    // A body the DTO rejects marks the run as an error, so that the speed of a failed decode is
    // not reported as a result.
    if (!dto) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(dto);
  }
  // Every pass reads the same body, so the total is a product: the 50 bytes of
  // DecodeUpdateProject's body over 1000 passes make 50,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void DecodeCreateProject(benchmark::State& s) {
  Decode<project::CreateProjectDTO>(s, R"({"name":"Website","description":"The company's site"})");
}
void DecodeUpdateProject(benchmark::State& s) {
  Decode<project::UpdateProjectDTO>(s, R"({"name":"Web shop","description":"Selling things"})");
}
void DecodeCreateStatus(benchmark::State& s) {
  Decode<status::CreateStatusDTO>(s, R"({"name":"In progress","description":"Being worked on"})");
}
void DecodeCreateIssue(benchmark::State& s) {
  Decode<issue::CreateIssueDTO>(
      s, R"({"name":"Fix login","description":"500 on submit","status_id":2,"project_id":1,"position":3})");
}
void DecodePositions(benchmark::State& s) {
  std::string body = R"({"status_id":2,"positions":[)";
  // The comma goes before each number but the first, giving 100,101 and so on up to 119 with none
  // trailing.
  for (int i = 0; i < 20; ++i) body += (i ? "," : "") + std::to_string(100 + i);
  body += "]}";
  Decode<issue::PositionDTO>(s, body);
}
BENCHMARK(DecodeCreateProject);
BENCHMARK(DecodeUpdateProject);
BENCHMARK(DecodeCreateStatus);
BENCHMARK(DecodeCreateIssue);
BENCHMARK(DecodePositions);

// Handle is a POST handler's first step: the body into its DTO.
template <class DTO>
boost::asio::awaitable<void> Handle(server::request::Request* req, bool* ok) {
  auto dto = json::DecodeBody<DTO>(req->body);
  *ok = dto.has_value();
  benchmark::DoNotOptimize(dto);
  co_return;
}

template <class DTO>
boost::asio::awaitable<void> Posts(benchmark::State* state, std::string_view body) {
  server::request::Request req;
  for (auto _ : *state) {
    // Setting the body is part of the timed pass, so these figures include it on top of the
    // decoding that Decode measures.
    req.body = body;
    bool ok = false;
    // Handle gets pointers into this coroutine's frame; they stay valid because Posts is suspended
    // here until Handle has finished.
    co_await Handle<DTO>(&req, &ok);
    if (!ok) state->SkipWithError("decode failed");
  }
}

// Post runs the handler's step on body, each time in a coroutine of one
// loop, as a session calls a handler.
template <class DTO>
void Post(benchmark::State& state, std::string_view body) {
  boost::asio::io_context io;
  // co_spawn only queues the coroutine; io.run() does the work and returns once nothing is left to
  // do. That is why a pointer to state may be handed over, and why the iteration count is read
  // after run().
  boost::asio::co_spawn(io, Posts<DTO>(&state, body), boost::asio::detached);
  io.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void PostCreateProject(benchmark::State& s) {
  Post<project::CreateProjectDTO>(s, R"({"name":"Website","description":"The company's site"})");
}
void PostCreateIssue(benchmark::State& s) {
  Post<issue::CreateIssueDTO>(
      s, R"({"name":"Fix login","description":"500 on submit","status_id":2,"project_id":1,"position":3})");
}
BENCHMARK(PostCreateProject);
BENCHMARK(PostCreateIssue);

boost::asio::awaitable<void> Nothing(server::request::Request&, server::response::ResponseWriter&) {
  co_return;
}

void MatchRoutes(benchmark::State& state) {
  server::Mux mux;
  for (const char* p : {"/", "GET /api/projects", "GET /api/projects/{id}", "POST /api/projects",
                        "PUT /api/projects/{id}", "DELETE /api/projects/{id}", "GET /api/statuses/",
                        "GET /api/statuses/{id}", "POST /api/statuses", "DELETE /api/statuses/{id}",
                        "GET /api/issues/", "GET /api/issues/{id}", "POST /api/issues",
                        "POST /api/issues/positions", "DELETE /api/issues/{id}"}) {
    mux.Handle(p, Nothing);
  }
  // The mix sets a literal segment (positions) beside patterns with {id}, asks for /api/statuses
  // without the slash its GET pattern ends in, and has an asset path that no /api pattern covers.
  const std::pair<const char*, const char*> requests[] = {
      {"GET", "/api/issues/42"}, {"GET", "/api/statuses/"}, {"POST", "/api/issues/positions"},
      {"GET", "/api/statuses"},  {"GET", "/"},             {"GET", "/assets/index.js"},
  };
  std::size_t i = 0;
  for (auto _ : state) {
    // i keeps counting across passes, so the six requests take turns: the seventh pass has i = 6
    // and is back at the first. The result is an average over the mix.
    const auto& [m, t] = requests[i++ % std::size(requests)];
    benchmark::DoNotOptimize(mux.Resolve(m, *server::SplitTarget(t)));
  }
}
BENCHMARK(MatchRoutes);

// Times ScanRow on a result built by hand, so no server is needed. Types, values and destinations
// must keep one common order: counting from 0, column 5 holds "1" for ProjectID and column 6 holds
// "3" for StatusID.
void ScanJoinedRow(benchmark::State& state) {
  using database::oid::kInt8;
  using database::oid::kText;
  using database::oid::kTimestamptz;
  const Oid types[15] = {kInt8, kText, kText, kInt8, kTimestamptz, kInt8, kInt8, kInt8,
                         kText, kText, kText, kInt8, kText, kText, kInt8};
  const char* values[15] = {"42", "issue 42", "an issue with a description of some length", "4",
                            "2026-12-22 05:38:50.31615+00", "1", "3", "1", "Project 1", "about",
                            "PRO", "3", "status 3", "column", "2"};
  PGresult* res = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  PGresAttDesc attrs[15] = {};
  for (int c = 0; c < 15; ++c) {
    attrs[c].name = const_cast<char*>("c");
    attrs[c].typid = types[c];
    attrs[c].typlen = -1;
    attrs[c].format = 0;
  }
  // The columns must be set before any value, and libpq allows this only once per result; it
  // copies attrs.
  PQsetResultAttrs(res, 15, attrs);
  for (int c = 0; c < 15; ++c) {
    // Row 0 equals the row count at first, so the first call adds the row and the other fourteen
    // fill it.
    PQsetvalue(res, 0, c, const_cast<char*>(values[c]), static_cast<int>(std::strlen(values[c])));
  }
  for (auto _ : state) {
    issue::Issue it;
    auto r = database::ScanRow(res, 0,
                               {&it.ID, &it.Name, &it.Description, &it.Position, &it.Created,
                                &it.ProjectID, &it.StatusID, &it.Project.ID, &it.Project.Name,
                                &it.Project.Description, &it.Project.Key, &it.Status.ID,
                                &it.Status.Name, &it.Status.Description, &it.Status.Position});
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(it);
  }
  PQclear(res);
}
BENCHMARK(ScanJoinedRow);

// CheckSessionCookie: what the router's gate does for a request signed in by
// a session the process remembers: the cookie read, its digest, the lookup.
void CheckSessionCookie(benchmark::State& state) {
  auth::CredentialCache cache;
  cache.On();
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back(auth::NewSecret());
    auth::Credential c;
    c.principal.account = static_cast<std::uint32_t>(i + 1);
    cache.Put(auth::Digest(ids.back()), c, cache.Generation());
  }
  // The cookie belongs to account 501 of 1000 and stands second in the header, so the reader has
  // to get past another cookie first.
  const std::string header = "theme=dark; board_session=" + ids[500];
  server::request::Request req;
  req.headers.push_back({"Cookie", header});
  for (auto _ : state) {
    const std::string_view id = server::request::CookieValue(req, server::request::kSessionCookie);
    benchmark::DoNotOptimize(cache.Find(auth::Digest(id)));
  }
}
BENCHMARK(CheckSessionCookie);

// Argon2id at the server's cost, on one thread (the hasher runs two).
void PasswordHash(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  const std::string password = "a password of some length";
  char out[crypto_pwhash_STRBYTES];
  for (auto _ : state) {
    // Each call draws a new salt, so the passes hash the same password to different strings at the
    // same cost.
    if (crypto_pwhash_str(out, password.data(), password.size(), auth::kCost.ops, auth::kCost.memory) != 0)
      state.SkipWithError("out of memory");
  }
}
BENCHMARK(PasswordHash)->Unit(benchmark::kMillisecond);

void PasswordVerify(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  const std::string password = "a password of some length";
  char hash[crypto_pwhash_STRBYTES];
  // Made once, outside the timing; the string carries its own salt and cost, which is why the
  // check below takes no cost arguments.
  crypto_pwhash_str(hash, password.data(), password.size(), auth::kCost.ops, auth::kCost.memory);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_pwhash_str_verify(hash, password.data(), password.size()));
  }
}
BENCHMARK(PasswordVerify)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which must be outside the unnamed namespace; it runs what the BENCHMARK lines
// registered during static initialisation.
BENCHMARK_MAIN();
