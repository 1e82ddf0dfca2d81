/*
 * Reads a connection string into ConnParams, checks the settings and hides passwords in the text
 * of errors. ParseConnString sends a URI to the client library's parser and anything else to
 * ParseKeywordValue, then has Validate check the result together with the environment variables
 * that fill empty settings. Each step reports at most one Problem, and the first one found becomes
 * the error, next to the masked string. The keyword/value parser and PasswordSpans share KeyAt and
 * ReadValue, so masking follows the same reading rules as parsing.
 */
#include "internal/database/connstring.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "internal/text/ascii.hpp"

namespace internal::database {

namespace {

using error::Fail;
using error::Result;

// The keywords of the client library (libpq 15).
constexpr std::array<std::string_view, 36> kKeywords = {
    "service",         "user",
    "password",        "passfile",
    "channel_binding", "connect_timeout",
    "dbname",          "host",
    "hostaddr",        "port",
    "client_encoding", "options",
    "application_name", "fallback_application_name",
    "keepalives",      "keepalives_idle",
    "keepalives_interval", "keepalives_count",
    "tcp_user_timeout", "sslmode",
    "sslcompression",  "sslcert",
    "sslkey",          "sslpassword",
    "sslrootcert",     "sslcrl",
    "sslcrldir",       "sslsni",
    "requirepeer",     "ssl_min_protocol_version",
    "ssl_max_protocol_version", "gssencmode",
    "krbsrvname",      "gsslib",
    "replication",     "target_session_attrs",
};

// The library's notion of white space (C locale isspace).
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Gives s.size() when only blanks are left, so callers must test the result before indexing.
std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// ReadValue reads one value starting at i (already past the blanks after
// "="). Returns the end position; sets *unterminated for an unclosed quote.
std::size_t ReadValue(std::string_view s, std::size_t i, std::string* out, bool* unterminated) {
  *unterminated = false;
  // A quoted value ends just past its closing quote, with no blank required, so in
  // "host='a'port=5" the next setting starts right at "port".
  if (i < s.size() && s[i] == '\'') {
    ++i;
    for (;;) {
      if (i >= s.size()) {
        *unterminated = true;
        return i;
      }
      // An escaped quote does not close the value: 'it\'s' gives it's. A backslash at the very end
      // leaves i at s.size(), and the next pass reports the quote as unterminated.
      if (s[i] == '\\') {
        ++i;
        if (i < s.size()) out->push_back(s[i++]);
        continue;
      }
      if (s[i] == '\'') return i + 1;
      out->push_back(s[i++]);
    }
  }
  while (i < s.size() && !IsSpace(s[i])) {
    if (s[i] == '\\') {
      ++i;
      // A lone backslash at the end of the string adds nothing to the value.
      if (i < s.size()) out->push_back(s[i++]);
    } else {
      out->push_back(s[i++]);
    }
  }
  return i;
}

// KeyAt reads "word<blanks>=" at i. Returns the position after "=" and sets
// *key, or npos when no "=" follows the word.
std::size_t KeyAt(std::string_view s, std::size_t i, std::string_view* key) {
  const std::size_t start = i;
  while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
  *key = s.substr(start, i - start);
  // For "host = db" the key is "host", the "=" is at 5 and the result is 6. *key is set even when
  // npos is returned, since ParseKeywordValue names that word in its error. A string such as "=x"
  // gives an empty key, which no keyword matches.
  i = SkipSpace(s, i);
  if (i >= s.size() || s[i] != '=') return std::string_view::npos;
  return i + 1;
}

// An "=" alone is not enough: a password word such as "a=b" has an unknown key and so does not end
// the password's span.
bool StartsKnownSetting(std::string_view s, std::size_t i) {
  std::string_view key;
  return KeyAt(s, i, &key) != std::string_view::npos && IsConnKeyword(key);
}

// Byte offsets into the string, with end not included.
struct Span {
  std::size_t begin, end;
};

// PasswordSpans finds, at every setting that reads "password=", the span of
// its value (from just after "=") by the keyword/value rules, extended over
// the following words up to the next one that starts a known setting. The
// settings are found in two walks, whose spans are merged: from word to word
// (for a malformed string), and from value to value as the string is read
// (a quoted value may hold blanks, and a setting may follow it directly).
std::vector<Span> PasswordSpans(std::string_view s) {
  std::vector<Span> spans;
  // The walk by value finds what the walk by word misses: in "application_name='a b'password=c"
  // the second word is "b'password=c", whose key is not "password", while the end of the quoted
  // value lands exactly on "password".
  for (const bool by_value : {false, true}) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (IsSpace(s[i])) {
        ++i;
        continue;
      }
      std::string_view key;
      const std::size_t after = KeyAt(s, i, &key);
      std::size_t word_end = i;
      while (word_end < s.size() && !IsSpace(s[word_end])) ++word_end;
      if (after == std::string_view::npos) {
        i = word_end;
        continue;
      }
      std::string ignored;
      bool unterminated = false;
      std::size_t end = ReadValue(s, SkipSpace(s, after), &ignored, &unterminated);
      if (key != "password") {
        // Both choices move forward: word_end lies past the non-blank character at i, and end lies
        // past the "=".
        i = by_value ? end : word_end;
        continue;
      }
      // In "password=my secret host=db" the value read ends at 11. The word at 12, "secret",
      // starts no known setting, so end moves to 18; "host=" at 19 stops the loop, and the span is
      // 9 to 18.
      for (;;) {
        const std::size_t next = SkipSpace(s, end);
        if (next >= s.size() || StartsKnownSetting(s, next)) break;
        end = next;
        while (end < s.size() && !IsSpace(s[end])) ++end;
      }
      spans.push_back({after, end});
      i = end;
    }
  }
  // Both walks usually find the same setting, so spans repeat or overlap. Sorting by begin and
  // joining those that meet leaves them ordered and disjoint, which MaskPassword relies on when it
  // copies the text between them.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& sp : spans) {
    if (!merged.empty() && sp.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, sp.end);
    } else {
      merged.push_back(sp);
    }
  }
  return merged;
}

bool InSpans(const std::vector<Span>& spans, std::size_t pos) {
  return std::any_of(spans.begin(), spans.end(),
                     [pos](const Span& sp) { return pos >= sp.begin && pos < sp.end; });
}

bool IsURI(std::string_view s) {
  return s.starts_with("postgresql://") || s.starts_with("postgres://");
}

std::string MaskURI(std::string_view s) {
  std::string out(s);
  // IsURI has already matched the scheme, so "://" is present.
  const std::size_t scheme_end = out.find("://") + 3;
  // The client library reads the credentials up to the first "/", so a
  // password may hold "?".
  std::size_t auth_end = out.find('/', scheme_end);
  if (auth_end == std::string::npos) auth_end = out.size();
  const std::size_t at = out.rfind('@', auth_end);
  if (at != std::string::npos && at >= scheme_end) {
    // A colon after the "@" belongs to the port, and without one before it there is no password to
    // replace.
    const std::size_t colon = out.find(':', scheme_end);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "xxxxx");
  }
  std::size_t q = out.find('?');
  while (q != std::string::npos) {
    const std::size_t start = q + 1;
    std::size_t end = out.find('&', start);
    if (end == std::string::npos) end = out.size();
    // The library decodes the keys: one with an escape may name the password.
    const std::string_view param = std::string_view(out).substr(start, end - start);
    // param and key are views into out and are invalid after the replace below; eq is an offset
    // and stays usable.
    const std::size_t eq = param.find('=');
    const std::string_view key = param.substr(0, eq);
    if (eq != std::string_view::npos && (key == "password" || key.find('%') != std::string_view::npos)) {
      out.replace(start + eq + 1, end - start - eq - 1, "xxxxx");
      // The 5 is the length of "xxxxx" and must change with it. For "password=abc", eq is 8, so
      // end moves to start + 14, where the next "&" or the end of the string is.
      end = start + eq + 1 + 5;
    }
    q = end < out.size() ? end : std::string::npos;
  }
  return out;
}

// Problem is one reason to reject a string: what failed and why.
struct Problem {
  std::string what;
  // May be empty, in which case ParseConnString leaves out the parentheses.
  std::string cause;
};

// An empty source means the value came from the string itself; otherwise the variable is named, as
// in PGPORT "abc".
std::string Describe(std::string_view source, std::string_view value) {
  if (source.empty()) return fmt::format("\"{}\"", value);
  return fmt::format("{} \"{}\"", source, value);
}

bool WholeNumber(std::string_view v, long* out) {
  // As the library reads integers: blanks around an optionally signed run of
  // digits.
  std::size_t i = SkipSpace(v, 0);
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  const std::size_t digits = i;
  long n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    // Tested before each further digit, which makes 10000000009 the largest value accepted and
    // keeps n within a 64-bit long.
    if (n > 1'000'000'000L) return false;
    n = n * 10 + (v[i++] - '0');
  }
  // Refuses a value without digits, such as "" or "+", and one with text after them, such as "5s";
  // " 10 " passes as 10. *out is written only on success.
  if (i == digits || SkipSpace(v, i) != v.size()) return false;
  *out = negative ? -n : n;
  return true;
}

using text::SplitList;

std::optional<Problem> CheckPorts(std::string_view value, std::string_view source,
                                  std::string_view hosts) {
  const auto ports = SplitList(value);
  for (std::string_view p : ports) {
    if (p.empty()) continue;
    // WholeNumber alone would accept blanks and a sign, so "+5432" is turned away by this test.
    const bool digits = std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
    long n = 0;
    if (!digits || !WholeNumber(p, &n) || n < 1 || n > 65535)
      return Problem{"invalid port",
                     fmt::format("{} is not a whole number from 1 to 65535", Describe(source, p))};
  }
  // No host at all counts as one. A single port serves all hosts, but several must match in
  // number: "5432,5433" with three hosts fails with "2 ports for 3 hosts". ResolveHosts picks its
  // ports by the same rule.
  const std::size_t nhosts = hosts.empty() ? 1 : SplitList(hosts).size();
  if (ports.size() > 1 && ports.size() != nhosts)
    return Problem{"invalid port", fmt::format("{} ports for {} hosts", ports.size(), nhosts)};
  return std::nullopt;
}

// Only the form is checked, so zero and negative numbers pass.
std::optional<Problem> CheckInteger(std::string_view keyword, std::string_view value,
                                    std::string_view source) {
  long n = 0;
  if (WholeNumber(value, &n)) return std::nullopt;
  return Problem{fmt::format("invalid {}", keyword),
                 fmt::format("{} is not a whole number", Describe(source, value))};
}

// The match is exact and case-sensitive, so "Require" is refused for sslmode; the error lists the
// accepted values in the order given.
std::optional<Problem> CheckChoice(std::string_view keyword, std::string_view value,
                                   std::string_view source,
                                   std::initializer_list<std::string_view> choices) {
  if (std::find(choices.begin(), choices.end(), value) != choices.end()) return std::nullopt;
  std::string list;
  for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
  return Problem{fmt::format("invalid {}", keyword),
                 fmt::format("{} is not one of {}", Describe(source, value), list)};
}

// A variable set to nothing counts as unset. The pointer belongs to the environment and holds only
// until that is changed.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// Effective gives the string's value for a keyword, or the named environment
// variable's when the string leaves it empty; *source names the variable.
std::string_view Effective(const ConnParams& params, std::string_view keyword, const char* env,
                           std::string_view* source) {
  // The view returned points into params or the environment, so it must not outlive a change to
  // either.
  std::string_view v = Lookup(params, keyword);
  *source = "";
  if (!v.empty() || env == nullptr) return v;
  if (const char* e = Env(env)) {
    *source = env;
    return e;
  }
  return {};
}

// Checks ports, then integers, then choices, and stops at the first problem. src is overwritten by
// each call to Effective, so every check has to follow its own call directly.
std::optional<Problem> Validate(const ConnParams& params) {
  std::string_view src;
  std::string_view hosts = Effective(params, "host", "PGHOST", &src);
  // hostaddr is read only to count the hosts that the ports are compared with.
  if (hosts.empty()) hosts = Effective(params, "hostaddr", "PGHOSTADDR", &src);
  if (std::string_view port = Effective(params, "port", "PGPORT", &src); !port.empty())
    if (auto p = CheckPorts(port, src, hosts)) return p;

  struct IntSetting {
    std::string_view keyword;
    const char* env;
  };
  // A null env means that only the value in the string is checked.
  for (const IntSetting& s : {IntSetting{"connect_timeout", "PGCONNECT_TIMEOUT"},
                              IntSetting{"keepalives", nullptr},
                              IntSetting{"keepalives_idle", nullptr},
                              IntSetting{"keepalives_interval", nullptr},
                              IntSetting{"keepalives_count", nullptr},
                              IntSetting{"tcp_user_timeout", nullptr}}) {
    if (std::string_view v = Effective(params, s.keyword, s.env, &src); !v.empty())
      if (auto p = CheckInteger(s.keyword, v, src)) return p;
  }

  struct ChoiceSetting {
    std::string_view keyword;
    const char* env;
    std::initializer_list<std::string_view> choices;
  };
  const ChoiceSetting choices[] = {
      {"sslmode", "PGSSLMODE", {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}},
      {"gssencmode", "PGGSSENCMODE", {"disable", "prefer", "require"}},
      {"channel_binding", "PGCHANNELBINDING", {"disable", "prefer", "require"}},
      {"target_session_attrs",
       "PGTARGETSESSIONATTRS",
       {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}},
  };
  for (const ChoiceSetting& s : choices) {
    if (std::string_view v = Effective(params, s.keyword, s.env, &src); !v.empty())
      if (auto p = CheckChoice(s.keyword, v, src, s.choices)) return p;
  }
  return std::nullopt;
}

// A repeated keyword overwrites in place: "host=a port=1 host=b" leaves host "b" first and port
// "1" second.
void Store(ConnParams* params, std::string key, std::string value) {
  for (auto& [k, v] : *params) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  params->emplace_back(std::move(key), std::move(value));
}

// ParseKeywordValue reads the whole string; the first problem wins.
std::optional<Problem> ParseKeywordValue(std::string_view s, ConnParams* params) {
  // Worked out over the whole string beforehand, so that an error can tell from a word's position
  // whether it may be named. For "password=my secret" the parser stops at "secret", and the error
  // says "a word of the password" instead.
  const std::vector<Span> secret = PasswordSpans(s);
  // A word inside a password's span is part of the password: not named.
  auto named = [&](std::size_t pos, std::string_view prefix, std::string_view word) {
    return InSpans(secret, pos) ? fmt::format("{} a word of the password", prefix)
                                : fmt::format("{} \"{}\"", prefix, word);
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (IsSpace(s[i])) {
      ++i;
      continue;
    }
    const std::size_t key_pos = i;
    std::string_view key;
    const std::size_t after = KeyAt(s, i, &key);
    if (after == std::string_view::npos)
      return Problem{"failed to parse as keyword/value", named(key_pos, "missing \"=\" after", key)};
    std::string value;
    bool unterminated = false;
    i = ReadValue(s, SkipSpace(s, after), &value, &unterminated);
    // Tested before the keyword, so an unknown keyword with an open quote is reported as the
    // unterminated quote.
    if (unterminated) return Problem{"failed to parse as keyword/value", "unterminated quoted string"};
    if (!IsConnKeyword(key))
      return Problem{"failed to parse as keyword/value", named(key_pos, "unknown keyword", key)};
    Store(params, std::string(key), std::move(value));
  }
  return std::nullopt;
}

std::optional<Problem> ParseURI(std::string_view s, ConnParams* params) {
  char* err = nullptr;
  // The view need not end in a null character, which PQconninfoParse requires.
  const std::string text(s);
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(PQconninfoParse(text.c_str(), &err),
                                                                    &PQconninfoFree);
  // The library allocates the message, so it has to be freed here even though its text is dropped.
  if (err != nullptr) PQfreemem(err);
  // The library's message may quote parts of the URI, the password among
  // them, so it is not passed on.
  if (!opts) return Problem{"failed to parse as URL", ""};
  // The array lists every option the library knows and ends with a null keyword. Options the URI
  // does not give have a null val and are skipped, which leaves them to the environment lookup in
  // Validate.
  for (PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o)
    if (o->val != nullptr) Store(params, o->keyword, o->val);
  return std::nullopt;
}

}  // namespace

// Decides both what ParseKeywordValue accepts and where a password's span ends, so a change to
// kKeywords affects parsing and masking alike. The comparison is case-sensitive.
bool IsConnKeyword(std::string_view keyword) {
  return std::find(kKeywords.begin(), kKeywords.end(), keyword) != kKeywords.end();
}

// An absent keyword and one with an empty value look the same to the caller. The view points into
// params and must not be used after Set changes them.
std::string_view Lookup(const ConnParams& params, std::string_view keyword) {
  for (const auto& [k, v] : params)
    if (k == keyword) return v;
  return {};
}

void Set(ConnParams& params, std::string_view keyword, std::string value) {
  for (auto& [k, v] : params) {
    if (k == keyword) {
      v = std::move(value);
      return;
    }
  }
  params.emplace_back(std::string(keyword), std::move(value));
}

// The replacement has a fixed width, so it does not show the password's length. "user=a password=b
// c port=1" becomes "user=a password=xxxxx port=1".
std::string MaskPassword(std::string_view s) {
  if (IsURI(s)) return MaskURI(s);
  std::string out;
  std::size_t at = 0;
  for (const Span& sp : PasswordSpans(s)) {
    out.append(s.substr(at, sp.begin - at));
    out.append("xxxxx");
    at = sp.end;
  }
  out.append(s.substr(at));
  return out;
}

Result<ConnParams> ParseConnString(std::string_view s) {
  ConnParams params;
  std::optional<Problem> problem = IsURI(s) ? ParseURI(s, &params) : ParseKeywordValue(s, &params);
  // Runs only on a string that was read without a problem, so a syntax error is reported ahead of
  // a bad value.
  if (!problem) problem = Validate(params);
  if (!problem) return params;
  // For "port=0" the whole text is: cannot parse `port=0`: invalid port ("0" is not a whole number
  // from 1 to 65535).
  std::string text = fmt::format("cannot parse `{}`: {}", MaskPassword(s), problem->what);
  if (!problem->cause.empty()) text += fmt::format(" ({})", problem->cause);
  return Fail(std::move(text));
}

std::optional<std::chrono::seconds> ConnectBound(const ConnParams& params) {
  std::string_view source;
  const std::string_view v = Effective(params, "connect_timeout", "PGCONNECT_TIMEOUT", &source);
  long n = 0;
  // A value that is not a whole number is treated like a missing one and gives the two minutes.
  if (v.empty() || !WholeNumber(v, &n)) return std::chrono::minutes(2);
  // OpenConnection starts no timer when it gets nullopt.
  if (n <= 0) return std::nullopt;
  return std::chrono::seconds(n);
}

}  // namespace internal::database
