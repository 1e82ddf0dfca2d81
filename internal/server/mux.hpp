// Mux: the router. It matches a request's method and path against
// "[METHOD ]PATH" patterns and calls the handler of the most specific one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/server/access.hpp"
#include "internal/server/handler.hpp"
#include "internal/server/url.hpp"

namespace internal::server {

// StreamedBody declares a route that reads its request body as it arrives
// (request::BodyStream) instead of whole from memory, up to max_body bytes
// instead of the server's limit (see session.hpp).
struct StreamedBody {
  std::uint64_t max_body = 0;
};

class Mux {
 public:
  // Route is one registered pattern.
  struct Route {
    struct Segment {
      std::string text;  // a literal (decoded), or a wildcard's name
      bool wildcard = false;
    };
    std::string pattern;  // as registered
    std::string method;   // "" for every method
    std::vector<Segment> segments;
    bool subtree = false;  // the path ends in "/"
    Access access = Access::kUnchecked;
    std::optional<std::uint64_t> streamed;  // the body limit of a StreamedBody route
    Handler handler;
  };

  // Resolution is the router's decision for one request: a route to call
  // with the wildcard values, or a 301 redirect, or a bare 400 (for the
  // target "*").
  struct Resolution {
    const Route* route = nullptr;
    std::vector<std::pair<std::string_view, std::string>> params;
    std::string redirect;  // the Location of a 301 when not empty
    bool bad_request = false;
  };

  // Handle registers a pattern: an optional method and a blank, then a path
  // starting with "/" whose elements are literals or "{name}" wildcards; a
  // path ending in "/" also matches every path below it. Registration must be
  // complete before the first request. A malformed pattern, or one with the
  // method and path of an earlier one (wildcard names aside), is a
  // programming error: the process is aborted with a message.
  void Handle(std::string_view pattern, Handler handler);
  // Handle with what the route asks of its callers once the board has
  // accounts (see access.hpp); the other form leaves it kUnchecked.
  void Handle(std::string_view pattern, Access access, Handler handler);
  // Handle of a route whose handler reads its body as it arrives.
  void Handle(std::string_view pattern, Access access, StreamedBody body, Handler handler);
  // SetGate makes every request pass gate before its route, its redirect or
  // its unanswered 200; set it before the first request.
  void SetGate(std::shared_ptr<const Gate> gate) { gate_ = std::move(gate); }

  // Resolve decides a request from its method and split target (see
  // SplitTarget), without calling anything. Rules, in order:
  //  - the path is cleaned (doubled "/", "." and ".." elements); matching
  //    uses the cleaned path, each element percent-decoded;
  //  - patterns of the request's method are tried first, for HEAD then the
  //    GET ones, then those without a method; within them the most specific
  //    match wins (at the first place they differ, a literal beats a
  //    wildcard, which beats the end of a "/"-ending pattern);
  //  - when the winner does not match the path exactly (a "/"-ending pattern
  //    matches exactly only its own path), the path does not end in "/" and
  //    the path with "/" appended is matched exactly for the same method:
  //    redirect there, with the query;
  //  - otherwise, an unclean path redirects to the cleaned one, with the
  //    query.
  Resolution Resolve(std::string_view method, const Target& target) const;

  // StreamedLimit is the body limit of the StreamedBody route that the
  // request would be handed to (Resolve gives it, without a redirect), or
  // nullopt for any other; without a StreamedBody route of the method it
  // resolves nothing.
  std::optional<std::uint64_t> StreamedLimit(std::string_view method, const Target& target) const;
  // StreamsBodyOf reports whether a StreamedBody route has the method.
  bool StreamsBodyOf(std::string_view method) const;
  // LargestStreamedBody is the largest limit of the StreamedBody routes (0
  // when there are none).
  std::uint64_t LargestStreamedBody() const { return largest_streamed_; }

  // Serve answers a request from its method, raw_path and raw_query: asks
  // the gate (when set, and not open or the route SignedInOnly) with the
  // route's access, then writes
  // the redirect or calls the route's handler with the request's params
  // set. A path that matches nothing is left unanswered (200 with an empty
  // body); register "/" to catch all.
  boost::asio::awaitable<void> Serve(request::Request& req, response::ResponseWriter& w) const;

 private:
  const Route* Find(std::string_view method, std::span<const std::string_view> segs, bool slash,
                    bool* exact) const;
  const Route* FindIn(std::string_view group, std::span<const std::string_view> segs, bool slash,
                      bool* exact) const;
  std::deque<Route> routes_;
  std::vector<std::string> streamed_methods_;  // the methods of the StreamedBody routes
  std::uint64_t largest_streamed_ = 0;
  std::shared_ptr<const Gate> gate_;
};

// WriteRedirect writes a 301 reply to location the way the router does:
// "Location" (bytes above 0x7f hex-escaped), and for GET and HEAD the content
// type "text/html; charset=utf-8" and the body
// <a href="LOCATION">Moved Permanently</a>. and two line feeds (which a HEAD
// reply does not send, but counts in its Content-Length).
void WriteRedirect(std::string_view method, std::string_view location, response::ResponseWriter& w);

}  // namespace internal::server
