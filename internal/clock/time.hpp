// Points in time with the UTC offset they are shown in, and their text forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace internal::clock {

// Time is an instant (seconds and nanoseconds since the Unix epoch, UTC)
// together with the offset from UTC in which it is expressed.
struct Time {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;          // 0 .. 999'999'999
  std::int32_t offset_seconds = 0;  // east of UTC
  bool operator==(const Time&) const = default;
};

// Now returns the current time in the process's local zone; the zone's
// offset is looked up at most once per second per thread, so a change of TZ
// shows within a second.
Time Now();

// InLocal expresses an instant in the process's local zone (as given by TZ
// and the system's zone data at that instant).
Time InLocal(std::int64_t unix_seconds, std::uint32_t nanos);

// InUTC expresses an instant with offset zero.
Time InUTC(std::int64_t unix_seconds, std::uint32_t nanos);

// AppendRFC3339 appends the RFC 3339 form with at most nine fraction digits,
// trailing zeros dropped (and the point with them when the fraction is zero),
// and "Z" for offset zero or "+hh:mm"/"-hh:mm" otherwise:
// 2025-03-01T10:15:30.123456+01:00. Returns false, appending nothing, when the
// local year lies outside 0..9999.
bool AppendRFC3339(std::string& out, const Time& t);

// WriteRFC3339 writes the form of AppendRFC3339 at p, which must have room
// for kRFC3339Bound bytes, and returns its end; nullptr, writing nothing,
// when the local year lies outside 0..9999.
inline constexpr std::size_t kRFC3339Bound = 35;
char* WriteRFC3339(char* p, const Time& t);

// ParseRFC3339 reads "YYYY-MM-DDThh:mm:ss", an optional fraction of one to
// nine digits, then "Z" or "+hh:mm"/"-hh:mm" ('t' and 'z' in lower case
// too): the forms AppendRFC3339 writes and RFC 3339's date-time. The
// result keeps the offset it was written with. nullopt for anything else,
// for a date that does not exist (February 30) and for a leap second.
std::optional<Time> ParseRFC3339(std::string_view text);

// AppendLogPrefix appends "YYYY/MM/DD hh:mm:ss " of the time's wall clock.
void AppendLogPrefix(std::string& out, const Time& t);

// Civil date helpers on the proleptic Gregorian calendar (any year).
struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
};
Civil ToCivil(const Time& t);
std::int64_t DaysFromCivil(std::int64_t y, int m, int d);

}  // namespace internal::clock
