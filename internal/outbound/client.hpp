// The outbound HTTPS client: one request at a time to another server (the
// OpenID provider), on the caller's event loop, never blocking it. Built on
// Boost.Beast over Boost.Asio's OpenSSL streams, the HTTP library the server
// itself uses.
//  - https:// is verified: the certificate chain against the system's CA
//    bundle (read once, when the client is made) and the optional ca_file,
//    and the certificate's name against the URL's host (its IP address, for
//    an address); TLS 1.2 at least, with SNI.
//  - http:// is refused but for a loopback host (localhost, 127.0.0.0/8,
//    [::1]).
//  - The whole exchange (resolve, connect, handshake, write, read) has one
//    deadline, Options::timeout; an answer's head is at most 16 KiB and its
//    body at most Options::max_body bytes. No redirect is followed.
//  - A failure to reach the server or to read its answer is an error value
//    ("connect https://host/...: ..."), never an exception; any answer that
//    was read, whatever its status, is a Reply.
// The client holds only its TLS context, shared by every loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "internal/error/error.hpp"

namespace internal::outbound {

struct Options {
  std::chrono::milliseconds timeout{10'000};
  std::size_t max_body = 1 << 20;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Reply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

// Url is an http(s) URL split for a request; Split fails for anything else.
struct Url {
  bool tls = true;
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path and query, "/" at least
};
error::Result<Url> Split(std::string_view url);
bool LoopbackHost(std::string_view host);

class Client {
 public:
  // New loads the system's CA bundle and ca_file (when not empty); fails
  // naming the file that cannot be read.
  static error::Result<std::shared_ptr<Client>> New(const std::string& ca_file, Options options);

  boost::asio::awaitable<error::Result<Reply>> Fetch(Request request);

  explicit Client(Options options);

 private:
  Options options_;
  boost::asio::ssl::context tls_;
};

}  // namespace internal::outbound
