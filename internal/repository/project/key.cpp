/*
 * Derives a project's short key from its name, one code point at a time.
 */
#include <unicode/uchar.h>

#include "internal/json/utf8.hpp"
#include "internal/repository/project/repository.hpp"

namespace internal::repository::project {

std::string trimString(std::string_view str) {
  constexpr int kKeyLength = 3;
  std::string key;
  std::size_t i = 0;
  // n counts code points, i bytes: "élan" stops at n = 3 with i = 4.
  for (int n = 0; n < kKeyLength && i < str.size(); ++n) {
    const json::Rune r = json::DecodeRune(str, i);
    i += r.size;
    json::AppendUTF8(key, static_cast<char32_t>(u_toupper(static_cast<UChar32>(r.code))));
  }
  return key;
}

}  // namespace internal::repository::project
