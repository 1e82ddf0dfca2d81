/*
 * Checks Sight against one small board whose projects cover the open, the shared and the
 * memberless case. Board supplies the restrictions and Who the principal; the tests combine them
 * and ask what is seen, edited or hidden. The main table holds one row for each mix of role,
 * membership and credential it tries.
 */
#include "internal/visibility/rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace internal::visibility {
namespace {

using account::Principal;
using account::Role;

// The board of every case: project 1 open, project 2 restricted to account
// 10 (editor there) and 11 (viewer there), project 3 restricted without
// members.
std::shared_ptr<const Restrictions> Board() {
  auto r = std::make_shared<Restrictions>();
  r->projects[2] = {{10, Role::kEditor}, {11, Role::kViewer}};
  // The entry itself restricts project 3, even with an empty map; project 1 is open because it has
  // none.
  r->projects[3] = {};
  return r;
}

Principal Who(std::uint32_t account, Role role, bool read_only = false) {
  Principal p;
  p.account = account;
  p.role = role;
  p.read_only = read_only;
  return p;
}

TEST(Sight, WhoSeesAndEditsWhichProject) {
  struct Case {
    const char* name;
    Principal who;
    bool sees[3];
    bool edits[3];
  };
  // Account 11 traced: an editor board-wide, it is found among the members of project 2 and so
  // sees it, but its role there is kViewer, so it edits only project 1.
  const Case cases[] = {
      {"admin, no member", Who(1, Role::kAdmin), {true, true, true}, {true, true, true}},
      {"admin by read token", Who(1, Role::kAdmin, true), {true, true, true}, {false, false, false}},
      {"editor, member editor", Who(10, Role::kEditor), {true, true, false}, {true, true, false}},
      {"editor, member viewer", Who(11, Role::kEditor), {true, true, false}, {true, false, false}},
      {"editor, no member", Who(12, Role::kEditor), {true, false, false}, {true, false, false}},
      // The board-wide role caps what membership gives.
      {"viewer, member editor", Who(10, Role::kViewer), {true, true, false}, {false, false, false}},
      {"editor by read token, member editor", Who(10, Role::kEditor, true), {true, true, false}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sight s(Board(), c.who);
    // Projects count from 1 and the arrays from 0, hence p - 1.
    for (std::uint64_t p = 1; p <= 3; ++p) {
      EXPECT_EQ(s.Sees(p), c.sees[p - 1]) << "project " << p;
      EXPECT_EQ(s.Edits(p), c.edits[p - 1]) << "project " << p;
    }
  }
}

TEST(Sight, NothingRestrictedHidesNothing) {
  EXPECT_TRUE(Sight().All());
  // An empty snapshot counts as no snapshot, so the per-row checks can be skipped here too.
  EXPECT_TRUE(Sight(std::make_shared<Restrictions>(), Who(12, Role::kEditor)).All());
  EXPECT_TRUE(Sight(Board(), Who(1, Role::kAdmin)).All());
  EXPECT_FALSE(Sight(Board(), Who(12, Role::kEditor)).All());
  EXPECT_TRUE(Sight().Edits(2));
}

TEST(Sight, AChangeIsSeenByWhoeverSeesOneOfItsProjects) {
  const Sight s(Board(), Who(12, Role::kEditor));
  // moved_out is a card that went from project 1 to 2: account 12 sees the first, so the change
  // still reaches it.
  const std::vector<std::uint64_t> open{1}, hidden{2}, moved_out{1, 2}, between_hidden{2, 3}, none{};
  EXPECT_TRUE(s.SeesAny(open));
  EXPECT_FALSE(s.SeesAny(hidden));
  EXPECT_TRUE(s.SeesAny(moved_out));
  EXPECT_FALSE(s.SeesAny(between_hidden));
  EXPECT_TRUE(s.SeesAny(none));
  std::vector<std::uint32_t> h = s.Hidden();
  // Hidden gives no fixed order, so the list is sorted before comparing.
  std::sort(h.begin(), h.end());
  EXPECT_EQ(h, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(Sight(Board(), Who(10, Role::kEditor)).Hidden(), std::vector<std::uint32_t>{3});
}

}  // namespace
}  // namespace internal::visibility
