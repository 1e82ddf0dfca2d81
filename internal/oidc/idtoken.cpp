/*
 * Validates an ID token, a JWT of three parts signed with RS256 or ES256 by a key of the given
 * set. Validate splits and decodes it, picks the keys, checks the signature through OpenSSL and
 * only then reads the claims, so no claim counts before the signature holds. The first failing
 * check ends the run with its Fault. Time, issuer, client and nonce digest come in through Expect,
 * so it asks neither clock nor network.
 */
#include "internal/oidc/idtoken.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/auth/secret.hpp"
#include "internal/oidc/codec.hpp"

namespace internal::oidc {

namespace {

namespace json = boost::json;

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// Der turns JOSE's r||s into the DER form OpenSSL checks; "" when it cannot.
std::string Der(std::string_view rs) {
  if (rs.size() != 64) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(rs.data());
  BIGNUM* r = BN_bin2bn(p, 32, nullptr);
  BIGNUM* s = BN_bin2bn(p + 32, 32, nullptr);
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes over r and s only when it succeeds; on this path they still have to be
  // freed by hand, and BN_free accepts null.
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // The length varies: a number with its top bit set gains a zero byte, so the 64 bytes can grow
  // to 72. This call measures; the second writes and advances out, hence the separate pointer.
  const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (len <= 0) return {};
  std::string der(static_cast<std::size_t>(len), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_ECDSA_SIG(sig.get(), &out);
  return der;
}

bool Verify(const Key& key, std::string_view signed_part, std::string signature) {
  if (key.alg == "ES256") {
    signature = Der(signature);
    if (signature.empty()) return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.pkey.get()) != 1) return false;
  // A mismatch gives 0 and an error may give a negative number, so only 1 counts as verified.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

std::optional<json::object> Object(std::string_view b64) {
  const auto bytes = Base64UrlDecode(b64);
  if (!bytes) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(*bytes, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

// The view points into o and must not outlive it; a missing or non-text member reads as "".
std::string_view Text(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// Seconds reads a NumericDate (a JSON number; fractions are cut).
std::optional<std::int64_t> Seconds(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() < (1ull << 62)) return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) return static_cast<std::int64_t>(v->get_double());
  return std::nullopt;
}

}  // namespace

std::string_view FaultName(Fault f) {
  switch (f) {
    case Fault::kMalformed: return "malformed";
    case Fault::kAlgorithm: return "algorithm";
    case Fault::kUnknownKey: return "unknown key";
    case Fault::kSignature: return "signature";
    case Fault::kIssuer: return "issuer";
    case Fault::kAudience: return "audience";
    case Fault::kExpired: return "expired";
    case Fault::kIssuedAt: return "issued at";
    case Fault::kNonce: return "nonce";
  }
  return "malformed";
}

std::expected<json::object, Fault> Validate(std::string_view token, const KeySet& keys, const Expect& expect) {
  const auto bad = [](Fault f) { return std::unexpected(f); };
  const std::size_t dot1 = token.find('.');
  // Passing npos on keeps a token without dots from being searched again from 0, as npos + 1
  // wraps.
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return bad(Fault::kMalformed);
  const auto header = Object(token.substr(0, dot1));
  auto claims = Object(token.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto signature = Base64UrlDecode(token.substr(dot2 + 1));
  if (!header || !claims || !signature) return bad(Fault::kMalformed);

  const std::string_view alg = Text(*header, "alg");
  // Settled before a key is touched: "none" and the HMAC algorithms end here.
  if (alg != "RS256" && alg != "ES256") return bad(Fault::kAlgorithm);
  const std::string_view kid = Text(*header, "kid");
  const std::string_view signed_part = token.substr(0, dot2);
  bool found = false, verified = false;
  for (const Key& key : keys) {
    if (!kid.empty() && key.kid != kid) continue;
    if (kid.empty() && key.alg != alg) continue;
    found = true;
    // A kid naming a key of another algorithm is refused at once, so the header cannot choose how
    // a key is used.
    if (key.alg != alg || (!key.named_alg.empty() && key.named_alg != alg)) return bad(Fault::kAlgorithm);
    if (Verify(key, signed_part, *signature)) {
      verified = true;
      break;
    }
  }
  // Kept apart from kSignature because Flow::Verify reads the key set again for this fault only.
  if (!found) return bad(Fault::kUnknownKey);
  if (!verified) return bad(Fault::kSignature);

  if (Text(*claims, "iss") != expect.issuer) return bad(Fault::kIssuer);
  const json::value* aud = claims->if_contains("aud");
  std::size_t audiences = 0;
  bool ours = false;
  if (aud && aud->is_string()) {
    audiences = 1;
    ours = aud->get_string() == expect.client_id;
  } else if (aud && aud->is_array()) {
    for (const json::value& a : aud->get_array()) {
      ++audiences;
      ours = ours || (a.is_string() && a.get_string() == expect.client_id);
    }
  }
  if (!ours) return bad(Fault::kAudience);
  const json::value* azp = claims->if_contains("azp");
  // Several audiences need an azp naming this client, and an azp that is present must name it even
  // with one audience.
  if ((audiences > 1 || azp) && Text(*claims, "azp") != expect.client_id) return bad(Fault::kAudience);

  const std::int64_t leeway = kLeeway.count();
  const auto exp = Seconds(*claims, "exp");
  // With a leeway of 60, say, an exp of 1000 holds through 1059 and fails at 1060, while an iat of
  // 1000 is accepted from 940 on.
  if (!exp || *exp + leeway <= expect.now) return bad(Fault::kExpired);
  const auto iat = Seconds(*claims, "iat");
  if (!iat || *iat - leeway > expect.now) return bad(Fault::kIssuedAt);
  if (const auto nbf = Seconds(*claims, "nbf"); nbf && *nbf - leeway > expect.now) return bad(Fault::kIssuedAt);

  const std::string_view nonce = Text(*claims, "nonce");
  // Expect carries only a digest, so the token's nonce is hashed before comparing; an empty
  // expected digest refuses the token.
  if (expect.nonce_hash.empty() || nonce.empty() || !auth::SameDigest(auth::Digest(nonce), expect.nonce_hash))
    return bad(Fault::kNonce);
  return std::move(*claims);
}

}  // namespace internal::oidc
