// ResponseWriter collects one reply: status, headers and body. The session
// sends it in one write when the handler returns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace internal::server::response {

// StreamBody is the body of a reply that goes on after its head (an event
// stream): the session writes the head without a length, with
// "Connection: close", then hands the body the means to cut the connection
// and writes whatever Next gives, as it comes, until Next returns false or
// the peer closes. All on the connection's own thread.
class StreamBody {
 public:
  virtual ~StreamBody() = default;
  virtual void Open(std::function<void()> cut) = 0;
  virtual boost::asio::awaitable<bool> Next(std::string& out) = 0;
};

// Prepared is a complete reply rendered ahead of time: the status line after
// the protocol version and every header line but the ones the session adds
// per request (Date, Connection), plus a body that outlives the reply.
struct Prepared {
  unsigned status = 200;
  std::string head;       // " 200 OK\r\nName: value\r\n..." (no blank line)
  std::string_view body;  // sent unless the request is HEAD
};

class ResponseWriter {
 public:
  // SetHeader replaces every earlier value of the header (case-insensitive
  // name); the name is stored in canonical form ("content-type" becomes
  // "Content-Type").
  void SetHeader(std::string_view name, std::string_view value);
  // DelHeader removes every value of the header.
  void DelHeader(std::string_view name);
  // GetHeader returns the first value of the header, or "" when unset.
  std::string_view GetHeader(std::string_view name) const;

  // WriteHeader sets the status code (200 when never called).
  void WriteHeader(unsigned code) { status_ = code; }
  // Write sets the owned body.
  void Write(std::string body) {
    body_ = std::move(body);
    static_body_ = {};
    prepared_ = nullptr;
  }
  // WriteStatic sets a body that outlives the reply (embedded files).
  void WriteStatic(std::string_view body) {
    body_.clear();
    static_body_ = body;
    prepared_ = nullptr;
  }
  // WritePrepared makes the reply the prepared one, which must outlive the
  // reply; status, headers and body set before or after are not sent (a
  // later Write or WriteStatic cancels it).
  void WritePrepared(const Prepared* reply) { prepared_ = reply; }

  unsigned status() const { return prepared_ ? prepared_->status : status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::string_view body() const {
    if (prepared_) return prepared_->body;
    return static_body_.data() ? static_body_ : std::string_view(body_);
  }
  // prepared is the reply given to WritePrepared, or null.
  const Prepared* prepared() const { return prepared_; }
  // SetStream makes a 200 reply to GET a stream of body's output.
  void SetStream(std::shared_ptr<StreamBody> body) { stream_ = std::move(body); }
  const std::shared_ptr<StreamBody>& stream() const { return stream_; }

 private:
  unsigned status_ = 200;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::string_view static_body_;
  const Prepared* prepared_ = nullptr;
  std::shared_ptr<StreamBody> stream_;
};

// CanonicalHeaderKey writes a header name with an upper-case letter at the
// start and after each '-', lower-case elsewhere; a name holding a byte that
// is not a token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace internal::server::response
