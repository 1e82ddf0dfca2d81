// The person read out of an ID token's claims: the address and its
// fallbacks, the name, and the role of the groups.
#include "internal/oidc/flow.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace internal::oidc {
namespace {

// Each role has its own groups, and editors have two, so a case can show that a later entry of a
// list counts. The address claim equals the built-in fallback, so the cases try email first either
// way.
config::Oidc Settings(std::string default_role = "viewer") {
  config::Oidc c;
  c.Issuer = "https://id.example.com";
  c.EmailClaim = "email";
  c.NameClaim = "name";
  c.GroupsClaim = "groups";
  c.AdminGroups = {"board-admins"};
  c.EditorGroups = {"board-editors", "developers"};
  c.ViewerGroups = {"staff"};
  c.DefaultRole = std::move(default_role);
  return c;
}

// The first case lists the lower group first and still expects admin. The third gives groups as
// one text with a default of none, so its viewer can only come from the group.
TEST(Identify, ReadsThePersonAndTheRoleOfTheGroups) {
  const struct {
    const char* claims;
    std::string default_role;
    std::string want;  // "email name role" or the failure's code
  } cases[] = {
      {R"({"sub":"1","email":"Ann@Example.com","name":"Ann","groups":["staff","board-admins"]})", "viewer",
       "Ann@Example.com Ann admin"},
      {R"({"sub":"1","email":"e@example.com","groups":["developers"]})", "viewer", "e@example.com e@example.com editor"},
      {R"({"sub":"1","email":"v@example.com","groups":"staff"})", "none", "v@example.com v@example.com viewer"},
      {R"({"sub":"1","email":"n@example.com","groups":["others"]})", "viewer", "n@example.com n@example.com viewer"},
      {R"({"sub":"1","email":"n@example.com"})", "none", "n@example.com n@example.com -"},
      {R"({"sub":"1","preferred_username":"pat@example.com"})", "viewer", "pat@example.com pat@example.com viewer"},
      {R"({"sub":"1","email":"not an address","preferred_username":"pat"})", "viewer", "no_email"},
      {R"({"sub":"1","email":"u@example.com","email_verified":false})", "viewer", "unverified"},
      {R"({"email":"u@example.com"})", "viewer", "invalid_token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims);
    // The parsed value lives only to the end of this statement; got can outlast it because
    // Identify copies the texts it keeps.
    const auto got = Identify(boost::json::parse(c.claims).as_object(), Settings(c.default_role));
    if (!got) {
      // A case that should succeed but fails is caught here too, as its want is no failure code.
      EXPECT_EQ(got.error().code, c.want);
      continue;
    }
    const std::string role = got->role ? std::string(account::RoleName(*got->role)) : "-";
    EXPECT_EQ(got->email + " " + got->name + " " + role, c.want);
    EXPECT_EQ(got->issuer, "https://id.example.com");
    EXPECT_EQ(got->subject, "1");
  }
}

}  // namespace
}  // namespace internal::oidc
