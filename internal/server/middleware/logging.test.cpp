#include "internal/server/middleware/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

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

TEST(LoggingMiddleware, WritesOneRecordPerRequest) {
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
    request::Request req;
    req.method = c.method;
    req.target = c.target;
    req.path = c.path;
    LoggingMiddleware(logger, req);
    const std::regex record(R"re(\{"time":"[^"]+","level":"INFO","msg":"(.*)"\}\n)re");
    std::smatch m;
    const std::string text = log.Text();
    ASSERT_TRUE(std::regex_match(text, m, record)) << text;
    EXPECT_EQ(m[1].str(), c.msg);
  }
}

}  // namespace
}  // namespace internal::server::middleware
