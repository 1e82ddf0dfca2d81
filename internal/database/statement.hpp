// Running one statement on a given connection and handing its outcome to
// the caller as the Client interface describes it.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/database/client.hpp"
#include "internal/database/conn.hpp"

namespace internal::database {

using DoneHook = std::function<void(PgConn&)>;

// MakeRequest prepares a statement for PgConn::Run; on_done (may be empty)
// runs on the connection's executor when its outcome is complete.
std::shared_ptr<Request> MakeRequest(Request::Mode mode, std::string_view sql, Args args, DoneHook on_done);

// ExecOn runs a kExec request on conn and gives its command tag or failure.
boost::asio::awaitable<Result<CommandTag>> ExecOn(std::shared_ptr<PgConn> conn, std::shared_ptr<Request> req);

// QueryRowOn runs a kRows request; the handle holds the rows (no copies) or
// the failure.
boost::asio::awaitable<Row> QueryRowOn(std::shared_ptr<PgConn> conn, std::shared_ptr<Request> req);

// QueryOn runs a kRows request: a statement that fails fails here,
// otherwise every row is in the Rows.
boost::asio::awaitable<Result<Rows>> QueryOn(std::shared_ptr<PgConn> conn, std::shared_ptr<Request> req);

}  // namespace internal::database
