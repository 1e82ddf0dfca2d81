// Where the bytes of attachments live. The default store keeps them in the
// database (repository/attachment/content.cpp: 256 KiB rows of
// attachment_chunks, written in the upload's own transaction), so several
// instances share them with nothing else to set up. Another store (a folder,
// an S3-compatible bucket) implements ContentStore and is given to the
// attachment store instead (repository::attachment::NewRepository).
//
// Contracts:
//  - Writer is called inside the upload's transaction, after the
//    attachment's row is inserted (not yet complete): tx is that
//    transaction's connection, for a store in the database. The pieces come
//    in order; Finish makes them whole. A writer destroyed before Finish,
//    or whose transaction does not commit, must leave nothing readable (a
//    store outside the database removes what it wrote, or a sweep does:
//    every key whose attachment row is gone or still incomplete after a
//    while).
//  - Reader gives the bytes of a complete attachment in order, in pieces of
//    at most kChunk; a failure midway (the attachment deleted meanwhile)
//    ends the read.
//  - Everything runs on the calling coroutine's loop and blocks nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/attachment/attachment.hpp"
#include "internal/database/dedicated.hpp"
#include "internal/error/error.hpp"

namespace internal::attachment {

using error::Result;

// Source gives an upload's bytes as they arrive (the request's body).
class Source {
 public:
  virtual ~Source() = default;
  // Read appends at least most bytes to out unless the source ends; false
  // once it has ended (see request::BodyStream).
  virtual boost::asio::awaitable<Result<bool>> Read(std::string& out, std::size_t most) = 0;
};

class ContentWriter {
 public:
  virtual ~ContentWriter() = default;
  virtual boost::asio::awaitable<Result<void>> Write(std::string_view piece) = 0;
  virtual boost::asio::awaitable<Result<void>> Finish() = 0;
};

class ContentReader {
 public:
  virtual ~ContentReader() = default;
  // Next replaces out with the next piece; false once every byte was given.
  virtual boost::asio::awaitable<Result<bool>> Next(std::string& out) = 0;
};

class ContentStore {
 public:
  virtual ~ContentStore() = default;
  virtual boost::asio::awaitable<Result<std::unique_ptr<ContentWriter>>> Writer(database::Dedicated& tx,
                                                                                std::uint32_t id) = 0;
  virtual boost::asio::awaitable<Result<std::unique_ptr<ContentReader>>> Reader(const Attachment& a) = 0;
};

}  // namespace internal::attachment
