// AccountGate: the router's Gate (access.hpp) of a board that may have
// accounts, over the access service. It is open while the service's mode is
// kOpen. While the mode is not known yet it asks the database once per
// request; when that fails the request goes on as on an open board (the
// route then fails on the database as it would have), SignedInOnly routes
// excepted.
// The credential: a personal token in Authorization wins over the session
// cookie; anything else in Authorization (the shared token) counts as none.
// A request let through carries, beside its principal, what it may see and
// edit project by project (Service::SightOf). A failure to check a
// credential, or to read the restricted projects, answers with the
// database's error (503).
#pragma once

#include <memory>

#include "internal/access/service.hpp"
#include "internal/server/access.hpp"

namespace internal::server {

class AccountGate final : public Gate {
 public:
  explicit AccountGate(std::shared_ptr<access::Service> service) : service_(std::move(service)) {}
  bool Open() const override { return service_->mode()->Get() == auth::Mode::kOpen; }
  boost::asio::awaitable<bool> Admit(request::Request& req, Access need, response::ResponseWriter& w) const override;

 private:
  std::shared_ptr<access::Service> service_;
};

// Allows reports whether a principal may call a route that asks need.
bool Allows(Access need, const account::Principal& who);

}  // namespace internal::server
