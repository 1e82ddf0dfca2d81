#include "internal/auth/secret.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace internal::auth {

namespace {

// Ready makes sure libsodium is set up (once, from any thread); it aborts
// when the library cannot be, since no secret could be made.
void Ready() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

}  // namespace

std::string NewSecret(std::string_view prefix) {
  Ready();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::array<char, sodium_base64_ENCODED_LEN(32, kVariant)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  sodium_memzero(bytes.data(), bytes.size());
  std::string out(prefix);
  out.append(text.data());
  return out;
}

std::string Digest(std::string_view text) {
  Ready();
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), d.data(), d.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

bool SameDigest(std::string_view a, std::string_view b) {
  Ready();
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace internal::auth
