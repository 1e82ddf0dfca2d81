// Fuzz target: the configuration reader, on the text of a configuration
// file. Load only adds reading the file and the environment to Parse.
// Checks: Parse returns (a record or an error, never an exception; a hang
// is libFuzzer's timeout and the replay test's), and an error always has a
// message, so that MustLoad can end the process with "panic: "; so does
// ResolveOidc on what Parse read of auth.oidc.
#include <cstdint>
#include <string_view>

#include "internal/config/config.hpp"
#include "tests/fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = internal::config::Parse(text);
  if (!got) {
    FUZZ_CHECK(!got.error().message.empty());
    return 0;
  }
  internal::config::Oidc oidc = got->Oidc;
  oidc.CaFile.clear();  // no file is opened
  if (const auto r = internal::config::ResolveOidc(oidc); !r) FUZZ_CHECK(!r.error().message.empty());
  return 0;
}
