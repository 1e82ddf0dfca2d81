#include "internal/server/handlers/live.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "internal/repository/health/health.hpp"
#include "internal/server/request/param.hpp"

namespace internal::server::handlers {

namespace net = boost::asio;

namespace {

// EventStream is the body of an event stream reply: the hub's subscriber.
class EventStream final : public response::StreamBody {
 public:
  explicit EventStream(std::shared_ptr<events::Subscriber> sub) : sub_(std::move(sub)) {}
  void Open(std::function<void()> cut) override { sub_->Open(std::move(cut)); }
  net::awaitable<bool> Next(std::string& out) override { return sub_->Next(out); }

 private:
  std::shared_ptr<events::Subscriber> sub_;
};

}  // namespace

net::awaitable<void> Events::operator()(request::Request& r, response::ResponseWriter& w) const {
  w.SetHeader("Content-Type", "text/event-stream");
  w.SetHeader("Cache-Control", "no-cache");
  // Proxies that buffer replies (nginx) pass this one on as it comes.
  w.SetHeader("X-Accel-Buffering", "no");
  if (r.method != "GET") co_return;
  std::string_view last = r.GetHeader("Last-Event-ID");
  if (last.empty()) last = request::QueryValue(r.raw_query, "lastEventId");
  const net::any_io_executor ex = co_await net::this_coro::executor;
  auto& ioc = static_cast<net::io_context&>(net::query(ex, net::execution::context));
  w.SetStream(std::make_shared<EventStream>(hub->Subscribe(ioc, last)));
}

net::awaitable<void> Health::operator()(request::Request&, response::ResponseWriter& w) const {
  const bool up = co_await repository::health::Ping(client, ctx, std::chrono::seconds(1));
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(up ? 200 : 503);
  w.Write(up ? "ok" : "database unavailable");
}

}  // namespace internal::server::handlers
