/*
 * Turns registered patterns into a flat list of routes and picks one for each request. Handle
 * parses a pattern into decoded segments and aborts the process on a bad one, so lookups need not
 * check routes again. Resolve cleans the path, splits it into decoded elements and has Find try
 * the routes in groups by method, then settles between a route, a redirect and a 400. Serve acts
 * on that decision once the gate has agreed, and StreamedLimit uses the same decision to find a
 * body limit. Lookups read the list without a lock.
 */
#include "internal/server/mux.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <boost/container/small_vector.hpp>

#include <fmt/format.h>

#include "internal/server/url.hpp"

namespace internal::server {

namespace {

// Does not return, so the code after a failed check can rely on the check, as Handle does when it
// dereferences the decoded element.
[[noreturn]] void BadPattern(std::string_view pattern, std::string_view why) {
  const std::string msg = fmt::format("mux: pattern \"{}\": {}\n", pattern, why);
  std::fputs(msg.c_str(), stderr);
  std::abort();
}

// Segments are the decoded elements of a clean path: views into the path, or
// into the decoded text for elements with escapes.
using Segments = boost::container::small_vector<std::string_view, 8>;

// SplitPath splits a clean path into decoded elements and whether it ends in
// "/". decoded keeps the text of the elements that had escapes; it must not
// be touched while segs is in use.
Segments SplitPath(std::string_view path, bool* slash, std::string& decoded) {
  Segments segs;
  *slash = !path.empty() && path.back() == '/';
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  // The path "/" is empty by now, its only character having been removed as the leading slash. It
  // gives no elements and slash true, while "/a/b/" gives a and b and slash true.
  if (*slash && !path.empty()) path.remove_suffix(1);
  decoded.reserve(path.size());  // no element grows when decoded: no view moves
  std::string one;
  while (!path.empty()) {
    const auto next = path.find('/');
    const std::string_view seg = path.substr(0, next);
    // Decoding comes after splitting, so an escaped slash stays inside its element: "/x/%2F" has
    // the elements x and "/". An element that PercentDecodeTo rejects is matched as written.
    if (seg.find('%') != std::string_view::npos && PercentDecodeTo(seg, one)) {
      const std::size_t at = decoded.size();
      decoded.append(one);
      segs.push_back(std::string_view(decoded).substr(at, one.size()));
    } else {
      segs.push_back(seg);
    }
    if (next == std::string_view::npos) break;
    path.remove_prefix(next + 1);
  }
  return segs;
}

bool Matches(const Mux::Route& r, std::span<const std::string_view> segs, bool slash, bool* exact) {
  const std::size_t k = r.segments.size();
  if (r.subtree) {
    // A pattern "/a/" has k = 1: it takes "/a/" and "/a/b" but not "/a", which Resolve may
    // redirect instead.
    if (segs.size() < k || (segs.size() == k && !slash)) return false;
  } else if (slash || segs.size() != k) {
    return false;
  }
  for (std::size_t i = 0; i < k; ++i) {
    const auto& p = r.segments[i];
    if (p.wildcard ? segs[i].empty() : p.text != segs[i]) return false;
  }
  *exact = !r.subtree || segs.size() == k;
  return true;
}

// Rank orders what a pattern has at element i: a literal, a wildcard, the
// end of a "/"-ending pattern, the end of an exact pattern.
int Rank(const Mux::Route& r, std::size_t i) {
  if (i < r.segments.size()) return r.segments[i].wildcard ? 2 : 3;
  return r.subtree ? 1 : 0;
}

// Compares rank by rank from the left, and the first difference decides. The extra step past the
// longer pattern compares the ends: "/a/{id}" against "/a/" differs at index 1, where 2 beats 1,
// so the wildcard wins.
bool MoreSpecific(const Mux::Route& a, const Mux::Route& b) {
  const std::size_t n = std::max(a.segments.size(), b.segments.size()) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const int ra = Rank(a, i), rb = Rank(b, i);
    if (ra != rb) return ra > rb;
  }
  return false;
}

// Wildcard names are ignored because they do not change what matches. Refusing equal shapes leaves
// no ties in FindIn: two routes of one method that match the same path with equal ranks would have
// the same shape, so registration order does not affect the winner.
bool SameShape(const Mux::Route& a, const Mux::Route& b) {
  if (a.method != b.method || a.subtree != b.subtree || a.segments.size() != b.segments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const auto& x = a.segments[i];
    const auto& y = b.segments[i];
    if (x.wildcard != y.wildcard || (!x.wildcard && x.text != y.text)) return false;
  }
  return true;
}

}  // namespace

void Mux::Handle(std::string_view pattern, Handler handler) { Handle(pattern, Access::kUnchecked, std::move(handler)); }

void Mux::Handle(std::string_view pattern, Access access, Handler handler) {
  Route r;
  r.access = access;
  r.pattern = std::string(pattern);
  std::string_view path = pattern;
  if (const auto blank = pattern.find(' '); blank != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, blank));
    path = pattern.substr(blank + 1);
    if (r.method.empty()) BadPattern(pattern, "empty method");
  }
  if (path.empty() || path[0] != '/') BadPattern(pattern, "path must start with \"/\"");
  bool slash = false;
  std::string_view rest = path.substr(1);
  if (!rest.empty() && rest.back() == '/') {
    rest.remove_suffix(1);
    slash = true;
  }
  // The path "/" has nothing left after its first character and becomes a subtree without
  // segments, which matches every split path.
  r.subtree = slash || rest.empty();
  while (!rest.empty()) {
    const auto next = rest.find('/');
    const std::string_view seg = rest.substr(0, next);
    if (seg.empty()) BadPattern(pattern, "empty path element");
    if (seg.front() == '{') {
      // A size below 3 means there is no name between the braces, as in "{}".
      if (seg.size() < 3 || seg.back() != '}') BadPattern(pattern, "bad wildcard");
      r.segments.push_back({std::string(seg.substr(1, seg.size() - 2)), true});
    } else {
      if (seg.find_first_of("{}") != std::string_view::npos) BadPattern(pattern, "bad wildcard");
      // Request elements are decoded before they are compared, so literals must be stored decoded
      // too.
      auto decoded = PercentDecode(seg);
      if (!decoded) BadPattern(pattern, "bad escape");
      r.segments.push_back({std::move(*decoded), false});
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  for (const Route& old : routes_) {
    if (SameShape(old, r)) BadPattern(pattern, fmt::format("conflicts with \"{}\"", old.pattern));
  }
  r.handler = std::move(handler);
  // Appending to a deque leaves references to its existing elements valid, unlike a vector that
  // grows.
  routes_.push_back(std::move(r));
}

void Mux::Handle(std::string_view pattern, Access access, StreamedBody body, Handler handler) {
  Handle(pattern, access, std::move(handler));
  // The call above has just appended this route, so it is the last one.
  Route& r = routes_.back();
  if (r.method.empty()) BadPattern(pattern, "a streamed body needs a method");
  r.streamed = body.max_body;
  if (std::find(streamed_methods_.begin(), streamed_methods_.end(), r.method) == streamed_methods_.end()) {
    streamed_methods_.push_back(r.method);
  }
  largest_streamed_ = std::max(largest_streamed_, body.max_body);
}

bool Mux::StreamsBodyOf(std::string_view method) const {
  return std::find(streamed_methods_.begin(), streamed_methods_.end(), method) != streamed_methods_.end();
}

std::optional<std::uint64_t> Mux::StreamedLimit(std::string_view method, const Target& target) const {
  if (!StreamsBodyOf(method)) return std::nullopt;
  const Resolution res = Resolve(method, target);
  // A redirected request does not reach a handler, so no streamed limit applies to it.
  if (res.route == nullptr || !res.redirect.empty()) return std::nullopt;
  return res.route->streamed;
}

const Mux::Route* Mux::FindIn(std::string_view group, std::span<const std::string_view> segs, bool slash,
                              bool* exact) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    // Each candidate reports into its own flag, which is copied out only when it becomes the best.
    // A less specific match later in the list must not overwrite the winner's answer.
    bool e = false;
    if (r.method != group || !Matches(r, segs, slash, &e)) continue;
    if (best == nullptr || MoreSpecific(r, *best)) {
      best = &r;
      *exact = e;
    }
  }
  return best;
}

// The first group with a match ends the search, even if a later group holds a more specific
// pattern. For HEAD, a "GET /a/" route thus beats a literal "/a/b" registered without a method.
// FindIn leaves exact alone when it finds nothing, so the initial false stands.
const Mux::Route* Mux::Find(std::string_view method, std::span<const std::string_view> segs, bool slash,
                            bool* exact) const {
  *exact = false;
  if (const Route* r = FindIn(method, segs, slash, exact)) return r;
  if (method == "HEAD") {
    if (const Route* r = FindIn("GET", segs, slash, exact)) return r;
  }
  return FindIn("", segs, slash, exact);
}

Mux::Resolution Mux::Resolve(std::string_view method, const Target& target) const {
  Resolution res;
  if (target.path == "*") {
    res.bad_request = true;
    return res;
  }
  const std::string_view raw = target.path;
  const std::string_view query = target.query;
  // Most paths are clean already: then they are matched as they are.
  std::string cleaned_text;
  std::string_view cleaned = raw;
  if (!IsCleanRequestPath(raw)) {
    cleaned_text = CleanRequestPath(raw);
    cleaned = cleaned_text;
  }
  bool slash = false;
  std::string decoded;
  // The elements are views into cleaned and decoded, so both must stay unchanged until the
  // parameters are copied out below.
  const Segments segs = SplitPath(cleaned, &slash, decoded);
  bool exact = false;
  const Route* best = Find(method, segs, slash, &exact);
  const auto with_query = [query](std::string location) {
    if (!query.empty()) location.append("?").append(query);
    return location;
  };
  // This comes before the redirect for unclean paths, so a path that needs both changes takes one
  // redirect: with a route "GET /s/", "//s" goes straight to "/s/".
  if (!exact && !slash) {
    bool exact_slash = false;
    // A match alone is not enough, since a catch-all "/" matches every path; only an exact one
    // shows that the slash form is itself registered.
    if (Find(method, segs, true, &exact_slash) != nullptr && exact_slash) {
      const auto decoded = PercentDecode(cleaned);
      res.redirect = with_query(EscapePath(decoded ? *decoded : cleaned) + "/");
      return res;
    }
  }
  if (cleaned != raw) {
    res.redirect = with_query(std::string(cleaned));
    return res;
  }
  res.route = best;
  if (best != nullptr) {
    for (std::size_t i = 0; i < best->segments.size(); ++i) {
      // The name can stay a view because the route outlives the request, but the value is copied
      // since the decoded text ends with this function.
      if (best->segments[i].wildcard) res.params.emplace_back(best->segments[i].text, std::string(segs[i]));
    }
  }
  return res;
}

void WriteRedirect(std::string_view method, std::string_view location, response::ResponseWriter& w) {
  const std::string loc = HexEscapeNonAscii(location);
  w.SetHeader("Location", loc);
  if (method == "GET" || method == "HEAD") w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(301);
  // HEAD gets the body too, so that its headers are those of GET; the
  // session does not send the body of a HEAD reply.
  if (method == "GET" || method == "HEAD") {
    // The link carries the location escaped for HTML only, while the header above has its
    // non-ASCII bytes hex-escaped.
    w.Write(fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", HtmlEscape(location)));
  }
}

boost::asio::awaitable<void> Mux::Serve(request::Request& req, response::ResponseWriter& w) const {
  Resolution res = Resolve(req.method, Target{req.raw_path, req.raw_query});
  if (res.bad_request) {
    w.SetHeader("Connection", "close");
    w.WriteHeader(400);
    co_return;
  }
  if (gate_) {
    // Redirects and unmatched paths have no route to take a requirement from, so they ask for
    // kUnchecked, yet a gate that is not open still has to admit them.
    const Access need = res.route != nullptr && res.redirect.empty() ? res.route->access : Access::kUnchecked;
    // Admit is skipped only for an open gate and a route that is not SignedInOnly. When it
    // refuses, the reply stays as Admit left it.
    if ((!gate_->Open() || SignedInOnly(need)) && !co_await gate_->Admit(req, need, w)) co_return;
  }
  if (!res.redirect.empty()) {
    WriteRedirect(req.method, res.redirect, w);
    co_return;
  }
  if (res.route == nullptr) co_return;
  req.params = std::move(res.params);
  co_await res.route->handler(req, w);
}

}  // namespace internal::server
