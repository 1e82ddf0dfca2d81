/*
 * Feeds data to a zlib deflate stream and appends the compressed bytes to the caller's string;
 * Write and Finish share one loop, which refuses work once the stream has ended, failed or could
 * not be set up.
 */
#include "internal/server/gzip_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace internal::server::compress {

struct GzipStream::State {
  z_stream z{};
  bool ready = false;
  bool done = false;
};

GzipStream::GzipStream(int level) : state_(std::make_unique<State>()) {
  // 15 window bits, plus 16 for the gzip header and trailer.
  state_->ready = deflateInit2(&state_->z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipStream::~GzipStream() {
  // deflateEnd may only follow a successful deflateInit2.
  if (state_->ready) deflateEnd(&state_->z);
}

bool GzipStream::Write(std::string_view data, std::string& out) { return Run(data, Z_NO_FLUSH, out); }

bool GzipStream::Finish(std::string& out) { return Run({}, Z_FINISH, out); }

bool GzipStream::Run(std::string_view data, int flush, std::string& out) {
  State& s = *state_;
  if (!s.ready || s.done) return false;
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.z.avail_in = static_cast<uInt>(data.size());
  const std::size_t start = out.size();
  for (;;) {
    // The floor of 16 KiB spares tiny buffers; if the room still runs out, the loop goes round
    // again.
    const std::size_t room = std::max<std::size_t>(deflateBound(&s.z, s.z.avail_in), 16 * 1024);
    const std::size_t at = out.size();
    out.resize(at + room);
    s.z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    s.z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&s.z, flush);
    out.resize(at + room - s.z.avail_out);
    if (rc == Z_STREAM_END) {
      s.done = true;
      return true;
    }
    // Z_BUF_ERROR only says that no progress was possible, as when a piece is empty, and the
    // stream stays usable.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // Drops this call's partial output, leaving out as the caller passed it.
      out.resize(start);
      s.done = true;
      return false;
    }
    // Z_NO_FLUSH is done once all input is taken and room was left over.
    if (flush == Z_NO_FLUSH && s.z.avail_in == 0 && s.z.avail_out > 0) return true;
  }
}

}  // namespace internal::server::compress
