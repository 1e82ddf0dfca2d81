// The schema's migrations at start (internal/migrate), as the process runs
// them: before it listens, on the first loop, without blocking libpq calls.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "internal/logging/logging.hpp"

namespace cmd::main {

// MigrateAtStart runs the migrations of database.migrate ("auto", "check";
// "off" runs nothing) for the database of dsn on ioc, whose loop is not
// running yet: ioc runs until the run is done and is then made ready to run
// again. Each migration recorded or applied writes an INFO record,
// "migration adopted" or "migration applied", with its "file". A refusal
// writes "panic: <why>" to standard error and ends the process with status 2.
// A database that cannot be reached is not a refusal: the process starts
// as it would without migrations, and the run is tried again on ioc once the
// loops run, after a pause doubling from 100 ms to 5 s, until it gets
// through (the first failure writes one WARN record "database migrations"
// with the "error"), applying or refusing as at start.
void MigrateAtStart(boost::asio::io_context& ioc, const std::string& dsn, std::string_view mode,
                    internal::logging::Logger& logger);

}  // namespace cmd::main
