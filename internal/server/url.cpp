/*
 * Splits request targets, cleans paths by their text alone and escapes strings for URLs and HTML.
 * Nothing here decodes, so "%2F" is ordinary text to the path functions. SplitTarget and BasePath
 * return views into their argument or into literals, so the caller's text must outlive the result;
 * the cleaning and escaping functions build new strings. CleanRequestPath adds the rules for
 * request paths around CleanPath, and IsCleanRequestPath answers whether that would change
 * anything without building a string.
 */
#include "internal/server/url.hpp"

#include "internal/text/ascii.hpp"

namespace internal::server {

namespace {

// The unsigned type keeps both table indexes within 0 to 15: 0xC3 gives 12 and 3, hence "%C3".
void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kDigits[c >> 4]);
  out.push_back(kDigits[c & 15]);
}

bool KeepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Target> SplitTarget(std::string_view target) {
  if (target == "*") return Target{target, {}};
  std::string_view rest = target;
  if (rest.empty() || rest[0] != '/') {
    // A target without a leading slash needs a non-empty scheme: "api/x" fails for want of "://",
    // and "://x/" because nothing precedes it.
    const auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    for (char c : rest.substr(0, scheme_end)) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      if (!ok) return std::nullopt;
    }
    rest.remove_prefix(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?");
    if (path_start == std::string_view::npos) return Target{"/", {}};
    rest.remove_prefix(path_start);
    if (rest[0] == '?') return Target{"/", rest.substr(1)};
  }
  const auto q = rest.find('?');
  if (q == std::string_view::npos) return Target{rest, {}};
  return Target{rest.substr(0, q), rest.substr(q + 1)};
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  // dotdot is the length of out below which ".." may not back up.
  std::size_t dotdot = out.size();
  std::size_t r = rooted ? 1 : 0;
  while (r < p.size()) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == p.size() || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == p.size() || p[r + 2] == '/')) {
      // The branch above has already taken a "." that ends the path, so reading p[r + 1] in this
      // condition stays in range.
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last element with the slash before it: "/a/b" becomes "/a". The floor at
        // dotdot keeps the root slash, so "/a" becomes "/".
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        // A leading ".." of a relative path must survive later ones, so the floor moves past it:
        // "../.." stays as it is. In a rooted path such a ".." is simply dropped.
        dotdot = out.size();
      }
    } else {
      // The separator is written before an element and not after it, which is what loses repeated
      // and trailing slashes.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < p.size() && p[r] != '/') out.push_back(p[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted;
  if (p[0] != '/') {
    rooted = "/";
    rooted.append(p);
    // p now views rooted, which therefore has to live to the end of the function, where p.back()
    // is read.
    p = rooted;
  }
  std::string out = CleanPath(p);
  // The test looks at the path before cleaning: "/a/b/../" gives "/a/" while "/a/b/.." gives "/a".
  // The root already ends in a slash and gets no second one.
  if (p.back() == '/' && out != "/") out.push_back('/');
  return out;
}

bool IsCleanRequestPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  p.remove_prefix(1);
  while (!p.empty()) {
    const auto slash = p.find('/');
    const std::string_view seg = p.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    // After a trailing slash p is empty and the loop ends, so "/a/" passes, while the empty
    // element inside "/a//b" is seen and fails.
    p.remove_prefix(slash + 1);
  }
  return true;
}

std::string_view BasePath(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  const auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p;
}

std::string EscapePath(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char ch : p) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeepInPath(c)) out.push_back(ch);
    else AppendHex(out, c);
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&#34;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string HexEscapeNonAscii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // A "%" is left alone, so escapes already present in s are not escaped again.
    if (c >= 0x80) AppendHex(out, c);
    else out.push_back(ch);
  }
  return out;
}

}  // namespace internal::server
