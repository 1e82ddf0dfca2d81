// The encodings of the sign-in with an OpenID provider: base64url without
// padding (JOSE's, and PKCE's), SHA-256 as bytes, and the form encoding of
// a query or a token request.
//  - Base64UrlDecode accepts the URL-safe alphabet without padding only;
//    nullopt for anything else.
//  - FormEscape escapes every byte but the unreserved ones (RFC 3986), so a
//    value cannot end its parameter or start another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace internal::oidc {

std::string Base64UrlEncode(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);  // the standard alphabet, padded (HTTP Basic)
std::optional<std::string> Base64UrlDecode(std::string_view text);
std::string Sha256(std::string_view bytes);
std::string FormEscape(std::string_view value);

}  // namespace internal::oidc
