// The accounts at start: whether the board has any, and the first admin
// from the environment.
#pragma once

#include <boost/asio/io_context.hpp>

#include "internal/access/service.hpp"
#include "internal/logging/logging.hpp"

namespace cmd::main {

// AccountsAtStart sets up, on ioc (whose loop runs later), what the process
// does about accounts before it serves:
//  - with BOARD_ADMIN_EMAIL and BOARD_ADMIN_PASSWORD both set, the board
//    counts as one with accounts from the start, and once the loop runs the
//    first admin (named "admin") is made with them unless an account exists,
//    writing the INFO record "account created"; while the database cannot
//    be reached this is tried again, the pause doubling from 100 ms to 5 s,
//    the first failure writing a WARN record "first admin". An address or
//    password that cannot be used (or only one of the two set) writes
//    "panic: invalid BOARD_ADMIN_EMAIL: ..." (or _PASSWORD) to standard
//    error and ends the process with status 2 at once; neither value is
//    ever written anywhere;
//  - once the loop runs it asks whether accounts exist, and again every
//    second while there are none (Service::Watch); until the first answer the
//    router's gate asks per request.
void AccountsAtStart(boost::asio::io_context& ioc, internal::access::Service& service,
                     internal::logging::Logger& logger);

}  // namespace cmd::main
