/*
 * Turns the text of a key set into OpenSSL public keys. ParseKeySet walks the list, drops entries
 * by their use and hands the rest by type to Rsa or Ec, which decode the members and build a key
 * through FromParams. A null Pkey is the common sign for a key that cannot be used: the helpers
 * return it instead of an error, and the loop leaves such a key out. Only a document of the wrong
 * shape makes the whole call fail.
 */
#include "internal/oidc/jwk.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/oidc/codec.hpp"

namespace internal::oidc {

namespace {

namespace json = boost::json;

// An absent member and one that is not a string both read as empty, so callers have a single case
// to refuse.
std::string Member(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// With these deleters every early return below frees what OpenSSL had allocated so far.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// FromParams makes a public key of the type from the built parameters.
Pkey FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  // The shared pointer takes over the one reference that fromdata created.
  return Pkey(key, PkeyFree{});
}

std::unique_ptr<BIGNUM, BnFree> Bn(const std::string& bytes) {
  return std::unique_ptr<BIGNUM, BnFree>(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

Pkey Rsa(const json::object& o) {
  const auto n = Base64UrlDecode(Member(o, "n"));
  const auto e = Base64UrlDecode(Member(o, "e"));
  if (!n || !e || n->empty() || e->empty()) return nullptr;
  auto bn_n = Bn(*n), bn_e = Bn(*e);
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get())) {
    return nullptr;
  }
  Pkey key = FromParams("RSA", bld.get());
  // The size is measured on the finished key, in bits of the modulus, because leading zero bytes
  // in n would make a byte count too high.
  if (key && EVP_PKEY_get_bits(key.get()) < 2048) return nullptr;
  return key;
}

Pkey Ec(const json::object& o) {
  if (Member(o, "crv") != "P-256") return nullptr;
  const auto x = Base64UrlDecode(Member(o, "x"));
  const auto y = Base64UrlDecode(Member(o, "y"));
  // Both coordinates must have their full 32 bytes: the point is format byte, x, y with no lengths
  // between them, so a shorter x would move y.
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  std::string point = "\x04" + *x + *y;  // uncompressed
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return nullptr;
  }
  return FromParams("EC", bld.get());
}

}  // namespace

error::Result<KeySet> ParseKeySet(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec || !doc.is_object()) return error::Fail("the key set is not a JSON object");
  const json::value* keys = doc.get_object().if_contains("keys");
  if (!keys || !keys->is_array()) return error::Fail("the key set has no list \"keys\"");
  KeySet set;
  for (const json::value& k : keys->get_array()) {
    if (!k.is_object()) continue;
    const json::object& o = k.get_object();
    const std::string use = Member(o, "use");
    if (!use.empty() && use != "sig") continue;
    const std::string kty = Member(o, "kty");
    // alg is set from the key type below, while the alg the JWK claims is kept apart in named_alg,
    // so that a disagreement stays visible to whoever picks the key.
    Key key{Member(o, "kid"), "", Member(o, "alg"), nullptr};
    if (kty == "RSA") {
      key.alg = "RS256";
      key.pkey = Rsa(o);
    } else if (kty == "EC") {
      key.alg = "ES256";
      key.pkey = Ec(o);
    }
    // pkey is still null for a type other than RSA and EC, and for a key its builder refused.
    if (key.pkey) set.push_back(std::move(key));
  }
  return set;
}

}  // namespace internal::oidc
