// Fuzz target: the router's decision (Mux::Resolve) over the server's own
// route table (the three resources' registrations, and "/" for the files).
// Input: a method (the text before the first blank; "GET" when there is
// none), then the request target.
// Checks: every target that is not "*" gets a route or a redirect (as "/"
// catches all); a redirect's location starts with "/" and following
// redirects ends within three steps; a route's params are its wildcards.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/server/mux.hpp"
#include "internal/server/routes.hpp"
#include "tests/fuzz/check.hpp"

namespace {

using internal::server::Mux;

const Mux& Router() {
  static const Mux* mux = [] {
    auto* m = new Mux;
    m->Handle("/", [](auto&, auto&) -> boost::asio::awaitable<void> { co_return; });
    const internal::database::Context ctx;
    internal::server::RegisterProjectRoutes(*m, ctx, nullptr);
    internal::server::RegisterStatusRoutes(*m, ctx, nullptr);
    internal::server::RegisterIssueRoutes(*m, ctx, nullptr);
    return m;
  }();
  return *mux;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto blank = in.find(' ');
  const std::string_view method = blank == std::string_view::npos ? "GET" : in.substr(0, blank);
  std::string target(blank == std::string_view::npos ? in : in.substr(blank + 1));
  for (int step = 0;; ++step) {
    const auto split = internal::server::SplitTarget(target);
    if (!split) return 0;  // the session answers 400 before routing
    const Mux::Resolution res = Router().Resolve(method, *split);
    if (target == "*") {
      FUZZ_CHECK(res.bad_request);
      return 0;
    }
    FUZZ_CHECK(!res.bad_request);
    if (res.redirect.empty()) {
      FUZZ_CHECK(res.route != nullptr);
      std::size_t wildcards = 0;
      for (const auto& s : res.route->segments) wildcards += s.wildcard ? 1 : 0;
      FUZZ_CHECK(res.params.size() == wildcards);
      return 0;
    }
    FUZZ_CHECK(res.redirect.front() == '/');
    FUZZ_CHECK(step < 3);
    target = res.redirect;
  }
}
