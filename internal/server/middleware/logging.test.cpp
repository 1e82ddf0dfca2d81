/*
 * Checks the exact records that the two logging functions write. Each case gives a real Logger the
 * descriptor of a fresh temporary file, calls the function and reads the file back as text. The
 * timestamp varies between runs, so only its form is matched, while the rest is compared
 * literally.
 */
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
    // Seeking to the end gives the size, and pread then reads from offset 0 without moving the
    // position, so a later write would still land at the end.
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
    // A dot does not match a line feed, so a second record fails the match. An added attribute
    // would land in the capture and fail the comparison below.
    const std::regex record(R"re(\{"time":"[^"]+","level":"INFO","msg":"(.*)"\}\n)re");
    std::smatch m;
    const std::string text = log.Text();
    ASSERT_TRUE(std::regex_match(text, m, record)) << text;
    EXPECT_EQ(m[1].str(), c.msg);
  }
}

TEST(SlowRequestLog, WritesAWarningPastOneSecond) {
  using std::chrono::milliseconds;
  struct Case {
    std::chrono::nanoseconds took;
    std::string record;  // "" when none
  };
  // Exactly 1000 ms is not yet slow; 1001 ms is the first whole millisecond that is, printed as
  // 1.001s.
  const std::vector<Case> cases = {
      {milliseconds(5), ""},
      {milliseconds(1000), ""},
      {milliseconds(1001), R"("level":"WARN","msg":"slow request","path":"/api/a b","duration":"1.001s"})"},
      {std::chrono::seconds(12) + milliseconds(345), R"("level":"WARN","msg":"slow request","path":"/api/a b","duration":"12.345s"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.took.count());
    LogFile log;
    logging::Logger logger(log.fd());
    request::Request req;
    req.method = "POST";
    req.path = "/api/a b";
    SlowRequestLog(logger, req, c.took);
    const std::string text = log.Text();
    if (c.record.empty()) {
      EXPECT_EQ(text, "");
    } else {
      const std::regex time(R"re(^\{"time":"[^"]+",)re");
      EXPECT_TRUE(std::regex_search(text, time)) << text;
      // Comparing the end of the text fixes the order of the attributes and shows that nothing
      // follows them.
      EXPECT_TRUE(text.ends_with(c.record + "\n")) << text;
    }
  }
}

}  // namespace
}  // namespace internal::server::middleware
