/*
 * Takes one cache through off, on, dropped, off and on again, checking at each step what it hands
 * out.
 */
#include "internal/visibility/cache.hpp"

#include <gtest/gtest.h>

namespace internal::visibility {
namespace {

// Makes a snapshot that can be told apart by its project number, so a check shows which Put it
// came from.
std::shared_ptr<const Restrictions> One(std::uint64_t project) {
  auto r = std::make_shared<Restrictions>();
  r->projects[project] = {};
  return r;
}

TEST(RestrictionCache, KeepsWhatIsPutWhileOnAndNothingDroppedMeanwhile) {
  RestrictionCache cache;
  cache.Put(One(1), cache.Generation());
  EXPECT_FALSE(cache.Current()) << "off until the listener listens";
  cache.On();
  cache.Put(One(2), cache.Generation());
  ASSERT_TRUE(cache.Current());
  EXPECT_TRUE(cache.Current()->projects.contains(2));
  // A value read before a drop is not kept.
  const std::uint64_t before = cache.Generation();
  // Raises the generation past the number held in before, which is why the next Put is refused.
  cache.Drop();
  EXPECT_FALSE(cache.Current());
  EXPECT_FALSE(cache.Put(One(3), before)) << "the streams are not told of it";
  EXPECT_FALSE(cache.Current());
  // The streams keep judging by the last value put.
  EXPECT_TRUE(cache.Latest()->projects.contains(2));
  EXPECT_TRUE(cache.Put(One(4), cache.Generation()));
  EXPECT_TRUE(cache.Current()->projects.contains(4));
  cache.Off();
  EXPECT_FALSE(cache.Current());
  // The generation matches, so this value still becomes the latest; only Current stays empty.
  cache.Put(One(5), cache.Generation());
  EXPECT_FALSE(cache.Current()) << "nothing is put while off";
  cache.On();
  EXPECT_FALSE(cache.Current()) << "emptied when it listens again";
}

}  // namespace
}  // namespace internal::visibility
