// The attachment store: the rows of attachments and, through a
// ContentStore (internal/attachment/content.hpp; the database's own by
// default), their bytes. Reads and deletes go through the shared database
// client; an upload runs in one transaction of its own on a dedicated
// connection (database::Dedicated) opened on the calling coroutine's loop,
// so that a failed or cut upload leaves nothing. Only complete attachments
// are ever read, listed or deleted. Failures are the database's errors
// unchanged, but for the ones named below.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/attachment/attachment.hpp"
#include "internal/attachment/content.hpp"
#include "internal/database/client.hpp"
#include "internal/database/connstring.hpp"
#include "internal/error/error.hpp"

namespace internal::repository::attachment {

using database::Context;
using error::Result;
using Attachment = ::internal::attachment::Attachment;
using NewAttachment = ::internal::attachment::NewAttachment;

inline constexpr std::string_view kNoIssue = "issue not found";
inline constexpr std::string_view kNoAttachment = "attachment not found";

class Repository {
 public:
  virtual ~Repository() = default;

  // CardProject gives the project of the card issue; kNoIssue when there is
  // no such card.
  virtual boost::asio::awaitable<Result<std::uint32_t>> CardProject(Context ctx, std::uint32_t issue) = 0;
  // List gives the card's attachments by id ([] when none).
  virtual boost::asio::awaitable<Result<std::vector<Attachment>>> List(Context ctx, std::uint32_t issue) = 0;
  // Find gives one attachment; kNoAttachment when there is none.
  virtual boost::asio::awaitable<Result<Attachment>> Find(Context ctx, std::uint32_t id) = 0;
  // Remove deletes one attachment with its content and gives the count;
  // kNoAttachment when there is none.
  virtual boost::asio::awaitable<Result<std::uint64_t>> Remove(Context ctx, std::uint32_t id) = 0;
  // Store stores a new attachment with the bytes of body, read as they come
  // and written in kChunk pieces (at most about two of them held at once),
  // all in one transaction whose statements each have the statement
  // timeout; kNoIssue when the card does not exist (or went meanwhile). A
  // failed read of body rolls everything back.
  virtual boost::asio::awaitable<Result<Attachment>> Store(Context ctx, NewAttachment file,
                                                           ::internal::attachment::Source& body) = 0;
  // Content reads the bytes of an attachment that Find gave.
  virtual boost::asio::awaitable<Result<std::unique_ptr<::internal::attachment::ContentReader>>> Content(
      const Attachment& a) = 0;
};

// NewRepository returns the store over client, with uploads on connections
// made with params, each statement of an upload bounded by
// statement_timeout (none when zero), and the content in content (null:
// the database's, NewDatabaseContent).
std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client, database::ConnParams params,
                                          std::chrono::milliseconds statement_timeout,
                                          std::shared_ptr<::internal::attachment::ContentStore> content = nullptr);

// NewDatabaseContent keeps the content in attachment_chunks: written on the
// upload's transaction, read a chunk per statement through client.
std::shared_ptr<::internal::attachment::ContentStore> NewDatabaseContent(std::shared_ptr<database::Client> client);

}  // namespace internal::repository::attachment
