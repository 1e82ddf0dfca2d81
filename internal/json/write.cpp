#include "internal/json/write.hpp"

#include <charconv>

#include "internal/json/escape.hpp"

namespace internal::json {

void AppendUint(std::string& out, std::uint64_t v) {
  char buf[20];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendText(std::string& out, std::string_view s) { AppendQuoted(out, s, Escape::kHtml); }

void AppendOptionalText(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    AppendText(out, *s);
  } else {
    out.append("null");
  }
}

bool AppendJSON(std::string& out, std::uint64_t v) {
  AppendUint(out, v);
  return true;
}

bool AppendJSON(std::string& out, const std::vector<std::uint32_t>& ids) {
  out.reserve(out.size() + 2 + ids.size() * 11);
  out.push_back('[');
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out.push_back(',');
    AppendUint(out, ids[i]);
  }
  out.push_back(']');
  return true;
}

}  // namespace internal::json
