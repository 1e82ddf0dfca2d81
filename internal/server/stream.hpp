// Stream: one accepted TCP connection with a single deadline that bounds
// whatever read or write is under way.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace internal::server {

// Stream reads and writes without a strand and without a lock. Its
// single-thread contract: the one coroutine that owns it, the deadline's
// timer and the timer's handler all run on the thread that runs the
// socket's io_context (loop::Loops gives each io_context one thread), and
// that coroutine issues one operation at a time.
//
// The deadline is kept lazily: moving it later is a plain store and no
// timer operation; the timer, when it fires before the current deadline,
// waits again for the rest. When the deadline passes while an operation
// waits, the connection is shut down in both directions and the operation
// ends with boost::beast::error::timeout, and so does every later one; an
// operation begun after the deadline fails so at once.
class Stream {
 public:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

  // Stream takes the socket; it sets it non-blocking.
  explicit Stream(Socket socket);
  // The destructor closes the connection (Close).
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // ExpiresAt sets the deadline of the operations that follow.
  void ExpiresAt(Clock::time_point deadline);
  void ExpiresAfter(Clock::duration d) { ExpiresAt(Clock::now() + d); }

  // ReadSome reads at least one byte into buffer, or fails: eof when the
  // peer closed its side, timeout when the deadline passed, else the
  // socket's error.
  boost::asio::awaitable<boost::system::error_code> ReadSome(boost::asio::mutable_buffer buffer,
                                                              std::size_t* got);

  // Write writes every byte of every buffer, in order, however many there
  // are (up to eight without allocating), first directly and, when the
  // socket is full, as it drains; fails as ReadSome does.
  boost::asio::awaitable<boost::system::error_code> Write(std::span<const boost::asio::const_buffer> buffers);

  // Expired reports whether the deadline has passed (or cut the connection).
  bool Expired();

  // ShutdownSend sends the end of the stream to the peer.
  void ShutdownSend();
  // Close shuts the timer out and closes the socket; idempotent.
  void Close();

  // RemoteText is the peer's address as "a.b.c.d:port" or "[v6]:port".
  std::string RemoteText() const;

  struct Watch;  // the deadline's state, shared with the timer's handler (stream.cpp)
  class Waiting;

 private:
  Socket socket_;
  std::shared_ptr<Watch> watch_;
};

// EndpointText is an address and port as "a.b.c.d:port" or "[v6]:port".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace internal::server
