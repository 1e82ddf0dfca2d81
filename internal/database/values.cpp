/*
 * Converts values in both directions between C++ and the PostgreSQL client library. On the way
 * out, EncodeArgs picks text or binary for each argument by its parameter type and leaves pointers
 * into the caller's memory or into the EncodedArgs itself, so both must outlive the send. On the
 * way in, ScanRow passes each column to ScanValue, which hands numbers to ScanUnsigned and times
 * to ParseTimestamp; the inner failure gives the reason and ScanRow adds the column's index.
 * ServerError and OneLine shape the failure texts.
 */
#include "internal/database/values.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace internal::database {

namespace {

using error::Fail;

bool IsIntegerType(Oid t) {
  // Numeric columns count as integers because they may hold whole numbers; a value such as 1.5 is
  // refused later, when ParseInteger finds text after the 1.
  return t == oid::kInt2 || t == oid::kInt4 || t == oid::kInt8 || t == oid::kOid || t == oid::kNumeric;
}

// Parameters whose binary form is the text itself.
bool IsTextType(Oid t) {
  return t == oid::kText || t == oid::kVarchar || t == oid::kBpchar || t == oid::kName ||
         t == oid::kUnknown || t == oid::kJson;
}

struct Range {
  std::int64_t min;
  std::uint64_t max;
  int bytes;
};

// IntRange gives the range and binary width of an integer parameter type.
bool IntRange(Oid t, Range* r) {
  switch (t) {
    case oid::kInt2: *r = {-32768, 32767, 2}; return true;
    case oid::kInt4: *r = {std::numeric_limits<std::int32_t>::min(), 2147483647u, 4}; return true;
    case oid::kInt8:
      *r = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 8};
      return true;
    case oid::kOid: *r = {0, 4294967295u, 4}; return true;
    default: return false;
  }
}

// Fills out from the last byte backwards, as network order puts the highest byte first: 5 in four
// bytes becomes 0, 0, 0, 5. Higher bytes of v are dropped, which is how a negative number shrinks
// to its width.
void PutBigEndian(std::uint64_t v, int bytes, char* out) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
}

struct Integer {
  bool negative;
  std::uint64_t magnitude;
};

std::string IntegerText(const Integer& v) {
  return v.negative ? fmt::format("-{}", v.magnitude) : fmt::format("{}", v.magnitude);
}

// ParseInteger reads an optionally signed decimal integer whose magnitude fits
// 64 bits.
bool ParseInteger(std::string_view s, Integer* out) {
  out->negative = !s.empty() && s.front() == '-';
  if (out->negative) s.remove_prefix(1);
  // A lone minus sign ends up empty here. from_chars takes no sign for an unsigned target, so "+5"
  // and "--5" fail as well.
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out->magnitude);
  return ec == std::errc() && p == s.data() + s.size();
}

// The cases follow the order of the alternatives in Target, as the switch in ScanValue does; a
// change of that order must reach both.
std::string_view TargetName(const Target& t) {
  switch (t.index()) {
    case 0: return "uint32";
    case 1: return "uint64";
    case 2: return "string";
    case 3: return "optional string";
    case 4: return "Time";
    case 5: return "string";
    case 6: return "optional string";
    default: return "optional Time";
  }
}

Result<std::uint64_t> ScanUnsigned(std::string_view text, Oid type, std::uint64_t max,
                                   std::string_view name) {
  if (!IsIntegerType(type)) return Fail(fmt::format("cannot scan {} column into {}", TypeName(type), name));
  // Up to nine plain digits fit every target.
  if (!text.empty() && text.size() <= 9) {
    std::uint64_t small = 0;
    bool digits = true;
    for (const char c : text) {
      // A character below '0' wraps to a huge unsigned number, so the one comparison rejects it
      // too: '-' gives 45 - 48, far above 9 once unsigned. Such text goes on to ParseInteger.
      const unsigned d = static_cast<unsigned char>(c) - '0';
      digits &= d <= 9;
      small = small * 10 + d;
    }
    if (digits) return small;
  }
  Integer v{};
  if (!ParseInteger(text, &v)) return Fail(fmt::format("cannot scan {} into {}", text, name));
  // "-0" passes as 0; other negative numbers are out of range.
  if ((v.negative && v.magnitude != 0) || v.magnitude > max)
    return Fail(fmt::format("cannot scan {} into {}: out of range", text, name));
  return v.magnitude;
}

bool Digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// ArrayItem gives the item type of an integer array parameter type.
bool ArrayItem(Oid t, Oid* item) {
  switch (t) {
    case oid::kInt2Array: *item = oid::kInt2; return true;
    case oid::kInt4Array: *item = oid::kInt4; return true;
    case oid::kInt8Array: *item = oid::kInt8; return true;
    case oid::kOidArray: *item = oid::kOid; return true;
    default: return false;
  }
}

// EncodeList writes list in the text form of an array of the parameter's
// item type, each item in range.
Result<void> EncodeList(IntList list, Oid type, std::size_t i, std::string* out) {
  Oid item = 0;
  if (!ArrayItem(type, &item))
    return Fail(fmt::format("failed to encode args[{}]: unable to encode a list of integers into {}", i,
                            TypeName(type)));
  // IntRange cannot fail here, since ArrayItem yields only int2, int4, int8 and oid.
  Range r{};
  IntRange(item, &r);
  out->reserve(list.size() * 8 + 2);
  out->push_back('{');
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k] > r.max)
      return Fail(fmt::format("failed to encode args[{}][{}]: unable to encode {} into {}: value out of range", i,
                              k, list[k], TypeName(item)));
    if (k > 0) out->push_back(',');
    fmt::format_to(std::back_inserter(*out), "{}", list[k]);
  }
  out->push_back('}');
  return {};
}

}  // namespace

std::string TypeName(Oid type) {
  switch (type) {
    case oid::kBool: return "bool";
    case oid::kBytea: return "bytea";
    case oid::kName: return "name";
    case oid::kInt8: return "int8";
    case oid::kInt2: return "int2";
    case oid::kInt4: return "int4";
    case oid::kText: return "text";
    case oid::kOid: return "oid";
    case oid::kJson: return "json";
    case oid::kUnknown: return "unknown";
    case oid::kBpchar: return "bpchar";
    case oid::kVarchar: return "varchar";
    case oid::kTimestamp: return "timestamp";
    case oid::kTimestamptz: return "timestamptz";
    case oid::kNumeric: return "numeric";
    case oid::kInt2Array: return "_int2";
    case oid::kInt4Array: return "_int4";
    case oid::kInt8Array: return "_int8";
    case oid::kOidArray: return "_oid";
    default: return fmt::format("OID {}", type);
  }
}

Result<void> EncodeArgs(const Args& args, const std::vector<Oid>& types, EncodedArgs* out) {
  if (args.size() != types.size())
    return Fail(fmt::format("expected {} arguments, got {}", types.size(), args.size()));
  const std::size_t n = args.size();
  // These defaults already describe SQL NULL, for which the client library expects a null pointer,
  // so a null argument needs no more work below.
  out->values.assign(n, nullptr);
  out->lengths.assign(n, 0);
  out->formats.assign(n, 0);
  out->ints.clear();
  // Reserving is needed for correctness, not just speed: values keeps pointers into the elements
  // of ints and texts, and a reallocation would leave them dangling. An argument adds at most one
  // element to either, so n is enough.
  out->ints.reserve(n);
  out->texts.clear();
  out->texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Oid type = types[i];
    const auto& value = args[i].value;
    if (std::holds_alternative<std::nullptr_t>(value)) continue;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      if (IsTextType(type)) {
        out->values[i] = text->data();
        out->lengths[i] = static_cast<int>(text->size());
        out->formats[i] = 1;
      } else {
        // Text format is read up to a NUL, which a string_view does not promise, hence the copy.
        // The binary branch above sends a length instead and needs no NUL.
        out->values[i] = out->texts.emplace_back(*text).c_str();
      }
      continue;
    }
    if (const auto* bytes = std::get_if<Bytes>(&value)) {
      if (type != oid::kBytea)
        return Fail(fmt::format("failed to encode args[{}]: unable to encode bytes into {}", i, TypeName(type)));
      out->values[i] = bytes->data.data();
      out->lengths[i] = static_cast<int>(bytes->data.size());
      out->formats[i] = 1;  // bytea's binary form is its bytes
      continue;
    }
    if (const auto* list = std::get_if<IntList>(&value)) {
      std::string text;
      if (auto ok = EncodeList(*list, type, i, &text); !ok) return ok;
      out->values[i] = out->texts.emplace_back(std::move(text)).c_str();
      continue;
    }
    // The magnitude of a negative number is taken in unsigned arithmetic, because negating the
    // lowest int64 would overflow; 0 - 2^63 modulo 2^64 gives 2^63 as wanted.
    const Integer v = std::holds_alternative<std::int64_t>(value)
                          ? Integer{std::get<std::int64_t>(value) < 0,
                                    std::get<std::int64_t>(value) < 0
                                        ? 0 - static_cast<std::uint64_t>(std::get<std::int64_t>(value))
                                        : static_cast<std::uint64_t>(std::get<std::int64_t>(value))}
                          : Integer{false, std::get<std::uint64_t>(value)};
    Range r{};
    if (!IntRange(type, &r)) {
      // Numbers, booleans, texts and the rest read the decimal form.
      out->values[i] = out->texts.emplace_back(IntegerText(v)).c_str();
      continue;
    }
    // The bound for negatives is the magnitude of min: for int2 it is 32768, so -32768 fits and
    // -32769 does not. For oid it is 0, which refuses -1.
    const bool fits = v.negative ? v.magnitude <= 0 - static_cast<std::uint64_t>(r.min)
                                 : v.magnitude <= r.max;
    if (!fits)
      return Fail(fmt::format("failed to encode args[{}]: unable to encode {} into {}: value out of range", i,
                              IntegerText(v), TypeName(type)));
    // Subtracting from 0 gives two's complement: -1 becomes all ones, of which an int2 keeps the
    // low two bytes, ff ff.
    const std::uint64_t bits = v.negative ? 0 - v.magnitude : v.magnitude;
    char* slot = out->ints.emplace_back().data();
    PutBigEndian(bits, r.bytes, slot);
    out->values[i] = slot;
    out->lengths[i] = r.bytes;
    out->formats[i] = 1;
  }
  return {};
}

Result<clock::Time> ParseTimestamp(std::string_view s, bool with_zone) {
  auto bad = [&] { return Fail(fmt::format("cannot scan {} into Time", s)); };
  if (s == "infinity" || s == "-infinity") return bad();
  bool bc = false;
  if (s.ends_with(" BC")) {
    bc = true;
    s.remove_suffix(3);
  }
  // The year has four digits or more.
  std::size_t i = 0;
  std::int64_t year = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 9) year = year * 10 + (s[i++] - '0');
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Positions count from the dash after the year, so longer years work too, and each length check
  // stands before the index it guards. In "2025-03-01 10:15:30" i is 4, the month starts at 5, the
  // day at 8, the hour at 11 and the second at 17; adding 15 then lands just past the seconds.
  if (i < 4 || i >= s.size() || s[i] != '-' || !Digits(s, i + 1, 2, &month) || s.size() < i + 4 ||
      s[i + 3] != '-' || !Digits(s, i + 4, 2, &day) || s.size() < i + 7 || s[i + 6] != ' ' ||
      !Digits(s, i + 7, 2, &hour) || s.size() < i + 10 || s[i + 9] != ':' ||
      !Digits(s, i + 10, 2, &minute) || s.size() < i + 13 || s[i + 12] != ':' ||
      !Digits(s, i + 13, 2, &second))
    return bad();
  i += 15;
  std::uint32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    // Weight in nanoseconds of the first digit after the point: ".5" gives 500000000 and ".123456"
    // gives 123456000. From the tenth digit on the weight is 0, and the check below refuses such a
    // length.
    std::uint32_t scale = 100'000'000;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += static_cast<std::uint32_t>(s[i++] - '0') * scale;
      scale /= 10;
    }
    if (i == start || i - start > 9) return bad();
  }
  std::int64_t offset = 0;
  if (with_zone) {
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return bad();
    // The sign covers minutes and seconds too: "-00:53:28" is -3208 seconds, although its hour is
    // 0.
    const int sign = s[i] == '-' ? -1 : 1;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, i + 1, 2, &oh)) return bad();
    i += 3;
    if (i < s.size() && s[i] == ':') {
      if (!Digits(s, i + 1, 2, &om)) return bad();
      i += 3;
      if (i < s.size() && s[i] == ':') {
        if (!Digits(s, i + 1, 2, &os)) return bad();
        i += 3;
      }
    }
    offset = sign * (oh * 3600 + om * 60 + os);
  }
  // Anything left over fails here, such as an offset on a timestamp without zone.
  if (i != s.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return bad();
  // 1 BC is year 0 in astronomical numbering, so 44 BC becomes -43.
  if (bc) year = 1 - year;
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 10:15:30+01 becomes
  // 09:15:30 UTC.
  const std::int64_t secs =
      clock::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return with_zone ? clock::InLocal(secs, nanos) : clock::InUTC(secs, nanos);
}

Result<void> ScanValue(const char* data, int len, bool null, Oid type, const Target& target) {
  // NULL is settled before data is looked at, and only the three optional targets take it.
  if (null) {
    if (auto* opt = std::get_if<std::optional<std::string>*>(&target)) {
      **opt = std::nullopt;
      return {};
    }
    if (auto* opt = std::get_if<std::optional<std::string_view>*>(&target)) {
      **opt = std::nullopt;
      return {};
    }
    if (auto* opt = std::get_if<std::optional<clock::Time>*>(&target)) {
      **opt = std::nullopt;
      return {};
    }
    return Fail(fmt::format("cannot scan NULL into {}", TargetName(target)));
  }
  const std::string_view text(data, static_cast<std::size_t>(len));
  switch (target.index()) {
    case 0: {
      auto v = ScanUnsigned(text, type, 4294967295u, "uint32");
      if (!v) return std::unexpected(v.error());
      *std::get<0>(target) = static_cast<std::uint32_t>(*v);
      return {};
    }
    case 1: {
      auto v = ScanUnsigned(text, type, std::numeric_limits<std::uint64_t>::max(), "uint64");
      if (!v) return std::unexpected(v.error());
      *std::get<1>(target) = *v;
      return {};
    }
    // String targets take a column of any type, as its text. Cases 2 and 3 copy it; 5 and 6 only
    // view data, so they are valid no longer than the result that holds it.
    case 2: std::get<2>(target)->assign(text); return {};
    case 3: std::get<3>(target)->emplace(text); return {};
    case 5: *std::get<5>(target) = text; return {};
    case 6: *std::get<6>(target) = text; return {};
    default: {
      if (type != oid::kTimestamp && type != oid::kTimestamptz)
        return Fail(fmt::format("cannot scan {} column into Time", TypeName(type)));
      auto t = ParseTimestamp(text, type == oid::kTimestamptz);
      if (!t) return std::unexpected(t.error());
      if (target.index() == 4) *std::get<4>(target) = *t;
      else *std::get<7>(target) = *t;
      return {};
    }
  }
}

Result<void> ScanRow(const PGresult* res, int row, std::initializer_list<Target> targets) {
  return ScanRow(res, row, targets, nullptr);
}

// Targets are filled from left to right, so when one fails, those before it already hold new
// values. A wrong count leaves them all untouched.
Result<void> ScanRow(const PGresult* res, int row, std::initializer_list<Target> targets, const Oid* types) {
  const int columns = PQnfields(res);
  if (static_cast<int>(targets.size()) != columns)
    return Fail(fmt::format("{} targets for {} columns", targets.size(), columns));
  int i = 0;
  for (const Target& t : targets) {
    // A NULL reads as an empty value, so only empty values need the check.
    const int len = PQgetlength(res, row, i);
    const bool null = len == 0 && PQgetisnull(res, row, i) != 0;
    auto ok = ScanValue(PQgetvalue(res, row, i), len, null, types != nullptr ? types[i] : PQftype(res, i), t);
    if (!ok) return Fail(fmt::format("can't scan into dest[{}]: {}", i, ok.error().message));
    ++i;
  }
  return {};
}

std::string OneLine(std::string_view m) {
  std::string out;
  out.reserve(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\n' || m[i] == '\r') {
      // Swallows the rest of the break and the indentation after it, so "\r\n" or "\n\t" yields
      // one blank, while tabs inside a line stay.
      while (i + 1 < m.size() && (m[i + 1] == '\n' || m[i + 1] == '\r' || m[i + 1] == '\t' || m[i + 1] == ' '))
        ++i;
      out.push_back(' ');
    } else {
      out.push_back(m[i]);
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

std::string ServerError(const PGresult* res) {
  // The nonlocalized severity reads the same whatever language the server speaks; servers too old
  // to send it give only the localized one.
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
  const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (severity != nullptr && message != nullptr && code != nullptr)
    return fmt::format("{}: {} (SQLSTATE {})", severity, message, code);
  return OneLine(PQresultErrorMessage(res));
}

}  // namespace internal::database
