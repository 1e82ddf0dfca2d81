// BodyStream: the body of a request whose route takes it as it arrives
// (Mux::Handle with a StreamedBody) instead of whole from memory. The
// session reads it from the connection on each Read; the handler gets it as
// Request::stream (null for every other route).
#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/error/error.hpp"

namespace internal::server::request {

class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Read appends the body's next bytes to out until it has appended at
  // least most of them (a few KiB more may come along) or the body has
  // ended. true while more may follow, false once the body has ended (out
  // then holds its last bytes, if any). A failure (the body passed its
  // limit, a malformed chunk, a cut connection, a client too slow) is the
  // end of the request: the handler gives up, and the session answers it
  // (413, 400, or nothing) whatever the handler wrote.
  virtual boost::asio::awaitable<error::Result<bool>> Read(std::string& out, std::size_t most) = 0;
};

}  // namespace internal::server::request
