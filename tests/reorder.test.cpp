// The issue store's reorder against a throwaway PostgreSQL with the board's
// schema: what a caller sees when a step fails, and concurrent reorders of
// one column applying one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <numeric>
#include <optional>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/database/pool.hpp"
#include "internal/repository/issue/repository.hpp"
#include "internal/text/ascii.hpp"
#include "tests/support/loops.hpp"
#include "tests/support/pg.hpp"

namespace internal::repository::issue {
namespace {

using tests::support::TempCluster;
using Ids = std::vector<std::uint32_t>;

class ReorderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new TempCluster(true); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    auto made = database::NewPool(loops_.at(), cluster_->ConnString());
    ASSERT_TRUE(made.has_value()) << made.error().message;
    store_ = NewRepository(*made);
  }

  // Seed makes project 1, statuses 1 and 2, and issues 1..count in status 1
  // at position 0.
  static void Seed(int count) {
    ASSERT_EQ(cluster_->Psql(fmt::format(
                  "TRUNCATE issues, statuses, projects RESTART IDENTITY;"
                  "INSERT INTO projects (name, key) VALUES ('P', 'P');"
                  "INSERT INTO statuses (name) VALUES ('Todo'), ('Doing');"
                  "INSERT INTO issues (name, project_id, status_id) SELECT 'I' || g, 1, 1 FROM generate_series(1, {}) g",
                  count)),
              0);
  }

  // Column lists the ids of a status by position.
  static std::string Column(int status) {
    return cluster_->PsqlOut(
        fmt::format("SELECT string_agg(id::text, ',' ORDER BY position, id) FROM issues WHERE status_id = {}", status));
  }

  static std::string Rows() {
    return cluster_->PsqlOut("SELECT string_agg(id || ':' || status_id || ':' || position, ' ' ORDER BY id) FROM issues");
  }

  // Reorder starts the store's reorder on the given loop, with the column
  // as expected when given.
  std::future<Result<Reordered>> Reorder(std::uint32_t status, Ids ids, unsigned loop = 0,
                                         std::optional<Ids> expected = std::nullopt) {
    return loops_.Spawn(store_->UpdatePositions(database::Background(), status, std::move(ids), std::move(expected), {}),
                        loop);
  }

  // Show is the ids of a reorder stored, "refused [ids]" with the column's
  // ids for one refused, or the failure's text.
  static std::string Show(const Result<Reordered>& r) {
    if (!r) return r.error().message;
    return (r->applied ? "" : "refused ") + Show(r->ids);
  }
  static std::string Show(const Ids& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

  static TempCluster* cluster_;
  tests::support::TestLoops loops_{2};
  std::shared_ptr<Repository> store_;
};

TempCluster* ReorderTest::cluster_ = nullptr;

const std::string kForeignKey =
    "ERROR: insert or update on table \"issues\" violates foreign key constraint \"issues_status_id_fkey\" "
    "(SQLSTATE 23503)";

// Each case starts from issues 1..4 in status 1 at position 0.
TEST_F(ReorderTest, StopsAtTheFirstIdWithoutAnIssueAndKeepsWhatCameBefore) {
  struct Case {
    std::string name;
    std::uint32_t status;
    Ids ids;
    std::string answer;
    std::string rows;  // id:status:position of every issue afterwards
  };
  const std::string untouched = "1:1:0 2:1:0 3:1:0 4:1:0";
  const std::vector<Case> cases = {
      {"all known", 2, {3, 1, 4}, "[3,1,4]", "1:2:1 2:1:0 3:2:0 4:2:2"},
      {"repeated id ends at its last index", 2, {3, 1, 3}, "[3,1,3]", "1:2:1 2:1:0 3:2:2 4:1:0"},
      {"unknown in the middle", 2, {2, 99, 3}, "no rows in result set", "1:1:0 2:2:0 3:1:0 4:1:0"},
      {"unknown last", 2, {4, 2, 99}, "no rows in result set", "1:1:0 2:2:1 3:1:0 4:2:0"},
      {"repeated before an unknown", 2, {3, 1, 3, 99, 1}, "no rows in result set",
       "1:2:1 2:1:0 3:2:2 4:1:0"},
      {"unknown first", 2, {99, 1}, "no rows in result set", untouched},
      {"unknown status", 99, {1, 2}, kForeignKey, untouched},
      {"unknown status before an unknown id", 99, {1, 99, 2}, kForeignKey, untouched},
      {"unknown status after an unknown first id", 99, {99, 1}, "no rows in result set", untouched},
      {"an id above every issue", 2, {1, 4294967295u}, "no rows in result set", "1:2:0 2:1:0 3:1:0 4:1:0"},
  };
  for (const Case& c : cases) {
    Seed(4);
    EXPECT_EQ(Show(Reorder(c.status, c.ids).get()), c.answer) << c.name;
    EXPECT_EQ(Rows(), c.rows + "\n") << c.name;
  }
}

// Two drops on one column at once, each from a loop of its own, again and
// again: the column ends in exactly one of the two orders, never a mix.
TEST_F(ReorderTest, ConcurrentReordersOfOneColumnApplyOneAfterTheOther) {
  constexpr int kCards = 50, kTrials = 40;
  Seed(kCards);
  Ids reversed(kCards);
  std::iota(reversed.rbegin(), reversed.rend(), 1u);
  std::mt19937 random(7);
  for (int trial = 0; trial < kTrials; ++trial) {
    Ids shuffled = reversed;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    auto a = Reorder(1, reversed, 0);
    auto b = Reorder(1, shuffled, 1);
    EXPECT_EQ(Show(a.get()), Show(reversed)) << trial;
    EXPECT_EQ(Show(b.get()), Show(shuffled)) << trial;
    const std::string column = Column(1);
    const std::string first = fmt::format("{}\n", fmt::join(reversed, ","));
    const std::string second = fmt::format("{}\n", fmt::join(shuffled, ","));
    EXPECT_TRUE(column == first || column == second) << trial << ": " << column;
  }
}

// Two drops on one column at once that both saw it in the same order: the
// one that comes first is stored and the other is refused with the column as
// the first left it, again and again, whichever loop comes first.
TEST_F(ReorderTest, OfTwoReordersExpectingTheSameColumnOneIsStoredAndTheOtherRefused) {
  constexpr int kCards = 50, kTrials = 40;
  Seed(kCards);
  std::mt19937 random(5);
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::string seen = Column(1);
    Ids expected;
    for (const std::string& id : text::SplitList<std::string>(std::string_view(seen).substr(0, seen.size() - 1))) {
      expected.push_back(static_cast<std::uint32_t>(std::stoul(id)));
    }
    Ids a = expected, b = expected;
    while (a == expected) std::shuffle(a.begin(), a.end(), random);
    while (b == expected || b == a) std::shuffle(b.begin(), b.end(), random);
    auto first = Reorder(1, a, 0, expected);
    auto second = Reorder(1, b, 1, expected);
    const std::string shown_a = Show(first.get()), shown_b = Show(second.get());
    const std::string after = Column(1);
    const std::string column = "[" + after.substr(0, after.size() - 1) + "]";
    const bool a_stored = shown_a == Show(a) && shown_b == "refused " + Show(a) && column == Show(a);
    const bool b_stored = shown_b == Show(b) && shown_a == "refused " + Show(b) && column == Show(b);
    EXPECT_TRUE(a_stored || b_stored) << trial << ": " << shown_a << " / " << shown_b << " / " << column;
  }
}

// The board sends a whole column on every drop. Each case drops one card
// of a column of 2,000 somewhere else, or moves the whole column into
// another status; the time each takes is printed, not checked.
TEST_F(ReorderTest, ReordersALargeColumn) {
  constexpr std::uint32_t kCards = 2000;
  Seed(kCards);
  Ids ids(kCards);
  std::iota(ids.begin(), ids.end(), 1u);
  ASSERT_EQ(Show(Reorder(1, ids).get()), Show(ids));  // prepares the statement
  struct Case {
    std::string name;
    std::uint32_t status;
    std::size_t from, to;  // the card dropped
  };
  const std::vector<Case> cases = {
      {"last card to the top", 1, kCards - 1, 0},
      {"top card to the end", 1, 0, kCards - 1},
      {"a card one place down", 1, 1000, 1001},
      {"unchanged", 1, 0, 0},
      {"the column to another status", 2, 0, 0},
      {"and back", 1, 0, 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t card = ids[c.from];
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(c.from));
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(c.to), card);
    const auto start = std::chrono::steady_clock::now();
    const auto got = Reorder(c.status, ids).get();
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(Show(got), Show(ids)) << c.name;
    EXPECT_EQ(Column(static_cast<int>(c.status)), fmt::format("{}\n", fmt::join(ids, ","))) << c.name;
    std::printf("reorder of %u cards, %s: %.2f ms\n", kCards, c.name.c_str(), took.count());
  }
}

}  // namespace
}  // namespace internal::repository::issue
