// The attachment service: what the attachment routes do, each through one
// function. Every one of them first looks up the card the request is about
// (Card): the card of the path, or the card of the attachment, so that one
// check (visibility::Sight, access per project) decides for every route
// whether the caller may see it; a card the caller may not see answers as a
// missing one (404 "issue not found", or "attachment not found" on the
// routes of an attachment), and uploading to or deleting from a card the
// caller sees but may not edit answers 403 "forbidden".
//  - List: the card's attachments.
//  - Upload: checks the name and the type (400), then stores the file with
//    the bytes of body (see repository::attachment::Store); the uploader is
//    the principal's account (none on an open board).
//  - Open: the attachment and a reader of its bytes.
//  - Remove: deletes it (who may is the route's Access: editors and admins,
//    the uploader among them while an editor).
// A failure is a Refusal: 404 for a missing card or attachment, 400 for a
// bad file or the database's error, the database's timeout marked.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/account/account.hpp"
#include "internal/attachment/attachment.hpp"
#include "internal/attachment/content.hpp"
#include "internal/database/client.hpp"
#include "internal/repository/attachment/repository.hpp"
#include "internal/visibility/rules.hpp"

namespace internal::attachment {

struct Refusal {
  unsigned status = 400;
  std::string message;
  bool timed_out = false;
};

template <class T>
using Outcome = std::expected<T, Refusal>;

// Download is an attachment and its bytes.
struct Download {
  Attachment file;
  std::unique_ptr<ContentReader> content;
};

class Service {
 public:
  using Who = std::optional<account::Principal>;

  Service(database::Context ctx, std::shared_ptr<repository::attachment::Repository> store)
      : ctx_(ctx), store_(std::move(store)) {}

  using Sight = visibility::Sight;

  boost::asio::awaitable<Outcome<std::vector<Attachment>>> List(Sight sight, std::uint64_t issue);
  boost::asio::awaitable<Outcome<Attachment>> Upload(Who who, Sight sight, std::uint64_t issue, std::string name,
                                                     std::string type, Source& body);
  boost::asio::awaitable<Outcome<Download>> Open(Sight sight, std::uint64_t id);
  boost::asio::awaitable<Outcome<std::uint64_t>> Remove(Sight sight, std::uint64_t id);

 private:
  // Card lets the request go on when the card exists and the sight sees it
  // (and, for edit, may edit it).
  boost::asio::awaitable<Outcome<void>> Card(const Sight& sight, std::uint64_t issue, bool edit);
  // Find gives an attachment whose card the sight sees (and may edit).
  boost::asio::awaitable<Outcome<Attachment>> Find(const Sight& sight, std::uint64_t id, bool edit);

  database::Context ctx_;
  std::shared_ptr<repository::attachment::Repository> store_;
};

}  // namespace internal::attachment
