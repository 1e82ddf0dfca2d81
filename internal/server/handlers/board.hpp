// Handlers of the whole board: its export as one document and the import
// of such a document (internal/board/board.hpp), each an aggregate of the
// background context and the board store.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/repository/board/repository.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

using BoardRepository = ::internal::repository::board::Repository;

// Export answers GET with the document of the whole board, read in one
// snapshot and written as it is read (a stream body with
// "Transfer-Encoding: chunked", which the session frames and compresses,
// see session.hpp; one batch of rows held at a time): 200, Content-Type
// application/json, Content-Disposition attachment;
// filename="board-YYYY-MM-DD.json" (the server's local date), Cache-Control
// no-store. 400 with the store's error when the read cannot begin; a read
// that fails later cuts the connection before the last chunk, so the client
// sees the document incomplete. HEAD gets the head alone. The projects the
// request does not see are left out, and their cards with them.
// ?include=details answers the document of version 2, with a card's details
// (their rows of hidden projects left out too); any other value is ignored.
struct Export {
  database::Context ctx;
  std::shared_ptr<BoardRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

// Import reads a document of either version from the body and answers with the report
// (board::ImportReport). With ?dry_run=1 nothing is written: 200 with the
// report, its problems included. Otherwise a document with a problem
// answers 400 with the first problem ("PATH: WHAT", or WHAT for the
// document as a whole) as the message and the report as data, nothing
// stored; a sound one is stored all or nothing (see the store) and answers
// 200 with the report, or 400 with the database's error.
struct Import {
  database::Context ctx;
  std::shared_ptr<BoardRepository> repository;
  boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const;
};

}  // namespace internal::server::handlers
