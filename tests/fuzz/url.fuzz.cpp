// Fuzz target: the text helpers for request targets and paths.
// Input: any bytes, taken as a path, a target and a text at once.
// Checks: cleaning is idempotent and agrees with IsCleanRequestPath;
// PercentDecodeTo agrees with PercentDecode; EscapePath decodes back to its
// input; a split target has a path starting with "/" (or is "*");
// HtmlEscape leaves no markup characters; EqualFold ignores ASCII case.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/server/url.hpp"
#include "internal/text/ascii.hpp"
#include "tests/fuzz/check.hpp"

using namespace internal::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string clean = CleanPath(in);
  FUZZ_CHECK(!clean.empty());
  FUZZ_CHECK(CleanPath(clean) == clean);

  const std::string request_path = CleanRequestPath(in);
  FUZZ_CHECK(!request_path.empty() && request_path.front() == '/');
  FUZZ_CHECK(CleanRequestPath(request_path) == request_path);
  FUZZ_CHECK(IsCleanRequestPath(request_path));
  FUZZ_CHECK(IsCleanRequestPath(in) == (request_path == in));

  const auto decoded = PercentDecode(in);
  std::string into = "kept memory";
  FUZZ_CHECK(PercentDecodeTo(in, into) == decoded.has_value());
  if (decoded) FUZZ_CHECK(into == *decoded);
  const auto round = PercentDecode(EscapePath(in));
  FUZZ_CHECK(round && *round == in);

  if (const auto t = SplitTarget(in)) {
    FUZZ_CHECK(t->path == "*" || (!t->path.empty() && t->path.front() == '/'));
  }

  const std::string html = HtmlEscape(in);
  FUZZ_CHECK(html.find_first_of("<>\"'") == std::string::npos);
  for (unsigned char c : HexEscapeNonAscii(in)) FUZZ_CHECK(c < 0x80);
  (void)BasePath(in);

  std::string upper(in);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FUZZ_CHECK(internal::text::EqualFold(in, upper));
  return 0;
}
