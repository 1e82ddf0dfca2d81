// Fuzz target: the JSON body decoder, fed the way a request body reaches it
// (pieces of varying size, then the end of the body), into the two issue
// records, which between them hold every kind of field.
// Input: one byte of settings (bit 0 picks the record, the rest seeds the
// piece sizes), then the body.
// Checks: the decoder ends (done or error) after Finish, and the outcome
// (result, message, bytes read, record) is the same as for the body fed
// whole.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "internal/issue/json.hpp"
#include "internal/json/decoder.hpp"
#include "tests/fuzz/check.hpp"

namespace {

using internal::json::Decoder;
using internal::json::Progress;

template <class DTO>
struct Outcome {
  Progress progress;
  std::string error;
  std::uint64_t consumed;
  DTO dto;
  bool operator==(const Outcome&) const = default;
};

// Decode feeds body in pieces whose sizes come from seed (0: whole), until
// the decoder is done, then the end: a decoder fed whole (as DecodeBody
// feeds it) and one fed in pieces must agree.
template <class DTO>
Outcome<DTO> Decode(std::string_view body, unsigned seed) {
  DTO dto{};
  Decoder d(Bind(dto));
  Progress p = Progress::kNeedMore;
  std::uint32_t state = seed;
  while (!body.empty() && p == Progress::kNeedMore) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = seed == 0 ? body.size() : 1 + (state >> 16) % 17;
    const std::string_view piece = body.substr(0, size);
    body.remove_prefix(piece.size());
    p = d.Feed(piece);
  }
  if (p == Progress::kNeedMore) p = d.Finish();
  FUZZ_CHECK(p != Progress::kNeedMore);
  FUZZ_CHECK((p == Progress::kError) == !d.error().empty());
  if (p != Progress::kDone) return {p, d.error(), 0, {}};
  return {p, d.error(), d.consumed(), dto};
}

template <class DTO>
void Check(std::string_view body, unsigned seed) {
  const auto whole = Decode<DTO>(body, 0);
  FUZZ_CHECK(whole.consumed <= body.size());
  FUZZ_CHECK(Decode<DTO>(body, seed) == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned seed = (data[0] >> 1) + 1;
  if (data[0] & 1) {
    Check<internal::issue::PositionDTO>(body, seed);
  } else {
    Check<internal::issue::CreateIssueDTO>(body, seed);
  }
  return 0;
}
