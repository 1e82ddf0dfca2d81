// The bytes of a reply head: status line and header lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/server/response/writer.hpp"

namespace internal::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// ReasonPhrase is the standard reason text of a status code, or
// "status code N" for a code without one.
std::string ReasonPhrase(unsigned code);

// BodyAllowed is false for the status codes whose replies carry no body
// (1xx, 204, 304).
bool BodyAllowed(unsigned code);

// RenderHead renders " CODE REASON\r\n", the headers in their order and,
// when the status allows a body, "Content-Length: N\r\n", without the
// protocol version in front and without the blank line. Header values have
// CR and LF replaced by blanks; the Content-Length, Connection and
// Transfer-Encoding headers of the list are left out (the session decides
// them).
std::string RenderHead(unsigned code, const HeaderList& headers, std::size_t content_length);
// AppendHead is RenderHead appending to out.
void AppendHead(std::string& out, unsigned code, const HeaderList& headers, std::size_t content_length);

// Prepare renders a complete reply for ResponseWriter::WritePrepared.
response::Prepared Prepare(unsigned code, const HeaderList& headers, std::string_view body);

// AppendDate appends "Date: <IMF-fixdate of now>\r\n"; the text is made at
// most once per second per thread.
void AppendDate(std::string& out);

}  // namespace internal::server
