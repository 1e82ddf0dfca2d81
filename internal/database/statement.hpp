// Running one statement on a given connection and handing its outcome to
// the caller as the Client interface describes it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/database/conn.hpp"

namespace internal::database {

using DoneHook = std::function<void(PgConn&)>;

// MakeRequest prepares a statement for Submit; on_done (may be empty) runs
// when its outcome is complete. prepared=false sends it unnamed, for
// statements without parameters.
std::shared_ptr<Request> MakeRequest(Request::Mode mode, std::string_view sql, Args args, DoneHook on_done,
                                     bool prepared = true);

// ExecOn runs a kExec request on conn and gives its command tag or failure.
boost::asio::awaitable<Result<CommandTag>> ExecOn(std::shared_ptr<PgConn> conn, std::shared_ptr<Request> req);

// QueryRowOn runs a kRow request; the handle holds the rows (no copies) or
// the failure.
boost::asio::awaitable<Row> QueryRowOn(std::shared_ptr<PgConn> conn, std::shared_ptr<Request> req);

// QueryOn runs a kRows request and returns once the first rows or the end
// have come: a statement that fails before any row fails here; a later
// failure ends the iteration and is kept for Err.
boost::asio::awaitable<Result<Rows>> QueryOn(std::shared_ptr<PgConn> conn, std::shared_ptr<Request> req);

// FailedRow is the handle of a statement that never ran: Scan gives error.
Row FailedRow(Error error);

}  // namespace internal::database
