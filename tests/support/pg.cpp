/*
 * Runs a private PostgreSQL server through the project's shell scripts and the PostgreSQL client
 * tools. The constructor makes a folder, picks a port, starts the server, creates the database and
 * migrates it, in that order, since each step needs the one before. The destructor stops the
 * server before it deletes the folder. Commands go through Run, which captures their output, and
 * SQL passes through Quote so that the shell hands it on as one argument.
 */
#include "tests/support/pg.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "internal/database/connstring.hpp"
#include "internal/migrate/migrate.hpp"
#include "tests/support/loopback.hpp"

namespace tests::support {

namespace {

// popen captures standard output only, which is why the callers' commands end in 2>&1.
std::string Run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = pclose(p);
  // An exit code exists only after a normal exit; a command ended by a signal is reported as -1.
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q.push_back(c);
  }
  return q + "'";
}

// RunPsql runs psql with args on database db of the cluster at port,
// stopping at the first error, and returns what it wrote (both streams).
std::string RunPsql(int port, const std::string& db, const std::string& args, int* status = nullptr) {
  // The pgbin script prints the folder of the tools. -X skips the user's psqlrc, which could
  // change the output. args goes into the shell command as it is, so callers must quote it.
  return Run(fmt::format("\"$({}/scripts/pgbin)/psql\" -X -q -h 127.0.0.1 -p {} -U postgres -d {} "
                         "-v ON_ERROR_STOP=1 {} 2>&1",
                         SourceDir(), port, db, args),
             status);
}

}  // namespace

std::string SourceDir() {
  // The environment variable wins over the path compiled in.
  if (const char* d = std::getenv("BOARD_SOURCE_DIR")) return d;
  return BOARD_SOURCE_DIR;
}

int FreePort() {
  // The port is found by listening on it for a moment. It is not reserved afterwards, so use it
  // soon; the result is 0 when no socket could be opened.
  const Listening l = Listen();
  if (l.fd >= 0) close(l.fd);
  return l.port;
}

TempCluster::TempCluster(bool schema) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char tmpl[] = "/tmp/board-pg-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    fmt::print(stderr, "TempCluster: mkdtemp failed\n");
    std::abort();
  }
  dir_ = tmpl;
  port_ = FreePort();
  Start();
  int rc = 0;
  // Connects to the database "postgres", because "board" does not exist yet.
  const std::string out = RunPsql(port_, "postgres", "-c 'create database board'", &rc);
  if (rc != 0) {
    fmt::print(stderr, "TempCluster: create database failed: {}\n", out);
    std::abort();
  }
  if (schema) {
    // The schema comes from the migrations, by the code the server runs at start.
    boost::asio::io_context ioc;
    auto params = internal::database::ParseConnString(ConnString());
    // co_spawn only queues the migration. It runs inside ioc.run() on this thread, which returns
    // once the work is finished, so done.get() must come after it.
    auto done = boost::asio::co_spawn(
        ioc, internal::migrate::Migrate(*params, internal::migrate::Mode::kAuto, internal::migrate::Embedded()),
        boost::asio::use_future);
    ioc.run();
    const auto report = done.get();
    if (!report) {
      fmt::print(stderr, "TempCluster: migrations failed: {}\n", report.error().message);
      std::abort();
    }
  }
}

TempCluster::~TempCluster() {
  Stop();
  std::error_code ec;
  // The overload with an error code does not throw when a file cannot be removed, and an exception
  // must not leave a destructor.
  std::filesystem::remove_all(dir_, ec);
}

void TempCluster::Start() {
  int rc = 0;
  const std::string out = Run(
      fmt::format("{}/scripts/pg-cluster start {} {} 2>&1", SourceDir(), dir_, port_), &rc);
  if (rc != 0) {
    fmt::print(stderr, "TempCluster: start failed: {}\n", out);
    std::abort();
  }
}

void TempCluster::Stop() {
  // The exit status is ignored, so the destructor can call this even when a test has already
  // stopped the server.
  Run(fmt::format("{}/scripts/pg-cluster stop {} 2>&1", SourceDir(), dir_));
}

std::string TempCluster::ConnString() const {
  return fmt::format("host=127.0.0.1 port={} user=postgres dbname=board sslmode=disable", port_);
}

int TempCluster::Psql(const std::string& sql) const {
  int rc = 0;
  RunPsql(port_, "board", "-c " + Quote(sql), &rc);
  return rc;
}

std::string TempCluster::Dump(const std::string& options) const {
  const std::string text = Run(fmt::format("\"$({}/scripts/pgbin)/pg_dump\" -h 127.0.0.1 -p {} -U postgres {} board 2>&1",
                                           SourceDir(), port_, options));
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline ends at the end of the text; it gains a newline in the result,
    // and at then moves past the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    if (!line.starts_with("-- Dumped by") && !line.starts_with("\\restrict") && !line.starts_with("\\unrestrict")) {
      out.append(line);
      out.push_back('\n');
    }
    at = end + 1;
  }
  return out;
}

std::string TempCluster::PsqlOut(const std::string& sql) const {
  // The result keeps psql's newline, so "select 1" gives "1\n". Error text lands in the same
  // string.
  return RunPsql(port_, "board", "-tA -c " + Quote(sql));
}

}  // namespace tests::support
