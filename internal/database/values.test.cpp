/*
 * Table-driven tests of the conversions between C++ values and the client library's form. A case
 * carries its input and the exact bytes, number or message expected, and a loop runs the function
 * on it; other tests compare pointers to show that texts are not copied. Bytes reads an encoded
 * parameter back the way the library would. No server is needed, as column values are given as
 * plain text.
 */
#include "internal/database/values.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace internal::database {
namespace {

// Lists that the cases view.
const std::vector<std::uint32_t> kNone, kThree{7, 3, 9}, kBig{1, 4294967295u}, kWide{1, 32767, 32768};

std::string Bytes(const EncodedArgs& e, int i) {
  // Text-format values end at their NUL and keep length 0, so the length counts only for binary
  // ones.
  if (e.formats[i] == 1) return std::string(e.values[i], e.lengths[i]);
  return e.values[i];
}

TEST(EncodeArgs, EncodesForTheParameterTypes) {
  struct Case {
    Arg arg;
    Oid type;
    int format;
    std::string bytes;
  };
  // Expected bytes that contain NUL need an explicit length, as a literal alone would end at the
  // first one. The lowest int64 is there because its magnitude does not fit int64, and numbers for
  // numeric and text go out in decimal because IntRange knows no width for these types.
  const std::vector<Case> cases = {
      {std::int64_t{5}, oid::kInt4, 1, std::string("\0\0\0\5", 4)},
      {std::int64_t{-1}, oid::kInt2, 1, "\xff\xff"},
      {std::numeric_limits<std::int64_t>::min(), oid::kInt8, 1, std::string("\x80\0\0\0\0\0\0\0", 8)},
      {std::uint64_t{4294967295u}, oid::kOid, 1, "\xff\xff\xff\xff"},
      {std::uint32_t{2147483647u}, oid::kInt4, 1, "\x7f\xff\xff\xff"},
      {"12", oid::kInt4, 0, "12"},
      {"2025-01-01", oid::kTimestamptz, 0, "2025-01-01"},
      {std::int64_t{-7}, oid::kNumeric, 0, "-7"},
      {std::uint64_t{18446744073709551615u}, oid::kText, 0, "18446744073709551615"},
      {"it's", oid::kVarchar, 1, "it's"},
      {kThree, oid::kInt8Array, 0, "{7,3,9}"},
      {kNone, oid::kInt4Array, 0, "{}"},
      {kBig, oid::kOidArray, 0, "{1,4294967295}"},
      {kBig, oid::kInt8Array, 0, "{1,4294967295}"},
  };
  for (const Case& c : cases) {
    EncodedArgs e;
    ASSERT_TRUE(EncodeArgs({c.arg}, {c.type}, &e).has_value()) << TypeName(c.type);
    EXPECT_EQ(e.formats[0], c.format) << TypeName(c.type) << " " << c.bytes;
    EXPECT_EQ(Bytes(e, 0), c.bytes) << TypeName(c.type);
  }
}

TEST(EncodeArgs, SendsTextsAndNullsWithoutCopies) {
  const std::string name = "a name with blanks";
  EncodedArgs e;
  ASSERT_TRUE(EncodeArgs({name, nullptr}, {oid::kText, oid::kInt4}, &e).has_value());
  // Equal addresses, not just equal texts, show that nothing was copied.
  EXPECT_EQ(e.values[0], name.data());
  EXPECT_EQ(e.lengths[0], static_cast<int>(name.size()));
  EXPECT_EQ(e.values[1], nullptr);
}

TEST(EncodeArgs, RejectsValuesThatDoNotFit) {
  struct Case {
    Args args;
    std::vector<Oid> types;
    std::string want;
  };
  // Several values lie one step outside the range: 32768 for int2, -2147483649 for int4,
  // 9223372036854775808 for int8. In the list cases the second index is that of the first item
  // that does not fit: 32767 at index 1 of kWide still passes, 32768 at index 2 fails.
  const std::vector<Case> cases = {
      {{std::uint64_t{4294967296u}}, {oid::kInt4},
       "failed to encode args[0]: unable to encode 4294967296 into int4: value out of range"},
      {{"x", std::uint64_t{9223372036854775808u}}, {oid::kText, oid::kInt8},
       "failed to encode args[1]: unable to encode 9223372036854775808 into int8: value out of range"},
      {{std::int64_t{-1}}, {oid::kOid}, "failed to encode args[0]: unable to encode -1 into oid: value out of range"},
      {{std::int64_t{32768}}, {oid::kInt2},
       "failed to encode args[0]: unable to encode 32768 into int2: value out of range"},
      {{std::int64_t{-2147483649}}, {oid::kInt4},
       "failed to encode args[0]: unable to encode -2147483649 into int4: value out of range"},
      {{std::int64_t{1}}, {oid::kInt4, oid::kInt4}, "expected 2 arguments, got 1"},
      {{std::int64_t{1}, kBig}, {oid::kInt8, oid::kInt4Array},
       "failed to encode args[1][1]: unable to encode 4294967295 into int4: value out of range"},
      {{kWide}, {oid::kInt2Array}, "failed to encode args[0][2]: unable to encode 32768 into int2: value out of range"},
      {{kThree}, {oid::kText}, "failed to encode args[0]: unable to encode a list of integers into text"},
      {{kThree}, {oid::kInt8}, "failed to encode args[0]: unable to encode a list of integers into int8"},
  };
  for (const Case& c : cases) {
    EncodedArgs e;
    auto got = EncodeArgs(c.args, c.types, &e);
    // Asserted rather than expected, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(ParseTimestamp, ReadsTheServersIsoForm) {
  const std::int64_t kMarch2025 = 1740787200;  // 2025-03-01T00:00:00Z
  struct Case {
    std::string text;
    bool zone;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  // Expected seconds are the UTC time of day added to midnight: 10:15:30 at +05:30 is 04:45:30,
  // and a negative offset moves the time forward, so 00:00:00 at -00:53:28 is 00:53:28.
  const std::vector<Case> cases = {
      {"2025-03-01 10:15:30.123456+01", true, kMarch2025 + 9 * 3600 + 15 * 60 + 30, 123456000},
      {"2025-03-01 10:15:30+05:30", true, kMarch2025 + 4 * 3600 + 45 * 60 + 30, 0},
      {"2025-03-01 00:00:00-00:53:28", true, kMarch2025 + 53 * 60 + 28, 0},
      {"1900-01-01 05:21:10+05:21:10", true, -2208988800, 0},
      {"2025-03-01 10:15:30.5", false, kMarch2025 + 10 * 3600 + 15 * 60 + 30, 500000000},
      {"0044-03-15 12:00:00+00 BC", true, clock::DaysFromCivil(-43, 3, 15) * 86400 + 12 * 3600, 0},
      {"10000-01-01 00:00:00", false, clock::DaysFromCivil(10000, 1, 1) * 86400, 0},
  };
  for (const Case& c : cases) {
    auto t = ParseTimestamp(c.text, c.zone);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message;
    EXPECT_EQ(t->unix_seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
    if (!c.zone) {
      EXPECT_EQ(t->offset_seconds, 0) << c.text;
    }
  }
  // All are read with a zone, so a full timestamp without an offset fails too. "+1" lacks the
  // second hour digit, month 13 passes the digit check but not the range check, and " AD" is left
  // over after the offset.
  for (const char* bad : {"infinity", "-infinity", "2025-03-01", "2025-03-01 10:15:30", "2025-13-01 00:00:00+00",
                          "2025-03-01 10:15:30+1", "2025-03-01T10:15:30+00", "2025-03-01 10:15:30+00 AD"}) {
    auto t = ParseTimestamp(bad, true);
    ASSERT_FALSE(t.has_value()) << bad;
    EXPECT_EQ(t.error().message, std::string("cannot scan ") + bad + " into Time");
  }
}

TEST(ScanValue, ConvertsByTargetType) {
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::string s;
  // Starts filled, as opt_view and opt_time do, so that the checks at the end can tell that NULL
  // cleared it.
  std::optional<std::string> opt = "old";
  clock::Time t{};
  std::string_view view = "old";
  std::optional<std::string_view> opt_view = "old";
  std::optional<clock::Time> opt_time = clock::Time{};
  std::optional<clock::Time> due;
  struct Case {
    const char* text;  // nullptr: NULL
    Oid type;
    Target target;
    std::string want_error;  // empty: converts
  };
  // The cases share their targets and run in order: u32 is filled by the first, and the failures
  // after it must leave it alone, which the check after the loop relies on.
  const std::vector<Case> cases = {
      {"4294967295", oid::kInt8, &u32, ""},
      {"-1", oid::kInt4, &u32, "cannot scan -1 into uint32: out of range"},
      {"4294967296", oid::kInt8, &u32, "cannot scan 4294967296 into uint32: out of range"},
      {nullptr, oid::kInt4, &u32, "cannot scan NULL into uint32"},
      {"7", oid::kText, &u32, "cannot scan text column into uint32"},
      {"18446744073709551615", oid::kNumeric, &u64, ""},
      {"-1", oid::kInt8, &u64, "cannot scan -1 into uint64: out of range"},
      {"1.5", oid::kNumeric, &u64, "cannot scan 1.5 into uint64"},
      {nullptr, oid::kText, &s, "cannot scan NULL into string"},
      {"", oid::kText, &s, ""},
      {nullptr, oid::kText, &opt, ""},
      {nullptr, oid::kTimestamptz, &t, "cannot scan NULL into Time"},
      {"infinity", oid::kTimestamp, &t, "cannot scan infinity into Time"},
      {"2025-03-01", oid::kText, &t, "cannot scan text column into Time"},
      {nullptr, oid::kText, &view, "cannot scan NULL into string"},
      {nullptr, oid::kText, &opt_view, ""},
      {nullptr, oid::kTimestamptz, &opt_time, ""},
      {"2025-03-01 10:15:30", oid::kTimestamp, &due, ""},
      {"2025-03-01", oid::kText, &due, "cannot scan text column into Time"},
  };
  for (const Case& c : cases) {
    // This copy dies with the iteration, so the view targets appear here only with NULL; views of
    // a real value have their own test below.
    const std::string text = c.text ? c.text : "";
    auto got = ScanValue(text.data(), static_cast<int>(text.size()), c.text == nullptr, c.type, c.target);
    if (c.want_error.empty()) {
      // The message is built only when the expectation fails, so error() is not called on a
      // success.
      EXPECT_TRUE(got.has_value()) << text << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value()) << text;
      EXPECT_EQ(got.error().message, c.want_error);
    }
  }
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(u64, 18446744073709551615u);
  EXPECT_EQ(opt, std::nullopt);
  EXPECT_EQ(opt_view, std::nullopt);
  EXPECT_EQ(opt_time, std::nullopt);
  // 10:15:30 is 36930 seconds after midnight, and 1740787200 + 36930 = 1740824130.
  EXPECT_EQ(due, clock::InUTC(1740824130, 0));
}

TEST(ScanValue, ViewsPointIntoTheValue) {
  const std::string data = "Doing";
  std::string_view view;
  std::optional<std::string_view> opt_view;
  for (const Target& target : {Target(&view), Target(&opt_view)}) {
    ASSERT_TRUE(ScanValue(data.data(), 5, false, oid::kText, target).has_value());
  }
  EXPECT_EQ(view.data(), data.data());
  EXPECT_EQ(view, "Doing");
  ASSERT_TRUE(opt_view.has_value());
  EXPECT_EQ(opt_view->data(), data.data());
  EXPECT_EQ(*opt_view, "Doing");
}

TEST(OneLine, JoinsTheLibrarysLines) {
  struct Case {
    std::string in, want;
  };
  // In the last case "\r\n" shrinks to one blank, and the blank made from the final "\n" is
  // dropped together with the one before it.
  const std::vector<Case> cases = {
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n",
       "server closed the connection unexpectedly This probably means the server terminated abnormally"},
      {"plain", "plain"},
      {"two\r\nlines \n", "two lines"},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLine(c.in), c.want);
}

}  // namespace
}  // namespace internal::database
