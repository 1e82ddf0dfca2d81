/*
 * Screens a request before it is served, in three steps: the Host header must be well formed and
 * allowed, a method that may change something must not come from another origin, and API paths
 * need the shared token if one is set. The first failed step writes its refusal and ends the
 * check. Host and Origin go through the same parser, so both follow one set of rules for names and
 * ports. The allowed hosts and the token digest are prepared once in the constructor and merely
 * read afterwards.
 */
#include "internal/server/guard.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <optional>

#include <boost/asio/ip/address_v6.hpp>

#include "internal/server/response/response.hpp"
#include "internal/server/url.hpp"
#include "internal/text/ascii.hpp"

namespace internal::server {

namespace {

constexpr std::size_t kMaxHost = 255;

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::optional<unsigned> PortNumber(std::string_view port) {
  // Five digits at most keeps the sum below 100000, so it cannot overflow before the range test.
  // Leading zeros are accepted: "00080" is 80.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return v;
}

bool HasHeader(const request::Request& req, std::string_view name) {
  for (const auto& h : req.headers) {
    if (text::EqualFold(h.name, name)) return true;
  }
  return false;
}

// The comparison is exact and case-sensitive, so any other method text goes through the
// cross-origin check in Allow.
bool IsSafeMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "OPTIONS"; }

// SameOrigin reports whether an Origin value names the host and port of a
// Host value.
bool SameOrigin(std::string_view origin, std::string_view host_value) {
  unsigned default_port = 0;
  if (origin.starts_with("http://")) {
    default_port = 80;
    origin.remove_prefix(7);
  } else if (origin.starts_with("https://")) {
    default_port = 443;
    origin.remove_prefix(8);
  } else {
    return false;
  }
  HostPort o, h;
  if (host_value.empty() || !ParseHostPort(origin, &o) || !ParseHostPort(host_value, &h)) return false;
  const unsigned op = o.port.empty() ? default_port : *PortNumber(o.port);
  const unsigned hp = h.port.empty() ? default_port : *PortNumber(h.port);
  return op == hp && text::EqualFold(o.host, h.host);
}

std::array<unsigned char, 32> Digest(std::string_view s) {
  std::array<unsigned char, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

void Refuse(response::ResponseWriter& w, unsigned code, std::string_view message) {
  response::WriteJSON(w, message, code, std::nullopt);
}

bool IsApiPath(std::string_view path) {
  const std::string clean = CleanRequestPath(path);
  // The slash in "/api/" keeps a path such as "/apiary" out.
  return clean == "/api" || clean.starts_with("/api/");
}

}  // namespace

bool IsApiRequest(const request::Request& req) { return IsApiPath(req.path) || IsApiPath(req.raw_path); }

// Writes out only on success. The parts are views into value, so value must outlive them. The
// extra 6 in the length limit covers a colon and five port digits.
bool ParseHostPort(std::string_view value, HostPort* out) {
  if (value.empty() || value.size() > kMaxHost + 6) return false;
  std::string_view host, rest;
  if (value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay part of the host, which is the form "[::1]" has in the allowed list.
    host = value.substr(0, close + 1);
    rest = value.substr(close + 1);
    boost::system::error_code ec;
    const std::string inner(host.substr(1, host.size() - 2));
    // The address parser would accept a zone after '%', so that form is turned away first.
    if (inner.find('%') != std::string::npos) return false;
    boost::asio::ip::make_address_v6(inner, ec);
    if (ec) return false;
  } else {
    const auto colon = value.find(':');
    host = value.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
    if (host.empty() || host.size() > kMaxHost) return false;
    for (const char c : host) {
      if (!NameChar(c)) return false;
    }
  }
  std::string_view port;
  if (!rest.empty()) {
    // A colon with nothing after it fails here, as PortNumber refuses empty text.
    if (rest.front() != ':' || !PortNumber(rest.substr(1))) return false;
    port = rest.substr(1);
  }
  *out = HostPort{host, port};
  return true;
}

bool IsLoopback(const boost::asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

Guard::Guard(GuardOptions opts) : hosts_{"localhost", "127.0.0.1", "[::1]"} {
  for (const std::string& name : opts.allowed_hosts) {
    HostPort hp;
    // The port is dropped, so "board:8080" allows "board" on any port. A name that does not parse
    // is kept as written.
    hosts_.push_back(ParseHostPort(name, &hp) ? std::string(hp.host) : name);
  }
  extra_hosts_ = !opts.allowed_hosts.empty();
  token_set_ = !opts.token.empty();
  mode_ = std::move(opts.mode);
  if (token_set_) token_digest_ = Digest(opts.token);
}

bool Guard::HostAllowed(std::string_view host) const {
  // Without a loopback setting or configured names, any well-formed host is accepted.
  if (!loopback_ && !extra_hosts_) return true;
  for (const std::string& h : hosts_) {
    if (text::EqualFold(h, host)) return true;
  }
  return false;
}

bool Guard::TokenMatches(std::string_view authorization) const {
  const std::string_view value = text::TrimBlanks(authorization);
  // Comparing digests gives both sides 32 bytes whatever the token's length, and CRYPTO_memcmp
  // takes the same time wherever they differ. The whole value is tried first, so a token sent
  // without a scheme matches too.
  bool ok = CRYPTO_memcmp(Digest(value).data(), token_digest_.data(), token_digest_.size()) == 0;
  if (value.size() > 7 && text::EqualFold(value.substr(0, 7), "Bearer ")) {
    const auto bearer = Digest(text::TrimBlanks(value.substr(7)));
    // The comparison stands left of ||, so it runs even when ok is already true.
    ok = (CRYPTO_memcmp(bearer.data(), token_digest_.data(), token_digest_.size()) == 0) || ok;
  }
  return ok;
}

bool Guard::Allow(const request::Request& req, response::ResponseWriter& w) const {
  const std::string_view host_value = req.GetHeader("Host");
  // Presence is tested apart from the value: an absent Host skips this step, while an empty one is
  // refused with 400.
  if (HasHeader(req, "Host")) {
    HostPort hp;
    if (!ParseHostPort(host_value, &hp)) {
      Refuse(w, 400, "invalid Host header");
      return false;
    }
    if (!HostAllowed(hp.host)) {
      Refuse(w, 403, "host not allowed");
      return false;
    }
  }
  if (!IsSafeMethod(req.method)) {
    const std::string_view site = text::TrimBlanks(req.GetHeader("Sec-Fetch-Site"));
    bool same = false;
    // When Sec-Fetch-Site is present it decides alone and Origin is not consulted. A request with
    // neither header passes, as command-line clients usually send neither.
    if (HasHeader(req, "Sec-Fetch-Site")) {
      same = text::EqualFold(site, "same-origin") || text::EqualFold(site, "none");
    } else {
      same = !HasHeader(req, "Origin") || SameOrigin(text::TrimBlanks(req.GetHeader("Origin")), host_value);
    }
    if (!same) {
      Refuse(w, 403, "cross-origin request refused");
      return false;
    }
  }
  // Once accounts are in use the shared token is no longer asked for here. Testing token_set_
  // first also keeps TokenMatches from running against a digest that was not filled in.
  if (token_set_ && !(mode_ && mode_->Accounts()) && IsApiRequest(req) &&
      !TokenMatches(req.GetHeader("Authorization"))) {
    w.SetHeader("WWW-Authenticate", "Bearer");
    Refuse(w, 401, "unauthorized");
    return false;
  }
  return true;
}

}  // namespace internal::server
