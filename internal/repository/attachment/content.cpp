// The database's ContentStore: attachment_chunks, one row of at most kChunk
// bytes per piece, numbered from 0.
#include <string>
#include <utility>

#include "internal/repository/attachment/repository.hpp"
#include "internal/text/ascii.hpp"

namespace internal::repository::attachment {

namespace {

using boost::asio::awaitable;
using ::internal::attachment::ContentReader;
using ::internal::attachment::ContentStore;
using ::internal::attachment::ContentWriter;

constexpr std::string_view kInsertChunk =
    "insert into attachment_chunks (attachment_id, seq, data) values ($1, $2, $3)";

// Writes on the caller's tx, which it holds by reference, so tx must outlive the writer.
class ChunkWriter final : public ContentWriter {
 public:
  ChunkWriter(database::Dedicated& tx, std::uint32_t id) : tx_(tx), id_(id) {}

  // Each piece becomes one row as it is given; nothing here splits or joins pieces, so their size
  // is up to the caller. The number advances only after a successful insert, which keeps the
  // sequence without gaps.
  awaitable<Result<void>> Write(std::string_view piece) override {
    database::Args args{id_, seq_, database::Bytes{piece}};
    auto done = co_await tx_.Exec(kInsertChunk, std::move(args));
    if (!done) co_return std::unexpected(done.error());
    ++seq_;
    co_return Result<void>{};
  }
  // Nothing is buffered, so there is nothing left to send.
  awaitable<Result<void>> Finish() override { co_return Result<void>{}; }

 private:
  database::Dedicated& tx_;
  std::uint32_t id_;
  std::uint32_t seq_ = 0;
};

// The chunk as hex text, which reads the same whatever bytea_output says.
constexpr std::string_view kChunkOf =
    "select encode(data, 'hex') from attachment_chunks where attachment_id = $1 and seq = $2";

// DecodeHex replaces out with the bytes of hex; false when it is not hex.
bool DecodeHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.resize(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = text::HexValue(hex[2 * i]), lo = text::HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte: "4a" gives 4 * 16 + 10 = 74. After a false return out may hold
    // some decoded bytes and must not be used.
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return true;
}

class ChunkReader final : public ContentReader {
 public:
  ChunkReader(std::shared_ptr<database::Client> db, std::uint32_t id, std::uint64_t size)
      : db_(std::move(db)), id_(id), size_(size) {}

  // Gives one chunk per call. The recorded size decides the end, not a missing row: with size 100
  // and chunks of 64 and 36, the third call returns false without a query.
  awaitable<Result<bool>> Next(std::string& out) override {
    out.clear();
    if (given_ >= size_) co_return false;
    database::Args args{id_, seq_};
    database::Row row = co_await db_->QueryRow(database::Background(), kChunkOf, std::move(args));
    std::string_view hex;
    // A chunk missing before the size is reached fails here, so a truncated attachment is not
    // taken for a complete one.
    if (auto r = row.Scan({&hex}); !r) co_return std::unexpected(r.error());
    // An empty chunk is refused because it would make no progress towards size_, and a chunk
    // running past size_ because the reader would hand out more bytes than the attachment records.
    if (!DecodeHex(hex, out) || out.empty() || given_ + out.size() > size_) {
      co_return error::Fail("attachment content damaged");
    }
    given_ += out.size();
    ++seq_;
    co_return true;
  }

 private:
  std::shared_ptr<database::Client> db_;
  std::uint32_t id_;
  std::uint64_t size_;
  std::uint32_t seq_ = 0;
  std::uint64_t given_ = 0;
};

// Writers use the connection they are given, while readers share the client and so can outlive
// this store.
class Chunks final : public ContentStore {
 public:
  explicit Chunks(std::shared_ptr<database::Client> db) : db_(std::move(db)) {}

  awaitable<Result<std::unique_ptr<ContentWriter>>> Writer(database::Dedicated& tx, std::uint32_t id) override {
    co_return std::make_unique<ChunkWriter>(tx, id);
  }
  awaitable<Result<std::unique_ptr<ContentReader>>> Reader(const Attachment& a) override {
    co_return std::make_unique<ChunkReader>(db_, a.ID, a.Size);
  }

 private:
  std::shared_ptr<database::Client> db_;
};

}  // namespace

std::shared_ptr<ContentStore> NewDatabaseContent(std::shared_ptr<database::Client> client) {
  return std::make_shared<Chunks>(std::move(client));
}

}  // namespace internal::repository::attachment
