// The static file handler over an embedded file tree.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <array>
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
// .woff2, .eot, .svg, .png, .json and .webmanifest (the installable page's
// manifest) by their standard types, anything else
// "application/octet-stream".
std::string_view ContentType(std::string_view name);

// FileServer answers every request, whatever its method, from a tree:
//  - a path ending in "/index.html" redirects (301) to "./";
//  - a missing entry gets 404 "404 page not found\n" as plain text;
//  - a folder without a trailing "/" redirects to "<last element>/", a file
//    with one to "../<name>"; redirects carry the query and have no body;
//  - a folder answers its index.html, or else a listing page of its entries;
//  - a file answers 200 with its bytes and its content type (an HTML file
//    also its Content-Security-Policy, see kPagePolicy in static.cpp), its
//    Cache-Control ("public, max-age=31536000, immutable" below assets/,
//    whose names carry a hash of their content, else "no-cache") and a
//    strong ETag (a quoted hash of its bytes);
//  - a file with precompressed copies (Tree::Entry::br, gzip) answers in the
//    coding the request's Accept-Encoding prefers (compress::Choose: br,
//    then gzip, then identity on a tie), with Content-Encoding, the copy's
//    own ETag (the file's with "-br" or "-gz" before the closing quote), and
//    "Vary: Accept-Encoding" on every representation;
//  - the identity form also has "Accept-Ranges: bytes"; a request with
//    "Range" is answered from the identity form only, with 206 (one part, or
//    a multipart/byteranges body for several; ends past the file are
//    clamped) or 416, and "Range" is ignored (200) with more than 16 parts
//    or overlapping parts; "If-Range" makes GET and HEAD ignore "Range"
//    unless it is the identity form's ETag;
//  - "If-Match" gets 412 unless it lists "*" or the representation's ETag
//    (strong comparison); "If-None-Match" listing "*" or the
//    representation's ETag (weak comparison) gets 304 for GET and HEAD (no
//    body; ETag, Cache-Control and Vary as the 200 would have them) and 412
//    for other methods.
// The 200 replies of all files, one per file and coding, are rendered once,
// at construction.
class FileServer {
 public:
  explicit FileServer(web::Tree tree);

  // Serve writes the reply for a request (method, path, raw_query and
  // headers are read).
  void Serve(const request::Request& req, response::ResponseWriter& w) const;

 private:
  // Variant is one representation of a file; an empty etag when the file
  // has none in that coding.
  struct Variant {
    std::string etag;
    response::Prepared reply;
  };
  // Replies are a file's representations by compress::Coding, and what its
  // 206 and 304 replies share with them.
  struct Replies {
    std::array<Variant, 3> by_coding;
    std::string_view cache_control;
    bool vary = false;
  };

  void ServeFile(const request::Request& req, const web::Tree::Entry& file,
                 response::ResponseWriter& w) const;
  static void Prepare(const web::Tree::Entry& dir, const std::string& path,
                      std::unordered_map<const web::Tree::Entry*, Replies>& out);
  web::Tree tree_;
  std::unordered_map<const web::Tree::Entry*, Replies> prepared_;
  // The request paths answered by a file without any redirect: a file's own
  // path, and a folder's path with "/" for its index.html.
  std::map<std::string, const web::Tree::Entry*, std::less<>> direct_;
};

// FileHandler makes a Handler that calls fs->Serve; the handler keeps fs alive.
Handler FileHandler(std::shared_ptr<const FileServer> fs);

}  // namespace internal::server
