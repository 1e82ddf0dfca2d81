#include "internal/server/middleware/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace internal::server::middleware {
namespace {

// LogFile is a temporary file that a Logger writes to.
class LogFile {
 public:
  LogFile() : f_(std::tmpfile()) {}
  ~LogFile() { std::fclose(f_); }
  int fd() const { return fileno(f_); }
  std::string Text() const {
    std::string out(static_cast<std::size_t>(::lseek(fd(), 0, SEEK_END)), '\0');
    ::pread(fd(), out.data(), out.size(), 0);
    return out;
  }

 private:
  std::FILE* f_;
};

struct Seen {
  const LogFile* log;
  std::string log_when_called;
  std::string method, path;
  int calls = 0;
};

boost::asio::awaitable<void> Next(Seen* seen, request::Request& req, response::ResponseWriter& w) {
  seen->log_when_called = seen->log->Text();
  seen->method = req.method;
  seen->path = req.path;
  ++seen->calls;
  w.WriteHeader(299);
  co_return;
}

TEST(LoggingMiddleware, WritesOneRecordBeforeTheHandler) {
  struct Case {
    std::string method, target, path;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/statuses/", "/api/statuses/", "🚀 handle GET /api/statuses/"},
      {"GET", "/api/statuses?x=1", "/api/statuses", "🚀 handle GET /api/statuses"},
      {"DELETE", "/a%20b?q", "/a b", "🚀 handle DELETE /a b"},
      {"POST", "/say%22hi%22", "/say\"hi\"", "🚀 handle POST /say\\\"hi\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    LogFile log;
    logging::Logger logger(log.fd());
    Seen seen{&log, {}, {}, {}, 0};
    const Handler h = LoggingMiddleware(std::bind_front(&Next, &seen), logger);
    request::Request req;
    req.method = c.method;
    req.target = c.target;
    req.path = c.path;
    response::ResponseWriter w;
    boost::asio::io_context ioc;
    boost::asio::co_spawn(ioc, h(req, w), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    ioc.run();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(w.status(), 299u);
    const std::regex record(R"re(\{"time":"[^"]+","level":"INFO","msg":"(.*)"\}\n)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(seen.log_when_called, m, record)) << seen.log_when_called;
    EXPECT_EQ(m[1].str(), c.msg);
    EXPECT_EQ(log.Text(), seen.log_when_called);
  }
}

}  // namespace
}  // namespace internal::server::middleware
