/*
 * Negotiates a content coding from Accept-Encoding and gzips JSON replies. The field value is
 * split into elements, each read as a coding with an integer weight from 0 to 1000, and the
 * weights are compared to pick a coding. Whole bodies and streams share the same offer step, which
 * also maintains Vary; whole bodies are then compressed here, while for streams just the headers
 * are set.
 */
#include "internal/server/compress.hpp"

#include <memory>
#include <optional>

#include <libdeflate.h>

#include "internal/server/wire.hpp"
#include "internal/text/ascii.hpp"

namespace internal::server::compress {

namespace {

// ParseQ reads a quality value ("0", "0.5", "1.000", ...) as 0 to 1000.
std::optional<int> ParseQ(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int v = (s[0] - '0') * 1000;
  if (s.size() == 1) return v;
  if (s[1] != '.' || s.size() > 5) return std::nullopt;
  // The size limit of 5 allows three decimals, so scale runs 100, 10, 1. For "0.25" the sum is
  // 2*100 + 5*10 = 250.
  int scale = 100;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    v += (c - '0') * scale;
    scale /= 10;
  }
  // A leading 1 admits nothing but zeros after the point: "1.000" stays at 1000, while "1.5"
  // reaches 1500 and is refused.
  if (v > 1000) return std::nullopt;
  return v;
}

// Element is one item of the list: its coding and weight, or nothing when
// it cannot be read.
struct Element {
  std::string_view coding;
  int weight = 1000;
};

std::optional<Element> ParseElement(std::string_view item) {
  auto semi = item.find(';');
  Element e{text::TrimBlanks(item.substr(0, semi)), 1000};
  if (e.coding.empty()) return std::nullopt;
  // Parameters other than q are skipped, yet one without '=' still discards the whole element. If
  // q is repeated, the last one counts.
  while (semi != std::string_view::npos) {
    item.remove_prefix(semi + 1);
    semi = item.find(';');
    const std::string_view param = text::TrimBlanks(item.substr(0, semi));
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    if (text::EqualFold(text::TrimBlanks(param.substr(0, eq)), "q")) {
      const auto q = ParseQ(text::TrimBlanks(param.substr(eq + 1)));
      if (!q) return std::nullopt;
      e.weight = *q;
    }
  }
  return e;
}

bool Names(std::string_view listed, std::string_view coding) {
  if (text::EqualFold(listed, coding)) return true;
  return text::EqualFold(coding, "gzip") && text::EqualFold(listed, "x-gzip");
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::string_view Token(Coding c) {
  switch (c) {
    case Coding::kGzip:
      return "gzip";
    case Coding::kBrotli:
      return "br";
    case Coding::kIdentity:
      break;
  }
  return "identity";
}

int Weight(std::string_view accept, std::string_view coding) {
  std::optional<int> exact;
  std::optional<int> star;
  // The callback returns false on every path because it gathers weights and does not search for an
  // item. An exact entry beats "*" wherever it stands: "gzip;q=0, *" gives gzip 0, not 1000.
  text::AnyItem(accept, [&](std::string_view item) {
    const auto e = ParseElement(item);
    if (!e) return false;
    if (!exact && Names(e->coding, coding)) exact = e->weight;
    if (!star && e->coding == "*") star = e->weight;
    return false;
  });
  if (exact) return *exact;
  if (star) return *star;
  return text::EqualFold(coding, "identity") ? 1000 : 0;
}

Coding Choose(std::string_view accept, bool offer_br, bool offer_gzip) {
  Coding best = Coding::kIdentity;
  int best_weight = Weight(accept, "identity");
  const auto consider = [&](bool offered, Coding c) {
    if (!offered) return;
    // A later candidate wins a tie: identity, then gzip, then br.
    const int w = Weight(accept, Token(c));
    // The test for w > 0 matters when identity is refused too: with "*;q=0" all weights are 0, and
    // the tie alone would select a coding the client ruled out.
    if (w > 0 && w >= best_weight) {
      best = c;
      best_weight = w;
    }
  };
  consider(offer_gzip, Coding::kGzip);
  consider(offer_br, Coding::kBrotli);
  return best;
}

Accept AcceptEncoding(const request::Request& req) {
  Accept a;
  for (const auto& h : req.headers) {
    if (!text::EqualFold(h.name, "Accept-Encoding")) continue;
    if (a.present) a.value.append(", ");
    a.value.append(h.value);
    a.present = true;
  }
  return a;
}

std::string Gzip(std::string_view data, int level) {
  // One compressor per thread needs no lock and spares an allocation per reply. It is rebuilt when
  // another level is asked for, and freed through FreeCompressor when the thread ends.
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
  thread_local int compressor_level = 0;
  if (!compressor || compressor_level != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressor_level = compressor ? level : 0;
    if (!compressor) return {};
  }
  // The bound is the largest size the output can take, so the compression cannot run out of room;
  // the resize then cuts the buffer to the bytes written.
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t n = libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

namespace {

// Offer takes a JSON reply without a coding to a request that sent
// Accept-Encoding: it gets "Vary: Accept-Encoding"; true when gzip is then
// the coding to answer with.
bool Offer(const request::Request& req, response::ResponseWriter& w) {
  const std::string_view type = w.GetHeader("Content-Type");
  if (!type.starts_with("application/json") || !w.GetHeader("Content-Encoding").empty()) return false;
  const Accept accept = AcceptEncoding(req);
  if (!accept.present) return false;
  const std::string_view vary = w.GetHeader("Vary");
  // Vary is set before the choice, so a reply that stays plain still tells caches that it depended
  // on the request header.
  if (vary.empty()) {
    w.SetHeader("Vary", "Accept-Encoding");
  } else if (!text::HasItem(vary, "Accept-Encoding")) {
    w.SetHeader("Vary", std::string(vary) + ", Accept-Encoding");
  }
  return Choose(accept.value, false, true) == Coding::kGzip;
}

}  // namespace

void Maybe(const request::Request& req, response::ResponseWriter& w) {
  // These tests come before Offer because Offer changes headers: a short or bodiless reply must
  // not gain a Vary.
  if (w.prepared() != nullptr || !BodyAllowed(w.status()) || w.body().size() <= kMinSize) return;
  if (!Offer(req, w)) return;
  std::string gz = Gzip(w.body());
  // Empty means no compressor could be made. The plain body then goes out, with Vary already in
  // place.
  if (gz.empty() || gz.size() >= w.body().size()) return;
  w.SetHeader("Content-Encoding", "gzip");
  w.Write(std::move(gz));
}

// Unlike Maybe, this looks at neither status nor size. Once it returns true the reply is already
// labelled gzip, so the caller has to send compressed pieces.
bool MaybeStream(const request::Request& req, response::ResponseWriter& w) {
  if (!Offer(req, w)) return false;
  w.SetHeader("Content-Encoding", "gzip");
  return true;
}

}  // namespace internal::server::compress
