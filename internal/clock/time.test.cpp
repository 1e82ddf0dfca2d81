/*
 * Checks the time texts in both directions and the local offsets. Expected instants are built from
 * DaysFromCivil or given as plain Unix seconds, so a fault in the day count shows up as wrong
 * text. The zone tests change TZ for the whole process and call tzset() after each change, then
 * unset it at the end; they must not run beside other threads that read the zone.
 */
#include "internal/clock/time.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace internal::clock {
namespace {

// The year bounds are tried on both sides. The last row is still year 9999 in UTC, but one hour of
// offset moves it to local year 10000, so it cannot be written.
TEST(Time, RFC3339) {
  struct Case {
    Time t;
    const char* want;  // nullptr: cannot be written
  };
  const std::int64_t base = DaysFromCivil(2025, 3, 4) * 86400 + 7 * 3600 + 20 * 60 + 30;
  const Case cases[] = {
      {{base, 0, 0}, "2025-03-04T07:20:30Z"},
      {{base, 500'000'000, 3 * 3600}, "2025-03-04T10:20:30.5+03:00"},
      {{base, 340'000'000, 0}, "2025-03-04T07:20:30.34Z"},
      {{base, 123'456'000, 3600}, "2025-03-04T08:20:30.123456+01:00"},
      {{base, 1, 0}, "2025-03-04T07:20:30.000000001Z"},
      {{base, 0, -(9 * 3600 + 30 * 60)}, "2025-03-03T21:50:30-09:30"},
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{DaysFromCivil(0, 1, 1) * 86400, 0, 0}, "0000-01-01T00:00:00Z"},
      {{DaysFromCivil(9999, 12, 31) * 86400 + 86399, 0, 0}, "9999-12-31T23:59:59Z"},
      {{DaysFromCivil(10000, 1, 1) * 86400, 0, 0}, nullptr},
      {{DaysFromCivil(0, 1, 1) * 86400 - 1, 0, 0}, nullptr},
      {{DaysFromCivil(9999, 12, 31) * 86400 + 86399, 0, 3600}, nullptr},  // local year 10000
  };
  for (const Case& c : cases) {
    // The leading "x" shows that text is appended, not replaced, and that a failure leaves the
    // string as it was.
    std::string out = "x";
    const bool ok = AppendRFC3339(out, c.t);
    if (c.want == nullptr) {
      EXPECT_FALSE(ok) << out;
      EXPECT_EQ(out, "x");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, std::string("x") + c.want);
    }
  }
}

// Refused rows differ from a valid text in one detail each, such as a missing zone, second 60 or a
// tenth fraction digit.
TEST(Time, ParseRFC3339ReadsWhatAppendWrites) {
  const struct {
    const char* text;
    std::optional<Time> want;
  } cases[] = {
      {"2026-12-22T05:38:50.31615Z", Time{1797917930, 316150000, 0}},
      {"2026-12-22T05:38:50Z", Time{1797917930, 0, 0}},
      {"2026-12-22t06:38:50.000000001+01:00", Time{1797917930, 1, 3600}},
      {"2026-12-22T00:08:50.5-05:30", Time{1797917930, 500000000, -19800}},
      {"2024-02-29T00:00:00z", Time{1709164800, 0, 0}},
      {"0001-01-01T00:00:00Z", Time{-62135596800, 0, 0}},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-12-22 05:38:50Z", std::nullopt},
      {"2026-12-22T05:38:50", std::nullopt},
      {"2026-12-22T05:38:60Z", std::nullopt},
      {"2026-12-22T24:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-22T05:38:50.Z", std::nullopt},
      {"2026-12-22T05:38:50.1234567891Z", std::nullopt},
      {"2026-12-22T05:38:50+0100", std::nullopt},
      {"2026-12-22T05:38:50Z ", std::nullopt},
      {"+2026-12-22T05:38:50Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRFC3339(c.text), c.want);
    if (!c.want) continue;
    std::string again;
    // The round trip compares values, not text, since lower-case 't' and 'z' come back in upper
    // case.
    ASSERT_TRUE(AppendRFC3339(again, *c.want));
    EXPECT_EQ(ParseRFC3339(again), c.want) << again;
  }
}

TEST(Time, LogPrefixAndLocalZone) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  // 04:45:30 UTC plus 5:30 is the 10:15:30 expected below.
  const std::int64_t t = DaysFromCivil(2025, 3, 1) * 86400 + 4 * 3600 + 45 * 60 + 30;
  const Time local = InLocal(t, 0);
  EXPECT_EQ(local.offset_seconds, 5 * 3600 + 30 * 60);
  std::string out;
  AppendLogPrefix(out, local);
  EXPECT_EQ(out, "2025/03/01 10:15:30 ");
  out.clear();
  AppendRFC3339(out, local);
  EXPECT_EQ(out, "2025-03-01T10:15:30+05:30");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace internal::clock

namespace internal::clock {
namespace {

// The offsets of many instants, read again and again, stay those of the zone,
// across a change of the zone's offset and a change of the zone itself.
TEST(Time, LocalOffsetsAcrossTransitionsAndZones) {
  struct Case {
    const char* tz;
    std::int64_t t;
    std::int32_t want;
  };
  // The change falls on a whole hour, so the last second before it and the change itself belong to
  // different hours of the cache.
  const std::int64_t spring = DaysFromCivil(2025, 3, 30) * 86400 + 3600;  // 01:00 UTC: Berlin goes +2
  // Berlin, Kolkata and UTC are asked about the same instant and so meet in one cache slot; an
  // offset kept from the previous zone would give a wrong answer here.
  const Case cases[] = {
      {"Europe/Berlin", spring - 1, 3600},
      {"Europe/Berlin", spring, 7200},
      {"Europe/Berlin", spring - 1800, 3600},
      {"Europe/Berlin", spring + 1800, 7200},
      {"Asia/Kolkata", spring, 19800},
      {"UTC", spring, 0},
      {"Europe/Berlin", spring + 1, 7200},
  };
  // Later rounds start with the cache filled by earlier ones, so stale entries would show.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      setenv("TZ", c.tz, 1);
      // tzset() refreshes the zone globals with which InLocal compares its entries; setenv alone
      // does not.
      tzset();
      EXPECT_EQ(InLocal(c.t, 0).offset_seconds, c.want) << c.tz << " " << c.t;
    }
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace internal::clock
