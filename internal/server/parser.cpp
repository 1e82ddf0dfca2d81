#include "internal/server/parser.hpp"

#include <cstring>

#include <boost/beast/http/error.hpp>

#include "internal/server/url.hpp"

namespace internal::server {

namespace beast = boost::beast;

std::string_view RequestParser::Field(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

void RequestParser::on_request_impl(beast::http::verb, beast::string_view method, beast::string_view target,
                                    int version, beast::error_code&) {
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = version;
}

void RequestParser::on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                                  beast::error_code&) {
  fields_.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
  const std::size_t n = std::min(body.size(), sink_size_ - sink_used_);
  if (n > 0) std::memcpy(sink_ + sink_used_, body.data(), n);
  sink_used_ += n;
  if (n < body.size()) ec = beast::http::error::need_buffer;
  return n;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace internal::server
