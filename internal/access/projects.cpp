// Access per project: what a request may see and edit (the rules are
// visibility/rules.hpp), the cache of the restricted projects, and the
// admins' work on a project's members.
#include <unordered_set>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "internal/access/service.hpp"

namespace internal::access {

namespace net = boost::asio;
using visibility::Restrictions;

namespace {

// Build makes the restrictions of the store's rows.
std::shared_ptr<const Restrictions> Build(const std::vector<repository::project::Grant>& grants) {
  auto r = std::make_shared<Restrictions>();
  for (const auto& g : grants) {
    // Indexing creates the project's entry even when the row names no account, so a row with
    // account 0 marks a project as restricted with no members. Rows {7, 0} and {8, 3, "editor"}
    // give project 7 an empty map and project 8 one editor.
    auto& members = r->projects[g.project];
    // Any role text other than "editor" counts as viewer, the lesser of the two.
    if (g.account != 0) members[g.account] = g.role == "editor" ? account::Role::kEditor : account::Role::kViewer;
  }
  return r;
}

}  // namespace

net::awaitable<Outcome<std::shared_ptr<const Restrictions>>> Service::Restrictions() {
  if (auto known = restrictions_.Current()) co_return known;
  // Without a project store the answer is an empty set, made afresh on each call and not put in
  // the cache.
  if (!stores_.projects) co_return std::make_shared<const visibility::Restrictions>();
  // Taken before the query and handed to Put with the result, so that the cache can tell rows read
  // before a drop from rows read after it. Taking it after the co_await would lose that.
  const std::uint64_t generation = restrictions_.Generation();
  auto grants = co_await stores_.projects->Grants(ctx_);
  if (!grants) co_return std::unexpected(Failed(grants.error()));
  auto built = Build(*grants);
  restrictions_.Put(built, generation);
  co_return built;
}

void Service::Reread() {
  restrictions_.Drop();
  // An open board restricts nothing: nothing to read ahead.
  if (rereads_ == nullptr || mode_->Get() != auth::Mode::kAccounts) return;
  // The request is recorded before rereading_ is tested: if a read is already running, the
  // exchange gives true, nothing is spawned, and the running loop has to find this flag set.
  reread_again_.store(true);
  if (!rereading_.exchange(true)) net::co_spawn(*rereads_, Rereading(), net::detached);
}

// The outcome of a background read only fills the cache.
net::awaitable<void> Service::Rereading() {
  for (;;) {
    // Cleared before the read, not after, so a drop that comes during the read sets it again and
    // causes one more pass.
    reread_again_.store(false);
    co_await Restrictions();
    if (reread_again_.load()) continue;
    // If Reread ran just before this store, it saw a read running and spawned nothing; the check
    // below then finds reread_again_ set, takes rereading_ back and loops. If another Reread has
    // taken rereading_ by then, the exchange gives true and this loop leaves the work to that one.
    rereading_.store(false);
    // A drop between the check and here would have found a read running.
    if (!reread_again_.load() || rereading_.exchange(true)) co_return;
  }
}

// An admin gets a default Sight without a look at the cache, so admins are answered even when no
// restrictions are held.
std::optional<visibility::Sight> Service::KnownSight(const Principal& who) const {
  if (who.role == account::Role::kAdmin) return visibility::Sight();
  if (auto known = restrictions_.Current()) return visibility::Sight(std::move(known), who);
  return std::nullopt;
}

net::awaitable<Outcome<visibility::Sight>> Service::SightOf(Principal who) {
  if (auto known = KnownSight(who)) co_return std::move(*known);
  auto known = co_await Restrictions();
  // The error is already a Refusal made by Restrictions, so it is passed on without Failed.
  if (!known) co_return std::unexpected(known.error());
  co_return visibility::Sight(std::move(*known), who);
}

net::awaitable<Outcome<visibility::Members>> Service::Members(std::uint64_t project) {
  auto members = co_await stores_.projects->FindMembers(ctx_, project);
  if (!members) co_return std::unexpected(Failed(members.error()));
  co_return std::move(*members);
}

net::awaitable<Outcome<visibility::Members>> Service::SetMembers(Principal who, std::uint64_t project,
                                                                 visibility::MembersDTO dto) {
  // An empty list names nobody, so the accounts are not read for it.
  if (!dto.List.empty()) {
    auto accounts = co_await stores_.accounts->List(ctx_);
    if (!accounts) co_return std::unexpected(Failed(accounts.error()));
    std::unordered_set<std::uint32_t> known;
    for (const Account& a : *accounts) known.insert(a.ID);
    for (std::size_t i = 0; i < dto.List.size(); ++i) {
      const std::uint32_t id = dto.List[i].AccountID;
      // The first unknown id ends the check before anything is stored. The index counts from 0: an
      // unknown account 9 in third place gives "members[2].account_id: no account 9".
      if (!known.contains(id)) co_return Invalid(fmt::format("members[{}].account_id: no account {}", i, id));
    }
  }
  // Both values are read now because dto is moved into the store call, and the log record needs
  // them afterwards.
  const bool restricted = dto.Restricted;
  const std::size_t count = dto.List.size();
  auto set = co_await stores_.projects->SetMembers(ctx_, project, std::move(dto));
  if (!set) co_return std::unexpected(Failed(set.error()));
  Reread();
  logger_.Info("project access changed", {{"project", std::to_string(project)},
                                          {"restricted", restricted ? "true" : "false"},
                                          {"members", std::to_string(count)},
                                          {"by", std::to_string(who.account)}});
  // The answer is read back from the store rather than built from dto. By now the change is stored
  // and logged, so a failure here concerns only the reading back.
  co_return co_await Members(project);
}

}  // namespace internal::access
