// Text helpers for request targets, paths and redirect locations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/text/ascii.hpp"

namespace internal::server {

// Target is a request target split into its path (still escaped) and query.
struct Target {
  std::string_view path;   // "/..." (or "*"); "/" when an absolute-form target has none
  std::string_view query;  // the text after the first '?', without it
};

// SplitTarget splits an origin-form ("/p?q"), absolute-form
// ("http://host/p?q") or asterisk-form ("*") target. Returns nullopt for any
// other form.
std::optional<Target> SplitTarget(std::string_view target);

// PercentDecode and PercentDecodeTo (internal/text) decode the paths.
using text::PercentDecode;
using text::PercentDecodeTo;

// CleanPath is the shortest path equivalent to p by purely lexical
// processing: repeated slashes collapse, "." elements and ".." elements
// (with the element before them) go, and a trailing slash goes except for
// the root. An empty path gives ".".
std::string CleanPath(std::string_view p);

// CleanRequestPath cleans a request path like CleanPath but makes it start
// with "/" and keeps a trailing slash the request had ("" gives "/").
std::string CleanRequestPath(std::string_view p);

// IsCleanRequestPath reports whether CleanRequestPath would leave p as it is:
// p starts with "/" and no element but a last empty one (after a trailing
// slash) is empty, "." or "..".
bool IsCleanRequestPath(std::string_view p);

// BasePath is the last element of p after trailing slashes are removed;
// "." for an empty path and "/" for a path of slashes only.
std::string_view BasePath(std::string_view p);

// EscapePath escapes a decoded path for use in a URL: letters, digits and
// "-_.~$&+,/:;=@" stay, every other byte becomes "%XX" (upper-case hex).
std::string EscapePath(std::string_view p);

// HtmlEscape replaces & < > " ' by "&amp;", "&lt;", "&gt;", "&#34;", "&#39;".
std::string HtmlEscape(std::string_view s);

// HexEscapeNonAscii replaces every byte at or above 0x80 by "%XX".
std::string HexEscapeNonAscii(std::string_view s);

}  // namespace internal::server
