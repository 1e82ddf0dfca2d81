/*
 * Runs a delete by id and tells a missing row from a deleted one by the affected row count.
 */
#include "internal/repository/rows.hpp"

namespace internal::repository {

boost::asio::awaitable<Result<std::uint64_t>> DeleteRow(database::Client& db, Context ctx,
                                                        std::string_view sql, std::uint64_t id,
                                                        std::string_view notFound) {
  database::Args args{id};
  auto tag = co_await db.Exec(ctx, sql, std::move(args));
  if (!tag) {
    logging::StdLog({"exec error", tag.error().message});
    co_return std::unexpected(tag.error());
  }
  // Matching no row is still a successful statement, so only the count reveals it.
  if (tag->RowsAffected() == 0) co_return error::Fail(std::string(notFound));
  co_return static_cast<std::uint64_t>(tag->RowsAffected());
}

}  // namespace internal::repository
