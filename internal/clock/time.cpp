/*
 * Converts between Unix seconds, civil dates and their text forms, and finds the local zone's
 * offset. Both date conversions count days in 400-year eras that begin on March 1, and the writers
 * get their fields from ToCivil. ParseRFC3339 goes the other way through DaysFromCivil. Now takes
 * its offset from InLocal, and both keep results per thread, so no lock of their own is needed.
 */
#include "internal/clock/time.hpp"

#include <cstdint>
#include <ctime>

namespace internal::clock {

namespace {

// Rounds toward minus infinity where C++ division truncates: -1 / 86400 is 0 with remainder -1, so
// q drops to -1, the day before the epoch.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Needs v in 0..99; a larger value would give a character beyond '9'.
void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void Append4(std::string& out, int v) {
  Append2(out, v / 100);
  Append2(out, v % 100);
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // January and February count to the previous year, so a leap day is the last day of its year and
  // shifts no later month.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Months run from March = 0, and (153 * month + 2) / 5 gives the days before them: for May, (306
  // + 2) / 5 = 61, which is March's 31 plus April's 30.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the epoch
  // comes out as day 0.
  return era * 146097 + doe - 719468;
}

Civil ToCivil(const Time& t) {
  // The offset goes in before the split into days, so the date too is the local one.
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t secs = local - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the correction it would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February belong to the next calendar year.
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return Civil{y, m, d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
               static_cast<int>(secs % 60)};
}

Time InUTC(std::int64_t unix_seconds, std::uint32_t nanos) { return Time{unix_seconds, nanos, 0}; }

namespace {

// Number reads n digits at s[at]; -1 when they are not all digits.
int Number(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<Time> ParseRFC3339(std::string_view s) {
  // Number returns -1 for a field past the end, so these reads are allowed before the length is
  // known.
  const int year = Number(s, 0, 4), month = Number(s, 5, 2), day = Number(s, 8, 2);
  const int hour = Number(s, 11, 2), minute = Number(s, 14, 2), second = Number(s, 17, 2);
  // The length test must stay first: it guards the direct indexing that follows, including s[19]
  // below.
  if (s.size() < 20 || year < 0 || month < 1 || month > 12 || day < 1 || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || hour < 0 || hour > 23 || s[13] != ':' || minute < 0 || minute > 59 ||
      s[16] != ':' || second < 0 || second > 59)
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1] + (month == 2 && Leap(year) ? 1 : 0)) return std::nullopt;
  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (s[at] == '.') {
    // The first fraction digit is worth 100'000'000 ns, so ".5" gives 500'000'000. The ninth is
    // worth 1, and a tenth is refused, not rounded.
    std::uint32_t scale = 100'000'000;
    const std::size_t start = ++at;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      if (at - start >= 9) return std::nullopt;
      nanos += static_cast<std::uint32_t>(s[at] - '0') * scale;
      scale /= 10;
    }
    if (at == start) return std::nullopt;
  }
  std::int32_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int oh = Number(s, at + 1, 2), om = Number(s, at + 4, 2);
    // The bound on at + 3 comes before s[at + 3] is read; a colon is required, so "+0100" fails.
    if (oh < 0 || oh > 23 || at + 3 >= s.size() || s[at + 3] != ':' || om < 0 || om > 59) return std::nullopt;
    offset = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone, even a blank, makes the text invalid.
  if (at != s.size()) return std::nullopt;
  const std::int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The text holds local time, so its offset is subtracted: 06:38:50+01:00 is 05:38:50 UTC.
  return Time{local - offset, nanos, offset};
}

namespace {

std::int32_t AskOffset(std::int64_t unix_seconds) {
  std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

// ZoneHour remembers the offset of one hour of time in which the zone keeps
// one offset (the same at its first and its last second), as it was under
// the zone settings that tzset() left in the globals below.
struct ZoneHour {
  std::int64_t hour = INT64_MIN;
  long zone = 0;
  const char* name = nullptr;
  std::int32_t offset = 0;
};

}  // namespace

Time InLocal(std::int64_t unix_seconds, std::uint32_t nanos) {
  // Asking the C library takes its global zone lock, which many threads
  // reading lists of times would queue on; zones change their offset at most
  // once an hour, so each thread keeps the offsets of a few hours.
  thread_local ZoneHour cache[8];
  // Rounds down for negative seconds too: -1 gives (-1 - 3599) / 3600 = -1, the hour before the
  // epoch, not hour 0.
  const std::int64_t hour = unix_seconds >= 0 ? unix_seconds / 3600 : (unix_seconds - 3599) / 3600;
  // The unsigned cast keeps the index in 0..7 for hours before 1970.
  ZoneHour& slot = cache[static_cast<std::uint64_t>(hour) % 8];
  // A hit needs the same hour and unchanged zone globals; the hour alone would return the old
  // offset after tzset() has switched zones.
  if (slot.hour == hour && slot.zone == ::timezone && slot.name == ::tzname[0]) {
    return Time{unix_seconds, nanos, slot.offset};
  }
  const std::int32_t offset = AskOffset(unix_seconds);
  // An hour whose ends differ from the asked instant holds a change of offset, so it is not stored
  // and is asked for anew each time.
  if (AskOffset(hour * 3600) == offset && AskOffset(hour * 3600 + 3599) == offset) {
    slot = ZoneHour{hour, ::timezone, ::tzname[0], offset};
  }
  return Time{unix_seconds, nanos, offset};
}

Time Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The zone's offset changes only at whole seconds; asking the C library
  // takes its global zone lock, so each thread asks once per second.
  thread_local std::int64_t cached_second = INT64_MIN;
  thread_local std::int32_t cached_offset = 0;
  if (ts.tv_sec != cached_second) {
    cached_offset = InLocal(ts.tv_sec, 0).offset_seconds;
    cached_second = ts.tv_sec;
  }
  return Time{ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec), cached_offset};
}

char* WriteRFC3339(char* p, const Time& t) {
  const Civil c = ToCivil(t);
  // Checked before the first byte is written, so a failure leaves the buffer untouched.
  if (c.year < 0 || c.year > 9999) return nullptr;
  auto two = [](char* q, int v) {
    q[0] = static_cast<char>('0' + v / 10);
    q[1] = static_cast<char>('0' + v % 10);
  };
  const int year = static_cast<int>(c.year);
  two(p, year / 100);
  two(p + 2, year % 100);
  p[4] = '-';
  two(p + 5, c.month);
  p[7] = '-';
  two(p + 8, c.day);
  p[10] = 'T';
  two(p + 11, c.hour);
  p[13] = ':';
  two(p + 14, c.minute);
  p[16] = ':';
  two(p + 17, c.second);
  p += 19;
  if (t.nanos != 0) {
    char digits[9];
    std::uint32_t n = t.nanos;
    // Fills from the right to keep leading zeros: 1 ns becomes 000000001, and 340'000'000 is later
    // cut to 34.
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    *p++ = '.';
    for (int i = 0; i < len; ++i) *p++ = digits[i];
  }
  if (t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    std::int32_t off = t.offset_seconds;
    *p++ = off < 0 ? '-' : '+';
    // The sign is already written, so the split works on the positive value: -34200 becomes 570
    // minutes, then 09:30.
    if (off < 0) off = -off;
    const std::int32_t minutes = off / 60;
    two(p, static_cast<int>(minutes / 60));
    p[2] = ':';
    two(p + 3, static_cast<int>(minutes % 60));
    p += 5;
  }
  return p;
}

bool AppendRFC3339(std::string& out, const Time& t) {
  // The bound of 35 is 19 bytes of date and time, 10 of point and fraction, and 6 of offset. No
  // terminator is written, so the end pointer gives the length.
  char buf[kRFC3339Bound];
  char* end = WriteRFC3339(buf, t);
  if (end == nullptr) return false;
  out.append(buf, end);
  return true;
}

void AppendLogPrefix(std::string& out, const Time& t) {
  const Civil c = ToCivil(t);
  // Unlike the RFC 3339 form this cannot refuse a year, so the year is cut to its last four
  // digits.
  Append4(out, static_cast<int>(c.year % 10000));
  out.push_back('/');
  Append2(out, c.month);
  out.push_back('/');
  Append2(out, c.day);
  out.push_back(' ');
  Append2(out, c.hour);
  out.push_back(':');
  Append2(out, c.minute);
  out.push_back(':');
  Append2(out, c.second);
  out.push_back(' ');
}

}  // namespace internal::clock
