/*
 * Produces JSON values in two ways: Append functions add to a string, while Write functions fill
 * memory the caller has sized with the matching bound and return the new end. The id list joins
 * the two by running WriteUint inside AppendBounded.
 */
#include "internal/json/write.hpp"

#include <charconv>

namespace internal::json {

void AppendUint(std::string& out, std::uint64_t v) {
  char buf[kUintBound];
  out.append(buf, WriteUint(buf, v));
}

void AppendText(std::string& out, std::string_view s) { AppendQuoted(out, s, Escape::kHtml); }

void AppendBool(std::string& out, bool v) { out.append(v ? "true" : "false"); }

bool AppendTime(std::string& out, const clock::Time& t) {
  out.push_back('"');
  // On failure the opening quotation mark is already in out and stays there.
  if (!clock::AppendRFC3339(out, t)) return false;
  out.push_back('"');
  return true;
}

bool AppendOptionalTime(std::string& out, const std::optional<clock::Time>& t) {
  if (!t) {
    out.append("null");
    return true;
  }
  return AppendTime(out, *t);
}

bool AppendJSON(std::string& out, std::uint64_t v) {
  AppendUint(out, v);
  return true;
}

bool AppendJSON(std::string& out, const std::vector<std::uint32_t>& ids) {
  // An id has at most 10 digits (4294967295) and a comma, hence 11 each, plus 2 for the brackets.
  return AppendBounded(out, 2 + ids.size() * 11, [&](char* p) {
    *p++ = '[';
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i != 0) *p++ = ',';
      p = WriteUint(p, ids[i]);
    }
    *p++ = ']';
    return std::pair{p, true};
  });
}

std::size_t TextBound(std::string_view s) { return QuotedBound(s); }

// 4 is the length of null.
std::size_t OptionalTextBound(std::optional<std::string_view> s) { return s ? QuotedBound(*s) : 4; }

char* WriteUint(char* p, std::uint64_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
  return std::to_chars(p, p + kUintBound, v).ptr;
}

char* WriteText(char* p, std::string_view s) { return WriteQuoted(p, s, Escape::kHtml); }

char* WriteOptionalText(char* p, std::optional<std::string_view> s) {
  if (s) return WriteText(p, *s);
  return WriteLiteral(p, "null");
}

}  // namespace internal::json
