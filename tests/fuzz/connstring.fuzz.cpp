// Fuzz target: the connection-string reader, against the client library's
// own reading of the same string (PQconninfoParse).
// Input: one byte (bit 0 picks the check), then the text.
// Checks, bit 0 clear: a string that ParseConnString accepts the library
// accepts too, with the same settings; MaskPassword (and so the error)
// hides a password of eight bytes or more, without an "x", that the string
// holds as it is exactly once (so that no other value can equal it).
// Bit 0 set: the text quoted by QuoteConnValue reads back as itself, in
// ParseConnString and in the library.
#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/database/connstring.hpp"
#include "tests/fuzz/check.hpp"
#include "tests/support/conninfo.hpp"

namespace {

using Map = std::map<std::string, std::string>;

using tests::support::LibraryReading;

void CheckParse(const std::string& s) {
  const auto ours = internal::database::ParseConnString(s);
  const auto library = LibraryReading(s);
  if (ours) {
    FUZZ_CHECK(library.has_value());
    FUZZ_CHECK(Map(ours->begin(), ours->end()) == *library);
  }
  if (library) {
    const auto it = library->find("password");
    // (A password holding "x" could be found in the mask "xxxxx" itself.)
    if (it != library->end() && it->second.size() >= 8 && s.find(it->second) != std::string::npos &&
        s.find(it->second) == s.rfind(it->second) &&
        it->second.find('x') == std::string::npos) {
      FUZZ_CHECK(internal::database::MaskPassword(s).find(it->second) == std::string::npos);
      if (!ours) FUZZ_CHECK(ours.error().message.find(it->second) == std::string::npos);
    }
  }
}

void CheckQuote(const std::string& v) {
  const std::string s = "password=" + internal::database::QuoteConnValue(v);
  const auto ours = internal::database::ParseConnString(s);
  FUZZ_CHECK(ours.has_value());
  FUZZ_CHECK(internal::database::Lookup(*ours, "password") == v);
  const auto library = LibraryReading(s);
  FUZZ_CHECK(library.has_value() && library->at("password") == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (text.find('\0') != std::string::npos) return 0;  // no C string holds it
  if (data[0] & 1) {
    CheckQuote(text);
  } else {
    CheckParse(text);
  }
  return 0;
}
