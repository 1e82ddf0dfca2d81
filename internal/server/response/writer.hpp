// ResponseWriter collects one reply: status, headers and body. The session
// sends it in one write when the handler returns.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace internal::server::response {

class ResponseWriter {
 public:
  // SetHeader replaces every earlier value of the header (case-insensitive name).
  void SetHeader(std::string_view name, std::string_view value);
  void DelHeader(std::string_view name);
  std::string_view GetHeader(std::string_view name) const;

  // WriteHeader sets the status code (200 when never called).
  void WriteHeader(unsigned code) { status_ = code; }
  // Write sets the owned body.
  void Write(std::string body) {
    body_ = std::move(body);
    static_body_ = {};
  }
  // WriteStatic sets a body that outlives the reply (embedded files).
  void WriteStatic(std::string_view body) {
    body_.clear();
    static_body_ = body;
  }

  unsigned status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::string_view body() const { return static_body_.data() ? static_body_ : std::string_view(body_); }

 private:
  unsigned status_ = 200;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::string_view static_body_;
};

}  // namespace internal::server::response
