// Handlers of the attachment routes, each an aggregate of the attachment
// service (internal/attachment/service.hpp), which looks up the card of
// every one of them. Failures answer the envelope with the service's
// status: 404 "issue not found" or "attachment not found", 400 for a bad id
// (the id parser's text), a bad file or the database's error, 503 "request
// timed out".
//  - ListAttachments: GET /api/issues/{id}/attachments, 200 with the list.
//  - UploadAttachment: POST /api/issues/{id}/attachments, the file as the
//    raw body (read as it arrives, see session.hpp), its name in the header
//    X-File-Name, percent-encoded UTF-8 (400 "name: required", "name: not
//    percent-encoded"), its type the Content-Type (none:
//    application/octet-stream); 201 with the attachment.
//  - DownloadAttachment: GET /api/attachments/{id}, 200 with the bytes as
//    they are read (a stream body with its Content-Length, one chunk held at
//    a time), Content-Type attachment::ServedType, Content-Disposition
//    attachment (inline with ?inline=1 for the served images only),
//    X-Content-Type-Options nosniff, Content-Security-Policy "default-src
//    'none'; sandbox", Cache-Control no-store. A read that fails midway cuts
//    the connection, so the client sees the file incomplete. HEAD gets the
//    head alone.
//  - DeleteAttachment: DELETE /api/attachments/{id}, 200 with the count.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/attachment/service.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

using AttachmentService = ::internal::attachment::Service;

struct ListAttachments {
  std::shared_ptr<AttachmentService> service;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

struct UploadAttachment {
  std::shared_ptr<AttachmentService> service;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

struct DownloadAttachment {
  std::shared_ptr<AttachmentService> service;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

struct DeleteAttachment {
  std::shared_ptr<AttachmentService> service;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

}  // namespace internal::server::handlers
