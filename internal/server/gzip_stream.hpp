// GzipStream: the gzip format made piece by piece (zlib), for a reply that
// is written while it is made and cannot be held whole (libdeflate, which
// the whole answers use, compresses only whole buffers).
//
// Contract: Write takes the next piece of the data and appends to out what
// the compressor gives for it so far, which may be nothing (it holds up to
// some tens of KiB between calls); Finish appends the rest and the gzip
// trailer, after which the stream takes nothing more. The concatenated
// output of every call is one gzip member of the whole data. Memory held:
// the compressor's own, about 256 KiB at kStreamLevel.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace internal::server::compress {

// kStreamLevel is zlib's level for streamed answers: the cheap end, as for
// kLevel, since the work runs on the loop thread that serves the request.
inline constexpr int kStreamLevel = 4;

class GzipStream {
 public:
  explicit GzipStream(int level = kStreamLevel);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // False when the compressor could not be made or failed; nothing is
  // appended then.
  bool Write(std::string_view data, std::string& out);
  bool Finish(std::string& out);

 private:
  bool Run(std::string_view data, int flush, std::string& out);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace internal::server::compress
