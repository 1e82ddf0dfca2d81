// Content codings: what a request's Accept-Encoding allows, and gzip for the
// JSON answers.
//
// Contract of Maybe, called by the session once the handler returned and
// before the reply is rendered: a reply that is not prepared, whose
// Content-Type is application/json, whose status carries a body, that has no
// Content-Encoding yet and whose body is longer than kMinSize is
//  - left byte for byte as it is when the request has no Accept-Encoding;
//  - otherwise given "Vary: Accept-Encoding", and its body replaced by the
//    gzip form (with "Content-Encoding: gzip") when the request accepts gzip
//    at least as much as identity and the gzip form is smaller.
// Every other reply is left alone. A HEAD request is treated as its GET, so
// Content-Length stays the one of the body that GET would get.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::compress {

enum class Coding { kIdentity, kGzip, kBrotli };

// Token is the content-coding name of a coding ("identity", "gzip", "br").
std::string_view Token(Coding c);

// Weight is the quality value, 0 to 1000, that an Accept-Encoding field value
// gives a coding (names compared without regard to case, "x-gzip" as
// "gzip"): the first element naming the coding, else the one of "*", else
// 1000 for identity and 0 for any other. A missing "q" is 1000; an element
// whose parameters cannot be read is left out.
int Weight(std::string_view accept, std::string_view coding);

// Choose picks the coding to answer with among identity and those offered:
// the highest weight, and on a tie br, then gzip, then identity. Identity
// when nothing offered is acceptable.
Coding Choose(std::string_view accept, bool offer_br, bool offer_gzip);

// AcceptEncoding is the request's Accept-Encoding value, its fields joined by
// ", " when it sent several; present is false when it sent none.
struct Accept {
  bool present = false;
  std::string value;
};
Accept AcceptEncoding(const request::Request& req);

// kMinSize: bodies of at most this many bytes are sent as they are.
inline constexpr std::size_t kMinSize = 1024;
// kLevel is libdeflate's level for the answers. On a 2.9 MB list of 10,000
// issues, levels 1, 4 and 6 take about 6, 6 and 10 ms on one core and leave
// 7.5%, 6.8% and 6.4% of it; 9 takes ten times as long. The work runs on the
// loop thread that serves the request, so the cheap end is the one to take.
inline constexpr int kLevel = 4;

// Gzip is data in the gzip format at a libdeflate level (1-12); empty when
// the compressor could not be made.
std::string Gzip(std::string_view data, int level = kLevel);

// Maybe compresses the reply in w for req (see the header comment).
void Maybe(const request::Request& req, response::ResponseWriter& w);

// MaybeStream decides for a stream reply whose pieces go out as chunks: one
// of Content-Type application/json without a Content-Encoding gets
// "Vary: Accept-Encoding" when the request has an Accept-Encoding, and
// "Content-Encoding: gzip" when it accepts gzip at least as much as
// identity; true then, and the caller compresses the pieces (GzipStream).
bool MaybeStream(const request::Request& req, response::ResponseWriter& w);

}  // namespace internal::server::compress
