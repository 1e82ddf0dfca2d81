/*
 * Renders reply heads as text: the status line from the blank after the protocol version onward,
 * the header lines and, apart from them, the Date line. AppendHead does the rendering; RenderHead
 * gives it a fresh string, and Prepare pairs that string with a body. The only state kept between
 * calls is the Date text, held per thread and so used without a lock.
 */
#include "internal/server/wire.hpp"

#include <chrono>
#include <ctime>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "internal/text/ascii.hpp"

namespace internal::server {

namespace http = boost::beast::http;

namespace {

// KnownReason is the reason text of a standard status code, or "".
std::string_view KnownReason(unsigned code) {
  const auto s = http::int_to_status(code);
  // Codes the library doesn't know must leave here, since obsolete_reason has a placeholder text
  // for them and not an empty one.
  if (s == http::status::unknown) return {};
  const auto r = http::obsolete_reason(s);
  return std::string_view(r.data(), r.size());
}

}  // namespace

std::string ReasonPhrase(unsigned code) {
  const std::string_view known = KnownReason(code);
  if (known.empty()) return fmt::format("status code {}", code);
  return std::string(known);
}

bool BodyAllowed(unsigned code) { return !(code < 200 || code == 204 || code == 304); }

std::string RenderHead(unsigned code, const HeaderList& headers, std::size_t content_length) {
  std::string out;
  AppendHead(out, code, headers, content_length);
  return out;
}

void AppendHead(std::string& out, unsigned code, const HeaderList& headers, std::size_t content_length) {
  if (const std::string_view known = KnownReason(code); !known.empty()) {
    // The code is padded to three digits, as a status line requires.
    fmt::format_to(std::back_inserter(out), " {:03} {}\r\n", code, known);
  } else {
    // A code without a standard reason still gets a text: 799 gives " 799 status code 799".
    fmt::format_to(std::back_inserter(out), " {:03} {}\r\n", code, ReasonPhrase(code));
  }
  for (const auto& [name, value] : headers) {
    if (text::EqualFold(name, "Content-Length") || text::EqualFold(name, "Connection") ||
        text::EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    out.append(name).append(": ");
    // Each CR or LF becomes one blank, "a\r\nb" giving "a  b", so a value cannot end its header
    // line early.
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out.append("\r\n");
  }
  if (BodyAllowed(code)) fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", content_length);
}

response::Prepared Prepare(unsigned code, const HeaderList& headers, std::string_view body) {
  // The length is taken from body itself, so the head and the body agree.
  return response::Prepared{code, RenderHead(code, headers, body.size()), body};
}

void AppendDate(std::string& out) {
  // No second has been formatted yet, so a thread's first call fills its own cache.
  thread_local std::time_t cached_second = -1;
  thread_local char cached[40];
  thread_local std::size_t cached_len = 0;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != cached_second) {
    // Fixed English names keep the date independent of the locale; the order matches tm_wday,
    // which counts from Sunday as 0, and tm_mon, which counts from January as 0.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&now, &tm);
    // With a four-digit year the line is 37 bytes: 6 for "Date: ", 29 for the date and 2 for the
    // line end. It must fit in cached, because r.size counts the whole text even when the output
    // is cut.
    const auto r = fmt::format_to_n(cached, sizeof cached, "Date: {}, {:02} {} {:04} {:02}:{:02}:{:02} GMT\r\n",
                                    kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                                    tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_len = r.size;
    cached_second = now;
  }
  out.append(cached, cached_len);
}

}  // namespace internal::server
