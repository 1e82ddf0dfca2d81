/*
 * Wraps libsodium's base64 and SHA-256 for the sign-in and adds percent-escaping for query and
 * form values. Both encoders go through Encode and differ only in the variant; no function keeps
 * state.
 */
#include "internal/oidc/codec.hpp"

#include <sodium.h>

#include <array>
#include <vector>

namespace internal::oidc {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

namespace {
std::string Encode(std::string_view bytes, int variant) {
  // ENCODED_LEN counts the terminating NUL, so the buffer is never empty and the return below can
  // read it as a C string.
  std::vector<char> text(sodium_base64_ENCODED_LEN(bytes.size(), variant));
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  return std::string(text.data());
}
}  // namespace

std::string Base64UrlEncode(std::string_view bytes) { return Encode(bytes, kVariant); }
std::string Base64Encode(std::string_view bytes) { return Encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, a foreign character stops the decoding instead of failing it, so
  // end has to be compared with the end of text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, kVariant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string Sha256(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string FormEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Unsigned, because a byte from 0x80 up may be negative as a char and would index kHex out of
    // range. A space (0x20) becomes %20, not +.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace internal::oidc
