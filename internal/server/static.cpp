#include "internal/server/static.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "internal/server/compress.hpp"
#include "internal/server/request/etag.hpp"
#include "internal/server/url.hpp"
#include "internal/server/wire.hpp"
#include "internal/text/ascii.hpp"

namespace internal::server {

namespace {

using web::Tree;

// OpaqueTag is an entity tag without its weakness indicator.
std::string_view OpaqueTag(std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; }

// ListMatches reports whether a list of entity tags holds "*" or tag before
// any malformed element: compared as they are (strong comparison, a weak tag
// in the list never matches) or, when weak, without their "W/".
bool ListMatches(std::string_view list, std::string_view tag, bool weak) {
  for (auto item = request::NextETag(list); !item.tag.empty(); item = request::NextETag(item.rest)) {
    if (item.tag == "*") return true;
    if (!tag.empty() && (weak ? OpaqueTag(item.tag) == OpaqueTag(tag) : item.tag == tag)) return true;
  }
  return false;
}

void LocalRedirect(const request::Request& req, std::string location, response::ResponseWriter& w) {
  if (!req.raw_query.empty()) location.append("?").append(req.raw_query);
  w.SetHeader("Location", location);
  w.WriteHeader(301);
}

void PlainError(std::string_view text, unsigned code, response::ResponseWriter& w) {
  w.DelHeader("Content-Length");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  w.Write(std::string(text) + "\n");
}

void DirList(const Tree::Entry& dir, response::ResponseWriter& w) {
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& c : dir.children) {
    const std::string name = c.dir ? c.name + "/" : c.name;
    std::string href = EscapePath(name);
    if (href.substr(0, href.find('/')).find(':') != std::string::npos) href.insert(0, "./");
    fmt::format_to(std::back_inserter(body), "<a href=\"{}\">{}</a>\n", href, HtmlEscape(name));
  }
  body.append("</pre>\n");
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.Write(std::move(body));
}

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::string ContentRange(std::uint64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

std::optional<std::uint64_t> ParseNumber(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

enum class RangeError { kNone, kInvalid, kNoOverlap };

// A Range header with more parts than this is ignored, as are overlapping
// parts: either would make the reply larger than the file.
constexpr std::size_t kMaxRanges = 16;

// ParseRange reads a "bytes=" Range header against a content size. Parts
// that begin at or after the end are dropped and ends past it are clamped;
// when nothing is left of a header that had such parts, the result is
// kNoOverlap. Reading stops once more than kMaxRanges parts were kept.
RangeError ParseRange(std::string_view header, std::uint64_t size, std::vector<ByteRange>* out) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeError::kInvalid;
  bool no_overlap = false;
  bool invalid = false;
  text::AnyItem(header.substr(kPrefix.size()), [&](std::string_view item) {
    const std::string_view part = text::TrimBlanks(item);
    if (part.empty()) return false;
    const auto dash = part.find('-');
    if (dash == std::string_view::npos) return invalid = true;
    const std::string_view first = text::TrimBlanks(part.substr(0, dash));
    const std::string_view last = text::TrimBlanks(part.substr(dash + 1));
    if (first.empty()) {
      const auto n = ParseNumber(last);
      if (!n) return invalid = true;
      if (*n == 0) {
        no_overlap = true;
      } else {
        const std::uint64_t len = std::min(*n, size);
        out->push_back({size - len, len});
      }
    } else {
      const auto start = ParseNumber(first);
      if (!start) return invalid = true;
      if (*start >= size) {
        no_overlap = true;
      } else if (last.empty()) {
        out->push_back({*start, size - *start});
      } else {
        const auto end = ParseNumber(last);
        if (!end || *start > *end) return invalid = true;
        out->push_back({*start, std::min(*end, size - 1) - *start + 1});
      }
    }
    return out->size() > kMaxRanges;
  });
  if (invalid) return RangeError::kInvalid;
  if (no_overlap && out->empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

// Overlap reports whether two of the ranges share a byte.
bool Overlap(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].start + ranges[i - 1].length) return true;
  }
  return false;
}

std::string RandomBoundary() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string b;
  for (int i = 0; i < 4; ++i) fmt::format_to(std::back_inserter(b), "{:016x}", rng());
  b.resize(60);
  return b;
}

// kPagePolicy is what a page may load and run: everything from its own
// origin only, styles injected at run time (Vuetify's theme) and templates
// compiled in the browser (the full Vue build needs eval for them), and it
// may be framed by no one.
constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'none'";

// kImmutable is the Cache-Control of the files below assets/, whose names
// change with their content; every other file is checked again before use.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kNoCache = "no-cache";

// ContentTag is the strong entity tag of a file's bytes: the first 16 bytes
// of their SHA-256 in hexadecimal, quoted.
std::string ContentTag(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  std::string tag = "\"";
  for (std::size_t i = 0; i < 16; ++i) fmt::format_to(std::back_inserter(tag), "{:02x}", d[i]);
  return tag.append("\"");
}

// AddDirect maps the clean paths that name a file, and the folders that
// hold an index.html (with their trailing slash), to the file they answer;
// "index.html" itself is left out, since its path redirects.
void AddDirect(const Tree::Entry& dir, const std::string& path,
               std::map<std::string, const Tree::Entry*, std::less<>>& out) {
  for (const auto& c : dir.children) {
    if (c.dir) {
      AddDirect(c, path + c.name + "/", out);
    } else if (c.name == "index.html") {
      out.emplace(path, &c);
    } else {
      out.emplace(path + c.name, &c);
    }
  }
}

boost::asio::awaitable<void> ServeWith(const FileServer* fs, request::Request& req, response::ResponseWriter& w) {
  fs->Serve(req, w);
  co_return;
}

// Call keeps the file server alive and passes a plain pointer to it, so that
// a request does not touch the reference count that every thread shares.
struct Call {
  std::shared_ptr<const FileServer> fs;
  boost::asio::awaitable<void> operator()(request::Request& req, response::ResponseWriter& w) const {
    return ServeWith(fs.get(), req, w);
  }
};

}  // namespace

std::string_view ContentType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".eot", "application/vnd.ms-fontobject"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
  }};
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = name.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (text::EqualFold(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

FileServer::FileServer(web::Tree tree) : tree_(std::move(tree)) {
  if (const Tree::Entry* root = tree_.Open(".")) {
    Prepare(*root, "", prepared_);
    AddDirect(*root, "/", direct_);
  }
}

void FileServer::Serve(const request::Request& req, response::ResponseWriter& w) const {
  if (const auto it = direct_.find(std::string_view(req.path)); it != direct_.end()) {
    return ServeFile(req, *it->second, w);
  }
  std::string url;
  if (req.path.empty() || req.path[0] != '/') url.push_back('/');
  url.append(req.path);
  if (url.ends_with("/index.html")) return LocalRedirect(req, "./", w);
  const std::string name = CleanPath(url);
  const Tree::Entry* e = tree_.Open(name == "/" ? std::string_view(".") : std::string_view(name).substr(1));
  if (e == nullptr) return PlainError("404 page not found", 404, w);
  if (e->dir && url.back() != '/') return LocalRedirect(req, std::string(BasePath(url)) + "/", w);
  if (!e->dir && url.back() == '/') {
    const std::string_view base = BasePath(url);
    if (base == "/" || base == ".") {
      return PlainError("http: attempting to traverse a non-directory", 500, w);
    }
    return LocalRedirect(req, "../" + std::string(base), w);
  }
  if (e->dir) {
    const auto it = std::find_if(e->children.begin(), e->children.end(),
                                 [](const Tree::Entry& c) { return c.name == "index.html"; });
    if (it != e->children.end()) e = &*it;
  }
  if (e->dir) return DirList(*e, w);
  ServeFile(req, *e, w);
}

void FileServer::Prepare(const Tree::Entry& dir, const std::string& path,
                         std::unordered_map<const Tree::Entry*, Replies>& out) {
  using compress::Coding;
  for (const auto& c : dir.children) {
    if (c.dir) {
      Prepare(c, path + c.name + "/", out);
      continue;
    }
    Replies& r = out[&c];
    r.cache_control = path.starts_with("assets/") ? kImmutable : kNoCache;
    r.vary = !c.gzip.empty() || !c.br.empty();
    const std::string_view type = ContentType(c.name);
    const std::string identity_tag = ContentTag(c.data);
    const auto add = [&](Coding coding, std::string_view bytes, std::string_view suffix) {
      if (coding != Coding::kIdentity && bytes.empty()) return;
      Variant& v = r.by_coding[static_cast<std::size_t>(coding)];
      v.etag = identity_tag;
      v.etag.insert(v.etag.size() - 1, suffix);
      HeaderList headers;
      if (coding == Coding::kIdentity) headers.emplace_back("Accept-Ranges", "bytes");
      headers.emplace_back("Cache-Control", std::string(r.cache_control));
      if (coding != Coding::kIdentity) headers.emplace_back("Content-Encoding", std::string(compress::Token(coding)));
      headers.emplace_back("Content-Type", std::string(type));
      if (type.starts_with("text/html")) headers.emplace_back("Content-Security-Policy", std::string(kPagePolicy));
      headers.emplace_back("Etag", v.etag);
      if (r.vary) headers.emplace_back("Vary", "Accept-Encoding");
      v.reply = server::Prepare(200, headers, bytes);
    };
    add(Coding::kIdentity, c.data, "");
    add(Coding::kGzip, c.gzip, "-gz");
    add(Coding::kBrotli, c.br, "-br");
  }
}

void FileServer::ServeFile(const request::Request& req, const Tree::Entry& file,
                           response::ResponseWriter& w) const {
  using compress::Coding;
  const Replies& replies = prepared_.at(&file);
  const Variant& identity = replies.by_coding[static_cast<std::size_t>(Coding::kIdentity)];
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  std::string_view range = req.GetHeader("Range");
  if (get_or_head && !range.empty()) {
    const std::string_view if_range = text::TrimBlanks(req.GetHeader("If-Range"));
    if (!if_range.empty() && if_range != identity.etag) range = {};
  }
  Coding coding = Coding::kIdentity;
  if (range.empty() && replies.vary) {
    const auto& by = replies.by_coding;
    coding = compress::Choose(compress::AcceptEncoding(req).value,
                              !by[static_cast<std::size_t>(Coding::kBrotli)].etag.empty(),
                              !by[static_cast<std::size_t>(Coding::kGzip)].etag.empty());
  }
  const Variant& chosen = replies.by_coding[static_cast<std::size_t>(coding)];
  const auto validators = [&](std::string_view etag) {
    w.SetHeader("Cache-Control", replies.cache_control);
    w.SetHeader("Etag", etag);
    if (replies.vary) w.SetHeader("Vary", "Accept-Encoding");
  };

  const std::string_view if_match = req.GetHeader("If-Match");
  if (!if_match.empty() && !ListMatches(if_match, chosen.etag, false)) return w.WriteHeader(412);
  const std::string_view if_none_match = req.GetHeader("If-None-Match");
  if (!if_none_match.empty() && ListMatches(if_none_match, chosen.etag, true)) {
    if (!get_or_head) return w.WriteHeader(412);
    validators(chosen.etag);
    return w.WriteHeader(304);
  }

  const std::uint64_t size = file.data.size();
  std::vector<ByteRange> ranges;
  switch (range.empty() ? RangeError::kNone : ParseRange(range, size, &ranges)) {
    case RangeError::kNone:
      break;
    case RangeError::kNoOverlap:
      if (size == 0) break;
      w.SetHeader("Content-Range", fmt::format("bytes */{}", size));
      return PlainError("invalid range: failed to overlap", 416, w);
    case RangeError::kInvalid:
      return PlainError("invalid range", 416, w);
  }
  if (ranges.empty() || ranges.size() > kMaxRanges || Overlap(ranges)) return w.WritePrepared(&chosen.reply);

  const std::string_view ctype = ContentType(file.name);
  w.SetHeader("Accept-Ranges", "bytes");
  validators(identity.etag);
  w.WriteHeader(206);
  if (ranges.size() == 1) {
    w.SetHeader("Content-Range", ranges[0].ContentRange(size));
    w.SetHeader("Content-Type", ctype);
    return w.WriteStatic(file.data.substr(ranges[0].start, ranges[0].length));
  }
  const std::string boundary = RandomBoundary();
  std::string body;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    fmt::format_to(std::back_inserter(body), "{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                   i == 0 ? "" : "\r\n", boundary, ranges[i].ContentRange(size), ctype);
    body.append(file.data.substr(ranges[i].start, ranges[i].length));
  }
  fmt::format_to(std::back_inserter(body), "\r\n--{}--\r\n", boundary);
  w.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.Write(std::move(body));
}

Handler FileHandler(std::shared_ptr<const FileServer> fs) { return Call{std::move(fs)}; }

}  // namespace internal::server
