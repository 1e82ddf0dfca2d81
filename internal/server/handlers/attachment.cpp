/*
 * Turns HTTP requests about attachments into calls on the attachment service, and what it gives
 * back into replies. A handler parses the {id} first and answers 400 before the service is called;
 * a refusal by the service goes through Refuse. Results are sent as JSON, except a download, which
 * leaves a stream body with the writer. File bytes are pulled in both directions: the service
 * reads an upload through BodySource, and ContentBody gives a download's chunks through Next.
 */
#include "internal/server/handlers/attachment.hpp"

#include <optional>
#include <string>
#include <utility>

#include "internal/attachment/form.hpp"
#include "internal/attachment/json.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/request/param.hpp"
#include "internal/server/response/response.hpp"
#include "internal/text/ascii.hpp"

namespace internal::server::handlers {

namespace {

using boost::asio::awaitable;
namespace files = ::internal::attachment;

// Passes timed_out on beside the message, so response::Error learns of a timeout from the flag and
// not only from the status.
void Refuse(response::ResponseWriter& w, const files::Refusal& r) {
  response::Error(w, error::Error{r.message, r.timed_out}, r.status);
}

// BodySource gives the service the request's streamed body.
class BodySource final : public files::Source {
 public:
  explicit BodySource(request::BodyStream& body) : body_(body) {}
  awaitable<error::Result<bool>> Read(std::string& out, std::size_t most) override {
    co_return co_await body_.Read(out, most);
  }

 private:
  // Only a reference is kept, so the request's stream must outlive this object; UploadAttachment
  // holds both while it awaits Upload.
  request::BodyStream& body_;
};

// ContentBody writes an attachment's bytes as they are read; a failed read
// is logged ("attachment <err>" on the standard log) and cuts the
// connection.
class ContentBody final : public response::StreamBody {
 public:
  // Takes sole ownership of the reader. A null one is allowed and gives a body that ends at the
  // first Next.
  explicit ContentBody(std::unique_ptr<files::ContentReader> content) : content_(std::move(content)) {}
  // Must come before Next for a failed read to cut the connection; without a callback the failure
  // is only logged and the stream ends.
  void Open(std::function<void()> cut) override { cut_ = std::move(cut); }
  awaitable<bool> Next(std::string& out) override {
    if (!content_) co_return false;
    // Three outcomes: true means out holds a chunk, false means the content has ended, and no
    // value means the read failed. The last two fall through to the reset below.
    auto more = co_await content_->Next(out);
    if (more && *more) co_return true;
    if (!more) {
      logging::StdLog({"attachment", more.error().message});
      if (cut_) cut_();
    }
    // Frees the reader at the end or after a failure, and makes a further Next return false
    // instead of reading again.
    content_.reset();
    co_return false;
  }

 private:
  std::unique_ptr<files::ContentReader> content_;
  std::function<void()> cut_;
};

}  // namespace

awaitable<void> ListAttachments::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto list = co_await service->List(r.sight, *id);
  if (!list) co_return Refuse(w, list.error());
  response::WriteJSON(w, std::nullopt, 200, *list);
}

awaitable<void> UploadAttachment::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  const std::string_view given = r.GetHeader("X-File-Name");
  // The name is checked before the service is called, so a bad one is refused without this handler
  // pulling any of the body.
  if (given.empty()) co_return Refuse(w, files::Refusal{400, "name: required"});
  std::optional<std::string> name = text::PercentDecode(given);
  if (!name) co_return Refuse(w, files::Refusal{400, "name: not percent-encoded"});
  BodySource body(*r.stream);
  auto stored = co_await service->Upload(r.principal, r.sight, *id, std::move(*name), std::string(r.GetHeader("Content-Type")),
                                         body);
  if (!stored) co_return Refuse(w, stored.error());
  response::WriteJSON(w, std::nullopt, 201, *stored);
}

awaitable<void> DownloadAttachment::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto opened = co_await service->Open(r.sight, *id);
  if (!opened) co_return Refuse(w, opened.error());
  // Refers into opened, which lives until the handler ends; only its content is reset or moved
  // below, so file stays valid.
  const files::Attachment& file = opened->file;
  const bool image = files::ImageType(file.ContentType).has_value();
  // Both conditions are needed: a type that ImageType does not know stays a download even with
  // inline=1, and so does an image with inline=true.
  const bool shown = image && request::QueryValue(r.raw_query, "inline") == "1";
  w.SetHeader("Content-Type", files::ServedType(file.ContentType));
  w.SetHeader("Content-Disposition", files::Disposition(file.Name, shown));
  w.SetHeader("Content-Length", std::to_string(file.Size));
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Content-Security-Policy", "default-src 'none'; sandbox");
  w.SetHeader("Cache-Control", "no-store");
  // A HEAD reply is a stream without bytes: its head keeps the length.
  if (r.method != "GET") opened->content.reset();
  // The body takes over the reader and is held by a shared pointer, so it can outlive this
  // coroutine.
  w.SetStream(std::make_shared<ContentBody>(std::move(opened->content)));
}

awaitable<void> DeleteAttachment::operator()(request::Request& r, response::ResponseWriter& w) const {
  const auto id = request::Param(r, "id");
  if (!id) co_return response::Error(w, id.error(), 400);
  auto removed = co_await service->Remove(r.sight, *id);
  if (!removed) co_return Refuse(w, removed.error());
  response::WriteJSON(w, std::nullopt, 200, *removed);
}

}  // namespace internal::server::handlers
