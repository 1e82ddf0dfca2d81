/*
 * Decodes gzip, Brotli and chunked data held wholly in memory. The three functions are independent
 * and keep no state between calls. Each one treats bytes left over after the end of the stream as
 * a failure, so a body with something appended does not pass. The two decompressors release their
 * decoder before they judge the result, so success and failure share one clean-up.
 */
#include "tests/support/coding.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>
#include <libdeflate.h>

namespace tests::support {

std::optional<std::string> Gunzip(std::string_view data) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return std::nullopt;
  // The first guess is four times the input but at least 1024 bytes: 100 bytes in give 1024, 1000
  // give 4000.
  std::string out(std::max<std::size_t>(data.size() * 4, 1024), '\0');
  for (;;) {
    std::size_t in_used = 0;
    std::size_t out_used = 0;
    const auto r = libdeflate_gzip_decompress_ex(d, data.data(), data.size(), out.data(), out.size(), &in_used,
                                                 &out_used);
    // libdeflate cannot resume a partial run, so each retry decodes from the start into a buffer
    // twice as large.
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
      out.resize(out.size() * 2);
      continue;
    }
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || in_used != data.size()) return std::nullopt;
    out.resize(out_used);
    return out;
  }
}

std::optional<std::string> Unbrotli(std::string_view data) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) return std::nullopt;
  std::string out;
  std::size_t avail_in = data.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Only a full output buffer continues the loop. Truncated input ends it with a request for more
  // input, which counts as failure below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[64 * 1024];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> Unchunk(std::string_view data) {
  std::string out;
  for (;;) {
    const std::size_t eol = data.find("\r\n");
    if (eol == std::string_view::npos || eol == 0) return std::nullopt;
    std::size_t size = 0;
    for (const char c : data.substr(0, eol)) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      // The limit is tested before each multiplication, so size cannot wrap. The size line "1a"
      // gives 1 * 16 + 10 = 26.
      if (d < 0 || size > (std::size_t{1} << 40)) return std::nullopt;
      size = size * 16 + static_cast<std::size_t>(d);
    }
    data.remove_prefix(eol + 2);
    if (data.size() < size + 2 || data.substr(size, 2) != "\r\n") return std::nullopt;
    // After the zero chunk's size line exactly one CRLF may remain, as in "0\r\n\r\n".
    if (size == 0) return data.size() == 2 ? std::optional(out) : std::nullopt;
    out.append(data.substr(0, size));
    data.remove_prefix(size + 2);
  }
}

}  // namespace tests::support
