// Pieces of the compact JSON written into response bodies: numbers, texts,
// optional texts (null when absent) and the two payloads that are not records (a count and a
// list of ids). Everything appends to a caller's buffer in one pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/clock/time.hpp"
#include "internal/json/escape.hpp"

namespace internal::json {

// AppendUint appends v in decimal.
void AppendUint(std::string& out, std::uint64_t v);

// AppendText appends s as a JSON string with the response escapes
// (Escape::kHtml).
void AppendText(std::string& out, std::string_view s);

// AppendBool appends true or false.
void AppendBool(std::string& out, bool v);

// AppendTime appends the RFC 3339 form of t (clock::AppendRFC3339) in
// quotes; false when its year lies outside 0..9999. AppendOptionalTime
// appends null for none.
bool AppendTime(std::string& out, const clock::Time& t);
bool AppendOptionalTime(std::string& out, const std::optional<clock::Time>& t);

// AppendJSON appends a count as a decimal number. Always true.
bool AppendJSON(std::string& out, std::uint64_t v);

// AppendJSON appends a list of ids as an array of decimal numbers; an empty
// list is []. Always true.
bool AppendJSON(std::string& out, const std::vector<std::uint32_t>& ids);

// AppendArray appends the items of list as an array, each by append(out,
// item), which returns false when it cannot write one; false then at once.
template <class T, class F>
bool AppendArray(std::string& out, const std::vector<T>& list, F&& append) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    if (!append(out, list[i])) return false;
  }
  out.push_back(']');
  return true;
}

// Writing straight into memory: each Write function writes at p and returns
// the end of what it wrote; p must have room for the matching bound.
// Records use them through AppendBounded to write a whole value at once.
// The optional texts are views, so that an owned text and one that lives
// elsewhere (a database row) are written alike.

inline constexpr std::size_t kUintBound = 20;
std::size_t TextBound(std::string_view s);
std::size_t OptionalTextBound(std::optional<std::string_view> s);

char* WriteUint(char* p, std::uint64_t v);
char* WriteText(char* p, std::string_view s);
char* WriteOptionalText(char* p, std::optional<std::string_view> s);
inline char* WriteLiteral(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// AppendBounded makes room for bound more bytes and calls write(p) with p at
// the end of out; write returns the end of what it wrote, which becomes the
// new end of out, and whether it succeeded (on failure out keeps what was
// written).
template <class F>
bool AppendBounded(std::string& out, std::size_t bound, F&& write) {
  const std::size_t old = out.size();
  bool ok = true;
  out.resize_and_overwrite(old + bound, [&](char* buf, std::size_t) {
    auto [end, good] = write(buf + old);
    ok = good;
    return static_cast<std::size_t>(end - buf);
  });
  return ok;
}

}  // namespace internal::json
