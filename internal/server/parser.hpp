// RequestParser: an HTTP/1.x request parser that copies the request line and
// the header fields into storage the connection keeps from one request to
// the next (no limit per field beyond the header block's), and appends the
// body to a string the caller gives.
//
// Put contract: after need_more, put is called again only with more bytes
// than before, and, for a chunked body, with at least kMinChunkedPut bytes
// (the shortest end of a chunked body, "0\r\n\r\n"): the last-chunk step of
// basic_parser assumes as much when it resumes (fed "0\r\n" and then one
// more byte, it fails an assertion). PutBody keeps it.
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

  static constexpr std::size_t kMinChunkedPut = 5;

  // Framed reports whether the head frames its body the one way that cannot
  // be read two ways: either no Transfer-Encoding at all, or Transfer-Encoding
  // fields (even an empty one) whose items, taken together, are exactly one
  // "chunked", and then no Content-Length. Any other coding ("gzip", "identity", "chunked, chunked",
  // "gzip, chunked") has no meaning here. Valid once the header is done.
  bool Framed() const;

  // PutBody puts body bytes (data: all that is buffered and not yet taken)
  // into a parser whose header is done, and returns how many it took. ec is
  // put's error but for need_more, which is no error here: *want is then the
  // number of buffered bytes the next call needs (1 after progress). A call
  // with fewer than *want bytes takes nothing.
  std::size_t PutBody(boost::asio::const_buffer data, std::size_t* want, boost::beast::error_code& ec);

  // SetSink makes the body bytes go to the end of out (the body limit of
  // basic_parser bounds how much).
  void SetSink(std::string* out) { sink_ = out; }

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
  std::string* sink_ = nullptr;
};

}  // namespace internal::server
