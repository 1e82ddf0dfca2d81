/*
 * Runs statements one at a time on a single PostgreSQL session without blocking the event loop.
 * Open connects and prepares the session; Exec and Query then queue a statement through Send,
 * Script queues its text directly, and all three leave the sending and reading to Finish, which
 * waits on the socket whenever libpq would block. Failures of the connection itself are remembered
 * in broken_ and failure_, so later calls stop at once with the same text, while an error from the
 * database leaves the session usable.
 */
#include "internal/database/dedicated.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "internal/database/connect.hpp"
#include "internal/database/values.hpp"

namespace internal::database {

namespace asio = boost::asio;
using WaitType = asio::posix::descriptor_base::wait_type;
using error::Fail;

namespace {

// Errors of a wait come back as a value in the tuple instead of being thrown.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// Params is the parameter arrays of one statement (see Dedicated::Exec).
struct Params {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  std::vector<std::array<char, 8>> ints;
  std::vector<std::string> texts;
};

// Expects a fresh Params. Texts and Bytes are pointed to in the caller's memory, not copied, and a
// nullptr argument keeps the defaults set here: no type, no value, which libpq sends as NULL.
Result<void> Encode(const Args& args, Params* p) {
  const std::size_t n = args.size();
  p->types.assign(n, 0);
  p->values.assign(n, nullptr);
  p->lengths.assign(n, 0);
  p->formats.assign(n, 0);
  // values points into the elements of ints and texts, so neither vector may reallocate while the
  // loop fills it. One slot per argument is the most either can need.
  p->ints.reserve(n);
  p->texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& v = args[i].value;
    if (const auto* text = std::get_if<std::string_view>(&v)) {
      p->types[i] = oid::kText;
      p->values[i] = text->data();
      // libpq heeds lengths for binary parameters only. A string_view need not end in a zero byte,
      // so the text format would not do here.
      p->lengths[i] = static_cast<int>(text->size());
      p->formats[i] = 1;  // a text's binary form is its bytes
    } else if (const auto* bytes = std::get_if<Bytes>(&v)) {
      p->types[i] = oid::kBytea;
      p->values[i] = bytes->data.data();
      p->lengths[i] = static_cast<int>(bytes->data.size());
      p->formats[i] = 1;  // bytea's binary form is its bytes
    } else if (const auto* list = std::get_if<IntList>(&v)) {
      std::string& s = p->texts.emplace_back("{");
      for (std::size_t k = 0; k < list->size(); ++k) fmt::format_to(std::back_inserter(s), "{}{}", k ? "," : "", (*list)[k]);
      s.push_back('}');
      p->types[i] = oid::kInt8Array;
      // Taken once the string is complete, as appending may move its buffer. The list 4, 5 goes as
      // {4,5} in text format, which ends at the zero byte and needs no length.
      p->values[i] = s.c_str();
    } else if (!std::holds_alternative<std::nullptr_t>(v)) {
      std::uint64_t bits = 0;
      if (const auto* u = std::get_if<std::uint64_t>(&v)) {
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return Fail(fmt::format("failed to encode args[{}]: unable to encode {} into int8: value out of range", i, *u));
        bits = *u;
      } else {
        bits = static_cast<std::uint64_t>(std::get<std::int64_t>(v));
      }
      char* slot = p->ints.emplace_back().data();
      // Fills the slot from the last byte back, giving the big-endian order of a binary int8: 258
      // puts 2 in slot[7], 1 in slot[6] and 0 in the rest. Negative numbers keep their two's
      // complement bits.
      for (int b = 7; b >= 0; --b, bits >>= 8) slot[b] = static_cast<char>(bits & 0xff);
      p->types[i] = oid::kInt8;
      p->values[i] = slot;
      p->lengths[i] = 8;
      p->formats[i] = 1;
    }
  }
  return {};
}

}  // namespace

Dedicated::Dedicated(asio::posix::stream_descriptor socket, PGconn* pg) : socket_(std::move(socket)), pg_(pg) {}

Dedicated::~Dedicated() {
  // release() gives up the descriptor without closing it, since PQfinish closes the connection's
  // socket. Asio has to let go first, while the descriptor is still open.
  if (socket_.is_open()) socket_.release();
  PQfinish(pg_);
}

asio::awaitable<Result<std::unique_ptr<Dedicated>>> Dedicated::Open(ConnParams params) {
  if (Lookup(params, "client_encoding").empty() && std::getenv("PGCLIENTENCODING") == nullptr)
    Set(params, "client_encoding", "UTF8");
  asio::posix::stream_descriptor socket(co_await asio::this_coro::executor);
  const std::optional<std::chrono::seconds> bound = ConnectBound(params);
  auto pg = co_await OpenConnection(std::move(params), socket, bound);
  if (!pg) co_return Fail(std::move(pg.error().message));
  if (PQsetnonblocking(*pg, 1) != 0) {
    // Copied before PQfinish, which frees the message. No Dedicated owns the connection yet, so
    // both parts are given up by hand.
    error::Error e{OneLine(PQerrorMessage(*pg))};
    socket.release();
    PQfinish(*pg);
    co_return std::unexpected(std::move(e));
  }
  std::unique_ptr<Dedicated> conn(new Dedicated(std::move(socket), *pg));
  const char* datestyle = PQparameterStatus(*pg, "DateStyle");
  // The server reports DateStyle on connecting, so the extra round trip is made only when the
  // style is not ISO already.
  if (datestyle == nullptr || !std::string_view(datestyle).starts_with("ISO")) {
    if (auto set = co_await conn->Exec("SET DateStyle = ISO"); !set) co_return std::unexpected(set.error());
  }
  co_return conn;
}

error::Error Dedicated::Break() {
  if (!broken_) {
    broken_ = true;
    // Only the first failure is recorded. A wait can fail without libpq having a message, hence
    // the fallback text.
    failure_ = OneLine(PQerrorMessage(pg_));
    if (failure_.empty()) failure_ = "connection closed";
  }
  return error::Error{failure_};
}

asio::awaitable<bool> Dedicated::Wait(WaitType what) {
  auto [ec] = co_await socket_.async_wait(what, kTok);
  co_return !ec;
}

asio::awaitable<Result<CommandTag>> Dedicated::Exec(std::string_view sql, Args args) {
  if (auto sent = Send(sql, args); !sent) co_return std::unexpected(sent.error());
  co_return co_await Finish(nullptr);
}

asio::awaitable<Result<Rows>> Dedicated::Query(std::string_view sql, Args args) {
  if (auto sent = Send(sql, args); !sent) co_return std::unexpected(sent.error());
  PgResult rows;
  auto done = co_await Finish(&rows);
  if (!done) co_return std::unexpected(done.error());
  co_return Rows(std::move(rows));
}

asio::awaitable<Result<void>> Dedicated::Script(std::string_view sql) {
  if (broken_) co_return std::unexpected(error::Error{failure_});
  const std::string text(sql);
  if (PQsendQuery(pg_, text.c_str()) != 1) co_return std::unexpected(Break());
  auto done = co_await Finish(nullptr);
  if (!done) co_return std::unexpected(done.error());
  co_return Result<void>{};
}

Result<void> Dedicated::Send(std::string_view sql, const Args& args) {
  if (broken_) return std::unexpected(error::Error{failure_});
  Params p;
  // A value that cannot be encoded fails before anything is sent, so the connection is not marked
  // broken.
  if (auto ok = Encode(args, &p); !ok) return ok;
  const std::string text(sql);
  // libpq builds the message in its own buffer before returning, so p and text may end with this
  // function. The closing 0 asks for results in text format.
  if (PQsendQueryParams(pg_, text.c_str(), static_cast<int>(args.size()), p.types.data(), p.values.data(),
                        p.lengths.data(), p.formats.data(), 0) != 1)
    return std::unexpected(Break());
  return {};
}

asio::awaitable<Result<CommandTag>> Dedicated::Finish(PgResult* rows) {
  // PQflush gives 1 while data is left to send, 0 when done and -1 on failure.
  for (int r; (r = PQflush(pg_)) != 0;) {
    if (r < 0 || !co_await Wait(WaitType::wait_write)) co_return std::unexpected(Break());
  }
  CommandTag tag;
  std::optional<error::Error> failed;
  // Results are read until PQgetResult gives null, even after an error: libpq refuses a new
  // statement before that.
  for (;;) {
    while (PQisBusy(pg_) != 0) {
      if (!co_await Wait(WaitType::wait_read) || PQconsumeInput(pg_) != 1) co_return std::unexpected(Break());
    }
    PgResult res(PQgetResult(pg_));
    if (!res) break;
    switch (PQresultStatus(res.get())) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
      case PGRES_EMPTY_QUERY:
        tag.text = PQcmdStatus(res.get());
        tag.rows_affected = std::atoll(PQcmdTuples(res.get()));
        if (rows != nullptr && PQresultStatus(res.get()) == PGRES_TUPLES_OK) *rows = std::move(res);
        break;
      // Nothing is recorded here; the refusal comes back as an error result in a later turn and is
      // kept by the default branch.
      case PGRES_COPY_IN:
        // The server ends the COPY with this error and goes on.
        if (PQputCopyEnd(pg_, "COPY from the client is not supported here") != 1) co_return std::unexpected(Break());
        for (int r; (r = PQflush(pg_)) != 0;) {
          if (r < 0 || !co_await Wait(WaitType::wait_write)) co_return std::unexpected(Break());
        }
        break;
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // The copied data is left unread, so the session cannot take another statement and is
        // marked broken. Break is not used, as it would store libpq's message instead.
        failure_ = "COPY to the client is not supported here";
        broken_ = true;
        co_return std::unexpected(error::Error{failure_});
      default:
        if (!failed) failed = error::Error{ServerError(res.get())};
        break;
    }
  }
  if (PQstatus(pg_) == CONNECTION_BAD) {
    // The server's own reason, when it gave one, tells more (a terminated backend).
    error::Error lost = Break();
    co_return std::unexpected(failed ? std::move(*failed) : std::move(lost));
  }
  if (failed) co_return std::unexpected(std::move(*failed));
  co_return tag;
}

}  // namespace internal::database
