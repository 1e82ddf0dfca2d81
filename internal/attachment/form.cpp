/*
 * Checks what an uploader says of a file and builds the type and disposition it is served with.
 * The two checks stop at the first fault, while ServedType and Disposition accept any text and
 * replace or encode what does not fit, so they do not rely on the checks having run.
 */
#include "internal/attachment/form.hpp"

#include <array>

#include <fmt/format.h>

#include "internal/json/utf8.hpp"
#include "internal/text/ascii.hpp"

namespace internal::attachment {

namespace {

constexpr std::size_t kMaxText = 255;

constexpr std::array<std::string_view, 4> kImages = {"image/png", "image/jpeg", "image/gif", "image/webp"};

// AttrChar: RFC 8187's attr-char, what filename* keeps as it is.
bool AttrChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

error::Result<void> CheckName(std::string_view name) {
  if (name.empty()) return error::Fail("name: required");
  if (name.size() > kMaxText) return error::Fail("name: at most 255 bytes");
  for (std::size_t i = 0; i < name.size();) {
    const json::Rune r = json::DecodeRune(name, i);
    if (!r.valid) return error::Fail("name: not UTF-8");
    if (r.code == 0) return error::Fail("name: holds a NUL");
    i += r.size;
  }
  return {};
}

error::Result<void> CheckType(std::string_view type) {
  if (type.size() > kMaxText) return error::Fail("content type: at most 255 bytes");
  for (const char c : type) {
    // Bytes from 0x80 up fail either way: they are negative where char is signed and above 0x7e
    // where it is not. An empty type passes.
    if (c < 0x20 || c > 0x7e) return error::Fail("content type: printable ASCII only");
  }
  return {};
}

// Gives the entry of kImages, not a view into the argument, so the result outlives content_type.
// "Image/PNG; q=1" is cut at the semicolon and yields "image/png".
std::optional<std::string_view> ImageType(std::string_view content_type) {
  const std::string_view bare = text::TrimBlanks(content_type.substr(0, content_type.find(';')));
  for (const std::string_view image : kImages) {
    if (text::EqualFold(bare, image)) return image;
  }
  return std::nullopt;
}

std::string_view ServedType(std::string_view content_type) {
  return ImageType(content_type).value_or(kDefaultType);
}

// Builds both forms byte by byte. The name a"é.png gives filename="a___.png", as é is two bytes,
// and filename*=UTF-8''a%22%C3%A9.png. The caller decides inline_image; the type is not checked
// here.
std::string Disposition(std::string_view name, bool inline_image) {
  std::string plain, encoded;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    plain.push_back(c < 0x20 || c > 0x7e || c == '"' || c == '\\' ? '_' : ch);
    if (AttrChar(c)) {
      encoded.push_back(ch);
    } else {
      fmt::format_to(std::back_inserter(encoded), "%{:02X}", c);
    }
  }
  return fmt::format("{}; filename=\"{}\"; filename*=UTF-8''{}", inline_image ? "inline" : "attachment", plain,
                     encoded);
}

}  // namespace internal::attachment
