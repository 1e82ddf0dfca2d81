/*
 * Collects the request line and header fields as offset and length pairs over one growing string,
 * and turns the pairs into views when the head ends. The base parser drives this through the
 * callbacks during put: the request line fills spans 0 and 1, and each field adds a name and a
 * value after them. Field and Framed read the finished views; PutBody then feeds the body, whose
 * bytes go to the sink.
 */
#include "internal/server/parser.hpp"

#include <algorithm>

#include <boost/beast/http/error.hpp>

#include "internal/text/ascii.hpp"

namespace internal::server {

namespace beast = boost::beast;

namespace {

// The offset is taken before the text is added. Offsets stay right when the string reallocates,
// which pointers would not.
void Append(RequestParser::Storage& s, beast::string_view text) {
  s.spans.emplace_back(static_cast<std::uint32_t>(s.text.size()), static_cast<std::uint32_t>(text.size()));
  s.text.append(text.data(), text.size());
}

}  // namespace

RequestParser::RequestParser(Storage& storage) : storage_(storage) {
  storage_.text.clear();
  storage_.spans.clear();
  storage_.fields.clear();
}

std::string_view RequestParser::Span(std::size_t i) const {
  const auto [offset, length] = storage_.spans[i];
  return std::string_view(storage_.text).substr(offset, length);
}

std::string_view RequestParser::Field(std::string_view name) const {
  for (const auto& f : storage_.fields) {
    if (text::EqualFold(f.name, name)) return f.value;
  }
  return {};
}

std::size_t RequestParser::PutBody(boost::asio::const_buffer data, std::size_t* want, beast::error_code& ec) {
  ec = {};
  if (is_done() || data.size() < *want) return 0;
  const std::size_t n = put(data, ec);
  // Both cases mean the parser is short of bytes. With 10 buffered and 4 taken, 6 are left and the
  // next call needs 7, as the same 6 would get no further. For a chunked body with 2 left, the 3
  // is raised to 5.
  if (ec == beast::http::error::need_more || (!ec && n == 0 && !is_done())) {
    ec = {};
    *want = data.size() - n + 1;
    if (chunked()) *want = std::max(*want, kMinChunkedPut);
  } else {
    *want = 1;
  }
  return n;
}

bool RequestParser::Framed() const {
  std::size_t codings = 0;
  bool only_chunked = true;
  bool length = false;
  bool coded = false;
  for (const auto& f : storage_.fields) {
    if (text::EqualFold(f.name, "Content-Length")) length = true;
    if (!text::EqualFold(f.name, "Transfer-Encoding")) continue;
    coded = true;
    text::AnyItem(f.value, [&](std::string_view item) {
      item = text::TrimBlanks(item);
      if (item.empty()) return false;  // an empty list element
      ++codings;
      only_chunked = only_chunked && text::EqualFold(item, "chunked");
      return false;
    });
  }
  if (!coded) return true;
  return codings == 1 && only_chunked && !length;
}

void RequestParser::on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target,
                                    int version, beast::error_code&) {
  Append(storage_, method);
  Append(storage_, target);
  version_ = version;
}

void RequestParser::on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                                  beast::error_code&) {
  Append(storage_, name);
  Append(storage_, value);
}

// on_header_impl runs once the head has ended: only now are the views made,
// as the text does not move any more.
void RequestParser::on_header_impl(beast::error_code&) {
  method_ = Span(0);
  target_ = Span(1);
  // Field k, counted from 0, has its name at span 2 + 2k and its value right after it.
  for (std::size_t i = 2; i + 1 < storage_.spans.size(); i += 2) {
    storage_.fields.push_back({Span(i), Span(i + 1)});
  }
}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
  // Without a sink the bytes are dropped but still reported as taken, so parsing goes on.
  if (sink_ != nullptr) sink_->append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace internal::server
