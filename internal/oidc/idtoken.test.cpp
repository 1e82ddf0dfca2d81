// ID tokens signed by keys made here (RSA 2048 for RS256, P-256 for ES256),
// checked against their key set: each case one fault, refused with its
// reason, and the good ones let through.
#include "internal/oidc/idtoken.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "internal/auth/secret.hpp"
#include "internal/oidc/codec.hpp"

namespace internal::oidc {
namespace {

namespace json = boost::json;

// A fixed clock: it goes to Validate as Expect::now, and exp and iat are set relative to it, so
// the outcome of a case does not depend on the day it runs.
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kIssuer = "https://id.example.com/realms/board";
const std::string kClient = "issue-board";
const std::string kNonce = "the nonce of this sign-in";

// Any type other than "RSA" gives a P-256 key. 2048 bits is the least ParseKeySet keeps, so a
// smaller RSA key here would be missing from the set the tokens are checked against.
Pkey Make(const char* type) {
  EVP_PKEY* k = std::string_view(type) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})
                                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  return Pkey(k, PkeyFree{});
}

// The number comes out big-endian without leading zero bytes (an exponent of 65537 gives the three
// bytes 01 00 01), as n and e are written in a JWK. OpenSSL allocates bn because it starts null,
// hence the free.
std::string Bn(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

json::object Jwk(EVP_PKEY* k, const std::string& kid) {
  if (EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA) {
    return {{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"n", Base64UrlEncode(Bn(k, OSSL_PKEY_PARAM_RSA_N))},
            {"e", Base64UrlEncode(Bn(k, OSSL_PKEY_PARAM_RSA_E))}};
  }
  // An uncompressed point is one format byte, then x and y of 32 bytes each: 1 + 32 + 32 = 65, so
  // x starts at offset 1 and y at 33. Reading the point keeps the leading zeros that Bn would
  // drop, and ParseKeySet wants exactly 32 bytes for each coordinate.
  std::string point(65, '\0');
  std::size_t len = 0;
  EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(point.data()),
                                  point.size(), &len);
  return {{"kty", "EC"}, {"kid", kid}, {"crv", "P-256"}, {"x", Base64UrlEncode(point.substr(1, 32))},
          {"y", Base64UrlEncode(point.substr(33, 32))}};
}

// Sign gives the JOSE signature of data with the key (ES256 as r||s).
std::string Sign(EVP_PKEY* k, const std::string& data) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, k);
  std::size_t len = 0;
  // With a null buffer the call only reports how much room a signature may need. For ECDSA that is
  // an upper bound, so the string is cut to the length the second call wrote.
  EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(md);
  sig.resize(len);
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_EC) return sig;
  const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
  // OpenSSL gives an ECDSA signature as DER, whose two integers vary in length. JOSE wants r and s
  // as 32 bytes each, so both are padded on the left with zeros; without the padding a short r
  // would shift s.
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  std::string rs(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(rs.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(rs.data() + 32), 32);
  ECDSA_SIG_free(es);
  return rs;
}

// The key pairs are declared before the constructor's body reads them. other_rsa is left out of
// the set on purpose: it signs tokens under a kid it does not belong to, or under one the set does
// not hold.
struct Keys {
  Pkey rsa = Make("RSA"), ec = Make("EC"), other_rsa = Make("RSA");
  KeySet set;
  Keys() {
    json::object doc{{"keys", json::array{Jwk(rsa.get(), "r1"), Jwk(ec.get(), "e1")}}};
    set = ParseKeySet(json::serialize(doc)).value();
  }
};

// Made at the first call and shared by the tests, since generating RSA keys is slow. Tests must
// not change the set.
Keys& keys() {
  static Keys k;
  return k;
}

// Claims that pass every check at kNow: they expire 300 seconds ahead and were issued 5 seconds
// ago. A case then alters what it is about, so that the fault found can be put down to that
// change.
json::object Claims() {
  return {{"iss", kIssuer}, {"aud", kClient},  {"sub", "248289761001"}, {"exp", kNow + 300},
          {"iat", kNow - 5}, {"nonce", kNonce}, {"email", "ann@example.com"}};
}

// Token signs header and claims with the key ("" signature when null).
std::string Token(const json::object& header, const json::object& claims, EVP_PKEY* key) {
  // The very text that is signed is the text sent; serializing a second time for the signature
  // could give other bytes.
  const std::string part = Base64UrlEncode(json::serialize(header)) + "." + Base64UrlEncode(json::serialize(claims));
  // Without a key the last dot stays, so the token still has three parts, the third one empty, and
  // is not refused merely for its shape.
  return part + "." + (key ? Base64UrlEncode(Sign(key, part)) : "");
}

// A token with a genuine HMAC under the given secret. The case that uses it passes the RSA
// modulus, which anyone can read in the key set, so the refusal has to come from the alg and not
// from a bad MAC.
std::string Hs256(const json::object& header, const json::object& claims, const std::string& secret) {
  const std::string part = Base64UrlEncode(json::serialize(header)) + "." + Base64UrlEncode(json::serialize(claims));
  unsigned char mac[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(part.data()), part.size(), mac, &len);
  return part + "." + Base64UrlEncode(std::string(reinterpret_cast<char*>(mac), len));
}

// Shortened drops the last byte of a token's signature.
std::string Shortened(const std::string& token) {
  // The signature is decoded first so that one whole byte goes, not one base64 character: 64 bytes
  // become 63, which still encode properly.
  const std::size_t dot = token.rfind('.');
  std::string sig = Base64UrlDecode(token.substr(dot + 1)).value();
  sig.pop_back();
  return token.substr(0, dot + 1) + Base64UrlEncode(sig);
}

// The object is taken by value, so the caller's claims stay as they were and calls can be nested
// to change several members.
json::object With(json::object o, const char* name, json::value v) {
  o[name] = std::move(v);
  return o;
}
json::object Without(json::object o, const char* name) {
  o.erase(name);
  return o;
}

TEST(IdToken, RefusesEachFaultWithItsReason) {
  Keys& k = keys();
  const json::object rs{{"alg", "RS256"}, {"kid", "r1"}, {"typ", "JWT"}};
  const json::object es{{"alg", "ES256"}, {"kid", "e1"}};
  std::string tampered = Token(rs, Claims(), k.rsa.get());
  {
    // The same signature over claims that name another subject.
    const std::size_t a = tampered.find('.'), b = tampered.rfind('.');
    // Up to a + 1 is the header with its dot, from b on is the dot with the signature; only the
    // claims between them are replaced.
    tampered = tampered.substr(0, a + 1) + Base64UrlEncode(json::serialize(With(Claims(), "sub", "someone else"))) +
               tampered.substr(b);
  }
  // The modulus in the same base64url text as the JWK's n, used below as an HMAC secret.
  const std::string n = Base64UrlEncode(Bn(k.rsa.get(), OSSL_PKEY_PARAM_RSA_N));
  // The times sit on both sides of the 60 seconds of leeway: an exp 30 seconds past is still
  // accepted, one 120 seconds past is not, and an iat 600 seconds ahead is refused. Algorithm
  // cases keep a known kid where they can, so that kUnknownKey cannot hide the fault meant.
  const struct {
    const char* name;
    std::string token;
    std::optional<Fault> want;  // nullopt: valid
  } cases[] = {
      {"good RS256", Token(rs, Claims(), k.rsa.get()), std::nullopt},
      {"good ES256", Token(es, Claims(), k.ec.get()), std::nullopt},
      {"no kid: a key of the algorithm", Token({{"alg", "ES256"}}, Claims(), k.ec.get()), std::nullopt},
      {"expired within the leeway", Token(rs, With(Claims(), "exp", kNow - 30), k.rsa.get()), std::nullopt},
      {"several audiences, azp ours", Token(rs, With(With(Claims(), "aud", json::array{json::string(kClient), "api"}), "azp", json::string(kClient)),
                                              k.rsa.get()), std::nullopt},
      {"bad signature", tampered, Fault::kSignature},
      {"signed by another key under the kid", Token(rs, Claims(), k.other_rsa.get()), Fault::kSignature},
      {"ES256 signature a byte short", Shortened(Token(es, Claims(), k.ec.get())), Fault::kSignature},
      {"wrong issuer", Token(rs, With(Claims(), "iss", "https://evil.example.com"), k.rsa.get()), Fault::kIssuer},
      {"issuer with a trailing slash", Token(rs, With(Claims(), "iss", json::string(kIssuer + "/")), k.rsa.get()), Fault::kIssuer},
      {"wrong audience", Token(rs, With(Claims(), "aud", "another-client"), k.rsa.get()), Fault::kAudience},
      {"several audiences without azp", Token(rs, With(Claims(), "aud", json::array{json::string(kClient), "api"}), k.rsa.get()),
       Fault::kAudience},
      {"azp of another client", Token(rs, With(Claims(), "azp", "another-client"), k.rsa.get()), Fault::kAudience},
      {"expired", Token(rs, With(Claims(), "exp", kNow - 120), k.rsa.get()), Fault::kExpired},
      {"no exp", Token(rs, Without(Claims(), "exp"), k.rsa.get()), Fault::kExpired},
      {"issued in the future", Token(rs, With(Claims(), "iat", kNow + 600), k.rsa.get()), Fault::kIssuedAt},
      {"alg none", Token({{"alg", "none"}}, Claims(), nullptr), Fault::kAlgorithm},
      {"alg none under a kid", Token({{"alg", "none"}, {"kid", "r1"}}, Claims(), nullptr), Fault::kAlgorithm},
      {"HS256 keyed with the public key", Hs256({{"alg", "HS256"}, {"kid", "r1"}}, Claims(), n), Fault::kAlgorithm},
      {"RS256 named, the kid an EC key", Token({{"alg", "RS256"}, {"kid", "e1"}}, Claims(), k.rsa.get()),
       Fault::kAlgorithm},
      {"RS384", Token({{"alg", "RS384"}, {"kid", "r1"}}, Claims(), k.rsa.get()), Fault::kAlgorithm},
      {"unknown kid", Token({{"alg", "RS256"}, {"kid", "r2"}}, Claims(), k.other_rsa.get()), Fault::kUnknownKey},
      {"nonce of another sign-in (replayed)", Token(rs, With(Claims(), "nonce", "an earlier nonce"), k.rsa.get()),
       Fault::kNonce},
      {"no nonce", Token(rs, Without(Claims(), "nonce"), k.rsa.get()), Fault::kNonce},
      {"not three parts", "abc.def", Fault::kMalformed},
      {"header not JSON", Base64UrlEncode("{") + "." + Base64UrlEncode("{}") + ".", Fault::kMalformed},
  };
  // The token carries the nonce itself while Expect carries its digest, so Validate has to hash
  // the claim before comparing.
  const Expect expect{kIssuer, kClient, auth::Digest(kNonce), kNow};
  for (const auto& c : cases) {
    // The cases share the assertions below; the trace puts the case's name into a failure message.
    SCOPED_TRACE(c.name);
    const auto got = Validate(c.token, k.set, expect);
    if (!c.want) {
      // ASSERT leaves the test at once, so the sub is read only from a result that has claims;
      // error() is evaluated only when there are none.
      ASSERT_TRUE(got.has_value()) << FaultName(got.error());
      EXPECT_EQ(got->at("sub").as_string(), "248289761001");
    } else {
      ASSERT_FALSE(got.has_value());
      // Comparing the names makes a mismatch print as words instead of enum values.
      EXPECT_EQ(FaultName(got.error()), FaultName(*c.want));
    }
  }
}

// Signature, issuer, audience and times all fit and the token does carry a nonce, so only the
// nonce check can refuse it: an expectation without a digest must not switch that check off.
TEST(IdToken, NoExpectedNonceAcceptsNone) {
  const auto got = Validate(Token({{"alg", "RS256"}, {"kid", "r1"}}, Claims(), keys().rsa.get()), keys().set,
                            Expect{kIssuer, kClient, "", kNow});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Fault::kNonce);
}

TEST(KeySet, KeepsOnlySigningKeysOfTheTwoAlgorithms) {
  // Half the required size, so this key has to be dropped although its JWK is well formed.
  Pkey small(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}), PkeyFree{});
  Pkey p384(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"), PkeyFree{});
  json::object enc = Jwk(keys().rsa.get(), "enc");
  enc["use"] = "enc";
  json::object p384jwk = Jwk(keys().ec.get(), "p384");
  // Only the curve's name changes and the coordinates stay those of a P-256 key, so it is the name
  // that gets the key skipped.
  p384jwk["crv"] = "P-384";
  const json::object doc{{"keys", json::array{Jwk(keys().rsa.get(), "r1"), enc, Jwk(small.get(), "small"), p384jwk,
                                              json::object{{"kty", "oct"}, {"k", "c2VjcmV0"}},
                                              Jwk(keys().ec.get(), "e1")}}};
  const auto set = ParseKeySet(json::serialize(doc));
  ASSERT_TRUE(set.has_value());
  std::vector<std::string> kept;
  // Joining kid and alg lets one comparison check which keys were kept, the algorithm derived from
  // their type, and that the document's order is preserved.
  for (const Key& key : *set) kept.push_back(key.kid + " " + key.alg);
  EXPECT_EQ(kept, (std::vector<std::string>{"r1 RS256", "e1 ES256"}));
  // An unusable key is passed over, but a document of the wrong shape fails as a whole: here a
  // list at the top, then a "keys" that is not a list.
  EXPECT_FALSE(ParseKeySet("[]").has_value());
  EXPECT_FALSE(ParseKeySet("{\"keys\":{}}").has_value());
}

}  // namespace
}  // namespace internal::oidc
