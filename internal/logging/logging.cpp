#include "internal/logging/logging.hpp"

#include <unistd.h>

#include <cerrno>

#include "internal/clock/time.hpp"
#include "internal/json/escape.hpp"

namespace internal::logging {

namespace {

std::mutex& StdLogMutex() {
  static std::mutex mu;
  return mu;
}

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(',');
  json::AppendQuoted(out, key, json::Escape::kLog);
  out.push_back(':');
  json::AppendQuoted(out, value, json::Escape::kLog);
}

}  // namespace

long WriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

std::string Logger::FormatRecord(std::string_view time, std::string_view level,
                                 std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string out;
  out.reserve(64 + msg.size());
  out.append("{\"time\":");
  json::AppendQuoted(out, time, json::Escape::kLog);
  AppendMember(out, "level", level);
  AppendMember(out, "msg", msg);
  for (const Attr& a : attrs) AppendMember(out, a.key, a.value);
  out.push_back('}');
  return out;
}

void Logger::Write(std::string_view level, std::string_view msg,
                   std::initializer_list<Attr> attrs) {
  std::string time;
  clock::AppendRFC3339(time, clock::Now());
  std::string line = FormatRecord(time, level, msg, attrs);
  line.push_back('\n');
  std::lock_guard lock(mu_);
  WriteAll(fd_, line);
}

void Logger::Info(std::string_view msg, std::initializer_list<Attr> attrs) {
  Write("INFO", msg, attrs);
}

void Logger::Error(std::string_view msg, std::initializer_list<Attr> attrs) {
  Write("ERROR", msg, attrs);
}

void StdLog(std::initializer_list<std::string_view> operands) {
  std::string line;
  clock::AppendLogPrefix(line, clock::Now());
  bool first = true;
  for (std::string_view op : operands) {
    if (!first) line.push_back(' ');
    line.append(op);
    first = false;
  }
  line.push_back('\n');
  std::lock_guard lock(StdLogMutex());
  WriteAll(2, line);
}

void PlainOut(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  WriteAll(1, line);
}

long PlainErr(std::string_view text) { return WriteAll(2, text); }

}  // namespace internal::logging
