// The static file handler over an embedded file tree.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/server/handler.hpp"
#include "internal/server/response/writer.hpp"
#include "web/embed/tree.hpp"

namespace internal::server {

// ContentType is the media type for a file name by its extension (letter
// case ignored): .html, .js and .css as UTF-8 text, .ico, .ttf, .woff,
// .woff2, .eot, .svg, .png and .json by their standard types, anything else
// "application/octet-stream".
std::string_view ContentType(std::string_view name);

// FileServer answers every request, whatever its method, from a tree:
//  - a path ending in "/index.html" redirects (301) to "./";
//  - a missing entry gets 404 "404 page not found\n" as plain text;
//  - a folder without a trailing "/" redirects to "<last element>/", a file
//    with one to "../<name>"; redirects carry the query and have no body;
//  - a folder answers its index.html, or else a listing page of its entries;
//  - a file answers 200 with its bytes, "Accept-Ranges: bytes" and its
//    content type (an HTML file also its Content-Security-Policy, see
//    kPagePolicy in static.cpp); "Range" gets 206 (one part, or a multipart/byteranges
//    body for several; ends past the file are clamped) or 416, and is
//    ignored (200) with more than 16 parts or overlapping parts; "If-Range"
//    makes GET and HEAD ignore
//    "Range"; "If-Match" without "*" gets 412, "If-None-Match: *" gets 304
//    (GET, HEAD) or 412. No modification time or entity tag is sent.
// The 200 replies of all files are rendered once, at construction.
class FileServer {
 public:
  explicit FileServer(web::Tree tree);

  // Serve writes the reply for a request (method, path, raw_query and
  // headers are read).
  void Serve(const request::Request& req, response::ResponseWriter& w) const;

 private:
  void ServeFile(const request::Request& req, const web::Tree::Entry& file,
                 response::ResponseWriter& w) const;
  web::Tree tree_;
  std::unordered_map<const web::Tree::Entry*, response::Prepared> prepared_;
  // The request paths answered by a file without any redirect: a file's own
  // path, and a folder's path with "/" for its index.html.
  std::map<std::string, const web::Tree::Entry*, std::less<>> direct_;
};

// FileHandler makes a Handler that calls fs->Serve; the handler keeps fs alive.
Handler FileHandler(std::shared_ptr<const FileServer> fs);

}  // namespace internal::server
