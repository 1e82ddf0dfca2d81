// Validation of an ID token (OpenID Connect Core 3.1.3.7), a JWS in compact
// form, against the provider's keys and what the sign-in expects:
//  - the header's alg is RS256 or ES256 (none, HS* and every other one are
//    refused), and the key it is checked with is of that algorithm (and
//    names it, when the key names one);
//  - the key is the one of the header's kid, or, without a kid, any key of
//    the algorithm; a kid the set does not hold is kUnknownKey, so that the
//    caller may read the set again;
//  - the signature (ES256: JOSE's 64 bytes r||s);
//  - iss equals the issuer; aud is the client id or a list holding it, and
//    with more than one audience azp must be the client id (azp, when given,
//    always must);
//  - exp is after now and iat not after now, each with kLeeway; nbf, when
//    given, not after now plus kLeeway;
//  - the nonce's digest (auth::Digest) is the expected one, compared in
//    constant time (the sign-in under way keeps only the digest).
// The answer is the claims (the payload's members) or the first fault.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "internal/oidc/jwk.hpp"

namespace internal::oidc {

inline constexpr std::chrono::seconds kLeeway{60};

struct Expect {
  std::string issuer;
  std::string client_id;
  std::string nonce_hash;
  std::int64_t now = 0;  // seconds since 1970
};

enum class Fault { kMalformed, kAlgorithm, kUnknownKey, kSignature, kIssuer, kAudience, kExpired, kIssuedAt, kNonce };

// FaultName is a short name of the fault for the log ("signature", ...).
std::string_view FaultName(Fault f);

std::expected<boost::json::object, Fault> Validate(std::string_view token, const KeySet& keys, const Expect& expect);

}  // namespace internal::oidc
