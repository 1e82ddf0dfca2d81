// Listener: the one connection of a process that waits for notifications
// (LISTEN), outside the pool, driven without blocking by the loop it runs on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "internal/error/error.hpp"
#include "internal/logging/logging.hpp"

namespace internal::database {

struct ListenerOptions {
  std::string channel = "board";
  // The pause before a new attempt after a failed or lost connection doubles
  // from the first to the last.
  std::chrono::milliseconds first_pause{100};
  std::chrono::milliseconds last_pause{5'000};
};

struct ListenerHandlers {
  // The payloads of the notifications that one read brought, in order.
  std::function<void(const std::vector<std::string>&)> notified;
  // Listening again after the connection had failed or been lost: the
  // notifications of the meantime are gone.
  std::function<void()> resumed;
  // Listening, the first time included (before resumed): every notification
  // from now on is heard until lost is called.
  std::function<void()> listening;
  // An attempt failed or the connection was lost: notifications may go
  // unheard until listening is called again.
  std::function<void()> lost;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Stop closes the connection and ends the attempts; nothing is called
  // after it returns on the listener's loop. Any thread.
  virtual void Stop() = 0;
};

// StartListener opens the connection of conn_string on ioc, listens on the
// channel and calls the handlers (on ioc) until Stop. A failed attempt or a
// lost connection writes one WARN record "database listener" with the error
// (the first of a run only) and is tried again after the pause; a
// successful LISTEN after one writes INFO "database listener resumed".
// Fails only when the string cannot be read.
error::Result<std::shared_ptr<Listener>> StartListener(boost::asio::io_context& ioc, std::string conn_string,
                                                       logging::Logger& logger, ListenerHandlers handlers,
                                                       ListenerOptions options = {});

}  // namespace internal::database
