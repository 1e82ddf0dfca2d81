#include "internal/server/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/beast/http/error.hpp>

namespace internal::server {
namespace {

namespace http = boost::beast::http;

// Parsed is what feeding a whole request through the session's put rules
// gave: the body, or the error that stopped it.
struct Parsed {
  bool framed = false;
  std::string body;
  boost::beast::error_code ec;
  bool done = false;
};

// Feed gives the parser the request step bytes at a time: the head as the
// session reads it, then the body through PutBody.
Parsed Feed(const std::string& request, std::size_t step, std::uint64_t max_body) {
  RequestParser::Storage storage;
  RequestParser parser(storage);
  parser.body_limit(max_body);
  Parsed out;
  std::string buffered;
  std::size_t sent = 0;
  const auto more = [&] {
    if (sent >= request.size()) return false;
    const std::size_t n = std::min(step, request.size() - sent);
    buffered.append(request, sent, n);
    sent += n;
    return true;
  };
  while (!parser.is_header_done()) {
    if (!buffered.empty()) {
      const std::size_t n = parser.put(boost::asio::buffer(buffered), out.ec);
      buffered.erase(0, n);
      if (out.ec && out.ec != http::error::need_more) return out;
      out.ec = {};
      if (parser.is_header_done()) break;
      if (n > 0) continue;
    }
    if (!more()) return out;
  }
  out.framed = parser.Framed();
  parser.SetSink(&out.body);
  parser.eager(true);
  std::size_t want = 1;
  while (!parser.is_done()) {
    if (buffered.size() >= want) {
      buffered.erase(0, parser.PutBody(boost::asio::buffer(buffered), &want, out.ec));
      if (out.ec) return out;
      if (parser.is_done() || buffered.size() >= want) continue;
    }
    if (!more()) return out;
  }
  out.done = true;
  return out;
}

TEST(RequestParser, FramingAndBodies) {
  const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
  struct Case {
    std::string name, request;
    bool framed;
    std::string body;                 // when done
    http::error error = {};           // the error that stops it, when any
    bool done = true;
    std::uint64_t max_body = 64;  // every case's limit
  };
  const std::vector<Case> cases = {
      {"no body", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, ""},
      {"length", post + "Content-Length: 5\r\n\r\nhello", true, "hello"},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x=1\r\n!\r\n0\r\nT: v\r\n\r\n", true,
       "hello!"},
      {"chunked in capitals", post + "Transfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n", true, ""},
      {"chunked with empty list items", post + "Transfer-Encoding: , chunked ,\r\n\r\n0\r\n\r\n", true, ""},
      {"gzip", post + "Transfer-Encoding: gzip\r\n\r\n", false, ""},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n", false, ""},
      {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n", false, ""},
      // Not chunked to the parser, so without a body: the "0..." would be read
      // as the next request were it not refused.
      {"chunked, chunked", post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", false, ""},
      {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", false, ""},
      {"empty coding", post + "Transfer-Encoding:\r\n\r\n", false, ""},
      {"gzip with a length", post + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", false, "{}"},
      {"malformed chunk", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}0\r\n\r\n", true, "", http::error::bad_chunk,
       false},
      {"bad trailer", post + "Transfer-Encoding: chunked\r\n\r\n0\r\nabc\r\n0\r\n\r\n", true, "",
       http::error::bad_field, false},
      {"chunked past the limit", post + "Transfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'a') +
       "\r\n21\r\n" + std::string(33, 'b') + "\r\n0\r\n\r\n", true, "", http::error::body_limit, false},
      {"chunked at the limit", post + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') +
       "\r\n0\r\n\r\n", true, std::string(64, 'a')},
      {"length at the limit", post + "Content-Length: 64\r\n\r\n" + std::string(64, 'a'), true, std::string(64, 'a')},
      // Over the limit from its length alone: refused with the head, before any body.
      {"length past the limit", post + "Content-Length: 65\r\n\r\n", false, "", http::error::body_limit, false},
      // The body is cut short: the parser waits for more, and is never done.
      {"ends after the last chunk's line", post + "Transfer-Encoding: chunked\r\n\r\n0\r\n", true, "", {}, false},
  };
  for (const Case& c : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, c.request.size()}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(step) + " bytes at a time");
      const Parsed got = Feed(c.request, step, c.max_body);
      EXPECT_EQ(got.ec, c.error == http::error{} ? boost::beast::error_code() : make_error_code(c.error))
          << got.ec.message();
      if (got.ec == http::error::body_limit && c.framed == false) continue;  // no head to look at
      EXPECT_EQ(got.framed, c.framed);
      EXPECT_EQ(got.done, c.done);
      if (c.done) {
        EXPECT_EQ(got.body, c.body);
      }
    }
  }
}

}  // namespace
}  // namespace internal::server
