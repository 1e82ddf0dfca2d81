// The secrets that prove who is asking (session ids, personal tokens, the
// one-time links of invitations and resets): made from the system's random
// source, shown once, and kept only as a digest.
//  - NewSecret is 32 random bytes (256 bits, libsodium's randombytes) in
//    URL-safe base64 without padding (43 characters), after the prefix.
//  - Digest is the SHA-256 of a text in lower-case hex (64 characters): the
//    form stored in the database and the key of the credential cache.
//  - SameDigest compares two digests in time that does not depend on where
//    they differ.
// None of them ever writes a secret anywhere.
#pragma once

#include <string>
#include <string_view>

namespace internal::auth {

// kTokenPrefix starts every personal API token, so that one is told at a
// glance from the shared server token and from a session id.
inline constexpr std::string_view kTokenPrefix = "ibt_";

std::string NewSecret(std::string_view prefix = {});

std::string Digest(std::string_view text);

bool SameDigest(std::string_view a, std::string_view b);

}  // namespace internal::auth
