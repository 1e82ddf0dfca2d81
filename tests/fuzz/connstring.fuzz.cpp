// Fuzz target: the connection-string reader, against the client library's
// own reading of the same string (PQconninfoParse).
// Input: one byte (bit 0 picks the check), then the text.
// Checks, bit 0 clear: a string that ParseConnString accepts the library
// accepts too, with the same settings; MaskPassword (and so the error)
// hides a password of eight bytes or more, without an "x", that the string
// holds as it is exactly once (so that no other value can equal it), unless
// the message's own words hold it.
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
using tests::support::QuoteConnValue;

// CheckErrorHides: the error for s, which holds password once, may hold the
// password only where its own words do (as "invalid port (" does): the same
// string with the password replaced by x's must fail with a message that
// holds it too.
void CheckErrorHides(const std::string& s, const std::string& password, const std::string& message) {
  if (message.find(password) == std::string::npos) return;
  std::string other = s;
  other.replace(s.find(password), password.size(), std::string(password.size(), 'x'));
  const auto again = internal::database::ParseConnString(other);
  FUZZ_CHECK(!again.has_value() && again.error().message.find(password) != std::string::npos);
}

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
      if (!ours) CheckErrorHides(s, it->second, ours.error().message);
    }
  }
}

void CheckQuote(const std::string& v) {
  const std::string s = "password=" + QuoteConnValue(v);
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
