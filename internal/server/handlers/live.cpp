#include "internal/server/handlers/live.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "internal/auth/secret.hpp"
#include "internal/repository/health/health.hpp"
#include "internal/server/response/response.hpp"
#include "internal/server/request/client.hpp"
#include "internal/server/request/param.hpp"

namespace internal::server::handlers {

namespace net = boost::asio;

namespace {

// Place holds one of the places of StreamPlaces while it lives; it holds
// none when every place was taken.
class Place {
 public:
  explicit Place(std::shared_ptr<StreamPlaces> places) {
    std::uint32_t open = places->open.load();
    do {
      if (open >= places->max) return;
    } while (!places->open.compare_exchange_weak(open, open + 1));
    places_ = std::move(places);
  }
  Place(Place&&) noexcept = default;
  Place& operator=(Place&&) = delete;
  ~Place() {
    if (places_) places_->open.fetch_sub(1);
  }
  bool held() const { return places_ != nullptr; }

 private:
  std::shared_ptr<StreamPlaces> places_;
};

// EventStream is the body of an event stream reply: the hub's subscriber,
// and the stream's place.
class EventStream final : public response::StreamBody {
 public:
  EventStream(std::shared_ptr<events::Subscriber> sub, Place place)
      : sub_(std::move(sub)), place_(std::move(place)) {}
  void Open(std::function<void()> cut) override { sub_->Open(std::move(cut)); }
  net::awaitable<bool> Next(std::string& out) override { return sub_->Next(out); }

 private:
  std::shared_ptr<events::Subscriber> sub_;
  Place place_;
};

// AdmitsOf is the filter of a followed stream: each event is judged by the
// reader's sight as it is when the event is sent; none: every event.
events::Admits AdmitsOf(const std::shared_ptr<access::Follower>& follower) {
  if (!follower) return {};
  return [follower](const events::Entry& e) {
    return e.topic == events::Entry::Topic::kStatus || follower->sight().SeesAny(e.projects);
  };
}

}  // namespace

net::awaitable<void> Events::operator()(request::Request& r, response::ResponseWriter& w) const {
  std::optional<Place> place;
  if (r.method == "GET" && !place.emplace(places).held()) {
    w.SetHeader("Connection", "close");
    response::WriteJSON(w, std::string_view("too many event streams"), 503, std::nullopt);
    co_return;
  }
  w.SetHeader("Content-Type", "text/event-stream");
  w.SetHeader("Cache-Control", "no-cache");
  // Proxies that buffer replies (nginx) pass this one on as it comes.
  w.SetHeader("X-Accel-Buffering", "no");
  if (r.method != "GET") co_return;
  std::string_view last = r.GetHeader("Last-Event-ID");
  if (last.empty()) last = request::QueryValue(r.raw_query, "lastEventId");
  const net::any_io_executor ex = co_await net::this_coro::executor;
  auto& ioc = static_cast<net::io_context&>(net::query(ex, net::execution::context));
  // A stream of a session or a token follows its reader (access/follow.hpp).
  std::shared_ptr<access::Follower> follower;
  if (access && r.principal) {
    follower = access::Follow(ioc, access, *r.principal, auth::Digest(request::Presented(r).text));
  }
  auto sub = hub->Subscribe(ioc, last, AdmitsOf(follower));
  if (follower) {
    const std::weak_ptr<events::Subscriber> stream = sub;
    follower->Start({[stream] {
                       if (const auto s = stream.lock()) s->End();
                     },
                     [stream] {
                       if (const auto s = stream.lock()) s->Reset();
                     }});
  }
  w.SetStream(std::make_shared<EventStream>(std::move(sub), std::move(*place)));
}

net::awaitable<void> Health::operator()(request::Request&, response::ResponseWriter& w) const {
  const bool up = co_await repository::health::Ping(client, ctx, std::chrono::seconds(1));
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(up ? 200 : 503);
  w.Write(up ? "ok" : "database unavailable");
}

}  // namespace internal::server::handlers
