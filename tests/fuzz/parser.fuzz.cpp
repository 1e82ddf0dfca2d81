// Fuzz target: the HTTP request parser as a connection drives it: the
// session's header limit, no body limit, the bytes arriving in reads of
// varying size (a socket may give one byte at a time), each read appended
// to what the parser left unread, the body collected as the session does.
// Input: one byte seeding the read sizes (0: one byte at a time), then the
// bytes of the connection.
// Checks: the parser never reads more than it was given and delivers no
// more body bytes than it read; a parsed head has a method, a known
// version and named fields. Beast's own assertions are on
// in this target (it is built without NDEBUG).
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/error.hpp>

#include "internal/server/parser.hpp"
#include "internal/server/session.hpp"
#include "tests/fuzz/check.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned seed = data[0];

  internal::server::RequestParser::Storage storage;
  internal::server::RequestParser parser(storage);
  parser.header_limit(internal::server::Limits{}.header_limit);
  parser.body_limit(boost::none);

  std::string buffer;
  std::string body;
  std::size_t sent = 0;
  std::size_t read = 0;
  std::size_t want = 1;  // bytes PutBody needs before its next call
  bool in_body = false;
  std::uint32_t state = seed;
  while (!parser.is_done()) {
    // A read from the socket, or the end when it has nothing more.
    if (sent == wire.size()) break;
    state = state * 1103515245u + 12345u;
    const std::size_t n = seed == 0 ? 1 : 1 + (state >> 16) % 64;
    const std::string_view got = wire.substr(sent, n);
    sent += got.size();
    buffer.append(got);
    // Put as the session does until the parser wants another read: the
    // head with put, then (when its framing is sound) the body with PutBody.
    for (;;) {
      boost::beast::error_code ec;
      std::size_t used = 0;
      if (!in_body) {
        used = parser.put(boost::asio::buffer(buffer), ec);
        if (ec == http::error::need_more) ec = {};
      } else {
        if (buffer.size() < want) break;
        used = parser.PutBody(boost::asio::buffer(buffer), &want, ec);
      }
      FUZZ_CHECK(used <= buffer.size());
      buffer.erase(0, used);
      read += used;
      FUZZ_CHECK(body.size() <= read);
      if (ec) return 0;
      if (!in_body && parser.is_header_done()) {
        if (!parser.Framed()) return 0;  // the session answers 400
        parser.SetSink(&body);
        parser.eager(true);
        in_body = true;
        continue;
      }
      if (parser.is_done() || buffer.empty() || used == 0) break;
    }
  }
  if (parser.is_header_done()) {
    FUZZ_CHECK(!parser.method().empty());
    FUZZ_CHECK(parser.version() == 10 || parser.version() == 11);
    for (const auto& f : parser.fields()) FUZZ_CHECK(!f.name.empty());
  }
  return 0;
}
