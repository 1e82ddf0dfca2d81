// The provider's signing keys: a JSON Web Key Set (RFC 7517) read into
// OpenSSL public keys. Only the keys an ID token may be checked with are
// kept: RSA keys of at least 2048 bits (for RS256) and EC keys on P-256
// (for ES256), whose "use" is absent or "sig"; every other key (an
// encryption key, a symmetric one, another curve) is skipped, not a fault.
// A document that is not a key set at all is a fault.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"

namespace internal::oidc {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;

// Key is one usable key: its id (may be empty), the algorithm it is for
// ("RS256" or "ES256", from its type) and the "alg" it names (may be empty).
struct Key {
  std::string kid;
  std::string alg;
  std::string named_alg;
  Pkey pkey;
};

using KeySet = std::vector<Key>;

error::Result<KeySet> ParseKeySet(std::string_view json);

}  // namespace internal::oidc
