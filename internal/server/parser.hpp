// RequestParser: an HTTP/1.x request parser that copies the request line and
// the header fields into storage the connection keeps from one request to
// the next (no limit per field beyond the header block's), and hands the body
// to a buffer the caller gives for each read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "internal/server/request/request.hpp"

namespace internal::server {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Storage holds the text of one request head; its memory is reused by the
  // next parser given the same storage.
  struct Storage {
    std::string text;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // offset, length
    std::vector<request::Header> fields;
  };

  // RequestParser parses into storage, which it empties; storage must
  // outlive the parser and every view it hands out.
  explicit RequestParser(Storage& storage);

  // method and target are valid once the header is done.
  std::string_view method() const { return method_; }
  std::string_view target() const { return target_; }
  // version is 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }
  // fields are the header fields in the order received, values trimmed;
  // valid once the header is done.
  const std::vector<request::Header>& fields() const { return storage_.fields; }
  // Field is the first value of a field (name matched without regard to
  // case), or "".
  std::string_view Field(std::string_view name) const;

  // put is basic_parser::put (which it hides) with one precondition of
  // Beast's kept: once a chunked body's last-chunk line ("0\r\n") has been
  // seen, the parser asserts that its next call holds at least the 5 bytes
  // of the shortest end "0\r\n\r\n", while a peer sending a byte at a time
  // would give it 4. So a chunked body is never fed fewer than 5 bytes:
  // such a call reads nothing and fails with http::error::need_more. It costs
  // no well-formed request anything, as a chunked body not yet done always
  // has at least 5 bytes still to come.
  std::size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec);

  // SetSink makes the next body bytes go to data (at most size of them);
  // once it is full the parser stops with http::error::need_buffer.
  void SetSink(char* data, std::size_t size) {
    sink_ = data;
    sink_size_ = size;
    sink_used_ = 0;
  }
  // sink_used is the number of body bytes put into the sink so far.
  std::size_t sink_used() const { return sink_used_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, boost::beast::error_code&) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code&) override;
  void on_header_impl(boost::beast::error_code&) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  std::string_view Span(std::size_t i) const;

  Storage& storage_;
  std::string_view method_;
  std::string_view target_;
  int version_ = 11;
  char* sink_ = nullptr;
  std::size_t sink_size_ = 0;
  std::size_t sink_used_ = 0;
};

}  // namespace internal::server
