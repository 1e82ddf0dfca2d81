// Guard: the checks every request passes before the router, in this order.
//  1. Host. A Host header that is not a valid host[:port] (a DNS name of
//     letters, digits, '-', '_' and '.', an IPv4 address or a bracketed
//     IPv6 address; an optional port of 1 to 5 digits up to 65535) answers
//     400 "invalid Host header". A valid one must then name an allowed host,
//     else 403 "host not allowed": the names localhost, 127.0.0.1 and [::1]
//     and those of GuardOptions::allowed_hosts, compared without regard to
//     case, the port ignored. When the listener is not bound to a loopback
//     address and allowed_hosts is empty, every valid Host is allowed (the
//     operator chose a network address). A request without Host (HTTP/1.0;
//     the session refuses HTTP/1.1 without one) passes.
//  2. Cross-origin writes. A method other than GET, HEAD and OPTIONS answers
//     403 "cross-origin request refused" unless Sec-Fetch-Site is
//     same-origin or none, or, without Sec-Fetch-Site, there is no Origin or
//     the Origin's host and port equal the Host's (a Host without port takes
//     the default port of the Origin's scheme; "null" never matches).
//  3. Token. When GuardOptions::token is not empty, a request for /api or
//     below (its path cleaned, decoded or as sent) must carry the token in
//     Authorization, bare or as "Bearer <token>", else 401 "unauthorized".
//     The comparison is of SHA-256 digests in constant time; the token is
//     never written anywhere. Once the board has accounts (GuardOptions::mode)
//     this step is left out: the shared token grants nothing, and the
//     router's Gate asks for a session or a personal token instead.
// Every refusal is the JSON error envelope.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "internal/auth/mode.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server {

struct GuardOptions {
  std::vector<std::string> allowed_hosts;  // extra host names (a port in an entry is dropped)
  std::string token;                       // empty: no token needed
  std::shared_ptr<const auth::Mode> mode;  // null: never any accounts
};

// HostPort is a Host header split into its parts; host keeps the brackets
// of an IPv6 address, port is empty when absent.
struct HostPort {
  std::string_view host;
  std::string_view port;
};

// ParseHostPort splits a Host value (or the authority of an Origin), or
// reports false when it is not a valid host[:port].
bool ParseHostPort(std::string_view value, HostPort* out);

// IsApiRequest reports whether the request's path, cleaned, decoded or as
// sent, is /api or below: the requests that the token (and, with accounts,
// the Gate) guards.
bool IsApiRequest(const request::Request& req);

// IsLoopback reports whether an address is in 127.0.0.0/8 or is ::1 (also
// as an IPv4-mapped IPv6 address).
bool IsLoopback(const boost::asio::ip::address& a);

class Guard {
 public:
  Guard() : Guard(GuardOptions{}) {}
  explicit Guard(GuardOptions opts);

  // SetLoopback records whether the listener is bound to a loopback address;
  // call it before the first request (Server::Listen does).
  void SetLoopback(bool loopback) { loopback_ = loopback; }
  bool loopback() const { return loopback_; }

  // Allow reports whether req may go on to the router; when it may not, w
  // holds the refusal.
  bool Allow(const request::Request& req, response::ResponseWriter& w) const;

 private:
  bool HostAllowed(std::string_view host) const;
  bool TokenMatches(std::string_view authorization) const;

  std::vector<std::string> hosts_;  // the loopback names, then allowed_hosts
  bool extra_hosts_ = false;        // allowed_hosts was not empty
  bool token_set_ = false;
  std::shared_ptr<const auth::Mode> mode_;
  std::array<unsigned char, 32> token_digest_{};
  bool loopback_ = true;
};

}  // namespace internal::server
