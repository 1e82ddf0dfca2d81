/*
 * Turns a YAML file and the environment into a checked configuration. Load reads the file, Parse
 * copies its scalars as text into the Config, and ApplyEnv lays environment values and defaults
 * over them. ResolveLimits and ResolveOidc then check those texts and derive the typed values. The
 * order matters: the checks need the final texts, and the default for max_streams needs the final
 * max_connections. Parse gathers the faults of a document into one message, while the later steps
 * stop at the first.
 */
#include "internal/config/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "internal/text/ascii.hpp"

namespace internal::config {

namespace {

// Decoder walks the document and collects every fault before failing.
class Decoder {
 public:
  using Lists = std::vector<std::pair<std::string_view, std::vector<std::string>*>>;

  // Copies the known keys of one mapping to the fields paired with them. Unknown keys are ignored
  // without a fault, and a null section leaves its fields as they were.
  void Section(const YAML::Node& node, std::string_view name,
               const std::vector<std::pair<std::string_view, std::string*>>& fields, const Lists& lists = {}) {
    if (node.IsNull()) return;
    if (!node.IsMap()) {
      Fault(node, fmt::format("cannot unmarshal {} into section {}", Describe(node), name));
      return;
    }
    // Repeats are recorded as faults, so it does not matter which of two equal keys is written
    // last: Parse fails anyway.
    CheckRepeats(node);
    for (const auto& kv : node) {
      const std::string& key = kv.first.Scalar();
      for (const auto& [k, dest] : fields) {
        if (key == k) Text(kv.second, key, dest);
      }
      for (const auto& [k, dest] : lists) {
        if (key == k) List(kv.second, key, dest);
      }
    }
  }

  // List reads a list of scalars; null items are skipped and null clears.
  void List(const YAML::Node& node, std::string_view key, std::vector<std::string>* dest) {
    // Cleared before any check, so a list given in the file replaces earlier content and does not
    // add to it.
    dest->clear();
    if (node.IsNull()) return;
    if (!node.IsSequence()) {
      Fault(node, fmt::format("cannot unmarshal {} into list {}", Describe(node), key));
      return;
    }
    for (const auto& item : node) {
      if (item.IsNull()) continue;
      if (!item.IsScalar()) {
        Fault(item, fmt::format("cannot unmarshal {} into text {}", Describe(item), key));
        // Goes on after a bad item, so one run reports every faulty item of the list.
        continue;
      }
      dest->push_back(item.Scalar());
    }
  }

  // Keeps a scalar as written: `port: 3000` gives "3000", and numbers are judged later by
  // ResolveLimits. Null empties the field, which lets ApplyEnv put its default there.
  void Text(const YAML::Node& node, std::string_view key, std::string* dest) {
    if (node.IsNull()) {
      dest->clear();
    } else if (node.IsScalar()) {
      *dest = node.Scalar();
    } else {
      Fault(node, fmt::format("cannot unmarshal {} into text {}", Describe(node), key));
    }
  }

  void CheckRepeats(const YAML::Node& map) {
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& kv : map) {
      if (!kv.first.IsScalar()) continue;
      const std::string& key = kv.first.Scalar();
      // The library counts lines from 0, messages from 1.
      const int line = kv.first.Mark().line + 1;
      for (const auto& [k, l] : seen) {
        if (k == key) {
          faults_.push_back(fmt::format("line {}: mapping key \"{}\" already defined at line {}",
                                        line, key, l));
          break;
        }
      }
      seen.emplace_back(key, line);
    }
  }

  void Fault(const YAML::Node& node, std::string text) {
    faults_.push_back(fmt::format("line {}: {}", node.Mark().line + 1, text));
  }

  // Callers deal with null first, so what is neither mapping nor list can be shown as a scalar
  // with its text.
  static std::string Describe(const YAML::Node& node) {
    if (node.IsMap()) return "mapping";
    if (node.IsSequence()) return "list";
    return fmt::format("scalar `{}`", node.Scalar());
  }

  const std::vector<std::string>& faults() const { return faults_; }

 private:
  std::vector<std::string> faults_;
};

// DocumentStarts notes where each document begins and ignores the rest.
class DocumentStarts final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override { starts.push_back(mark); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
  std::vector<YAML::Mark> starts;
};

// CheckDocuments reads every document of text for its syntax and counts
// them. The library reads a document that takes no token (a ',' outside a
// flow collection) as null and leaves the token for the next document, which
// again takes nothing, without end; two documents that start at the same
// place are therefore refused.
error::Result<std::size_t> CheckDocuments(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentStarts events;
  // Each pass reads one document and adds its start to events; the loop ends when the parser has
  // no more input.
  while (parser.HandleNextDocument(events)) {
    const std::size_t n = events.starts.size();
    // Comparing the last two starts is enough, because a parser that is stuck repeats the position
    // at once.
    if (n >= 2 && events.starts[n - 1].pos == events.starts[n - 2].pos) {
      const YAML::Mark& at = events.starts[n - 1];
      const auto pos = static_cast<std::size_t>(at.pos);
      // The position may be the end of the text. '\0' then stands in, is not printable, and the
      // message says "token".
      const char c = pos < text.size() ? text[pos] : '\0';
      const std::string what = std::isprint(static_cast<unsigned char>(c)) ? fmt::format("'{}'", c) : "token";
      return error::Fail(fmt::format("yaml: line {}: unexpected {} where a document should start", at.line + 1, what));
    }
  }
  return events.starts.size();
}

// ParseAuth reads the section auth, of which only oidc is known.
void ParseAuth(Decoder& d, const YAML::Node& node, Oidc& o) {
  if (node.IsNull()) return;
  if (!node.IsMap()) {
    d.Fault(node, fmt::format("cannot unmarshal {} into section auth", Decoder::Describe(node)));
    return;
  }
  d.CheckRepeats(node);
  for (const auto& kv : node) {
    if (kv.first.Scalar() != "oidc") continue;
    // Only a mapping switches OIDC on. An empty `oidc:` leaves it off without a fault; a scalar or
    // list leaves it off too, but Section reports it.
    o.Enabled = kv.second.IsMap();
    d.Section(kv.second, "auth.oidc",
              {{"issuer", &o.Issuer},
               {"client_id", &o.ClientId},
               {"client_secret", &o.ClientSecret},
               {"scopes", &o.Scopes},
               {"base_url", &o.BaseUrl},
               {"email_claim", &o.EmailClaim},
               {"name_claim", &o.NameClaim},
               {"groups_claim", &o.GroupsClaim},
               {"default_role", &o.DefaultRole},
               {"create_accounts", &o.CreateAccounts},
               {"auto_redirect", &o.AutoRedirect},
               {"provider_name", &o.ProviderName},
               {"ca_file", &o.CaFile},
               {"timeout", &o.Timeout}},
              {{"admin_groups", &o.AdminGroups}, {"editor_groups", &o.EditorGroups}, {"viewer_groups", &o.ViewerGroups}});
  }
}

}  // namespace

// Has two kinds of failure: broken syntax ends it at once with the library's message, while wrong
// shapes and repeated keys are gathered in the Decoder and reported together. Limits and defaults
// are not looked at here.
error::Result<Config> Parse(std::string_view text) {
  const std::string source(text);
  YAML::Node root;
  try {
    // Must run before YAML::Load, as it refuses the input on which reading would not end. Load
    // takes the first document only, so later ones are checked for syntax but their content is not
    // used.
    auto docs = CheckDocuments(source);
    if (!docs) return std::unexpected(std::move(docs.error()));
    // A text without any document is an error, unlike a document that is null, which gives the
    // default Config.
    if (*docs == 0) return error::Fail("EOF");
    root = YAML::Load(source);
  } catch (const YAML::Exception& e) {
    return error::Fail(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
  }
  Config cfg;
  Decoder d;
  // Access to nodes can throw as well, so the walk has its own handler that turns the exception
  // into an error.
  try {
    if (!root.IsNull()) {
      if (!root.IsMap()) {
        d.Fault(root, fmt::format("cannot unmarshal {} into the configuration", Decoder::Describe(root)));
      } else {
        d.CheckRepeats(root);
        // Top-level keys without a branch here are passed over silently, so a misspelt section
        // name has no effect and gives no message.
        for (const auto& kv : root) {
          const std::string& key = kv.first.Scalar();
          if (key == "app_name") {
            d.Text(kv.second, key, &cfg.AppName);
          } else if (key == "server") {
            d.Section(kv.second, key,
                      {{"port", &cfg.Server.Port},
                       {"host", &cfg.Server.Host},
                       // who may talk to the server
                       {"token", &cfg.Server.Token},
                       {"trust_proxy", &cfg.Server.TrustProxy},
                       // limits
                       {"max_body", &cfg.Server.MaxBody},
                       {"request_timeout", &cfg.Server.RequestTimeout},
                       {"max_connections", &cfg.Server.MaxConnections},
                       {"max_import", &cfg.Server.MaxImport},
                       {"max_attachment", &cfg.Server.MaxAttachment},
                       {"max_streams", &cfg.Server.MaxStreams}},
                      {{"allowed_hosts", &cfg.Server.AllowedHosts}});
          } else if (key == "database") {
            d.Section(kv.second, key,
                      {{"host", &cfg.Database.Host},
                       {"port", &cfg.Database.Port},
                       {"user", &cfg.Database.User},
                       {"password", &cfg.Database.Password},
                       {"name", &cfg.Database.Name},
                       {"migrate", &cfg.Database.Migrate}});
          } else if (key == "auth") {
            ParseAuth(d, kv.second, cfg.Oidc);
          }
        }
      }
    }
  } catch (const YAML::Exception& e) {
    return error::Fail(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
  }
  if (!d.faults().empty()) {
    std::string msg = "yaml: unmarshal errors:";
    // One indented line per fault, in the order in which the walk met them.
    for (const std::string& f : d.faults()) msg += "\n  " + f;
    return error::Fail(std::move(msg));
  }
  return cfg;
}

namespace {

// Whole reads text as a decimal number of at least 1 and at most max (digits
// only: no sign, no blanks).
std::optional<std::uint64_t> Whole(std::string_view text, std::uint64_t max) {
  // from_chars takes no '+' or leading blank, and no '-' for an unsigned type. It stops at the
  // first non-digit, so the comparison of end refuses "10MB", and ec refuses a number too large
  // for 64 bits. Leading zeros pass: "007" is 7.
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v == 0 || v > max) {
    return std::nullopt;
  }
  return v;
}

constexpr std::uint64_t kMaxConnections = 1'000'000;

}  // namespace

// Gives the environment precedence over the file, and the file over the default. A variable that
// is set but empty still counts as set: it replaces the file's value and keeps the default out, so
// an empty MAX_BODY is later refused by ResolveLimits.
void ApplyEnv(Config& cfg) {
  const struct {
    const char* env;
    std::string* field;
    const char* def;
  } overridable[] = {
      {"APP_NAME", &cfg.AppName, "test"},
      {"PORT", &cfg.Server.Port, "3000"},
      {"HOST", &cfg.Server.Host, "localhost"},
      // limits
      {"MAX_BODY", &cfg.Server.MaxBody, "1048576"},
      {"REQUEST_TIMEOUT", &cfg.Server.RequestTimeout, "30s"},
      {"MAX_CONNECTIONS", &cfg.Server.MaxConnections, "10000"},
      {"MAX_IMPORT", &cfg.Server.MaxImport, "67108864"},
      {"MAX_ATTACHMENT", &cfg.Server.MaxAttachment, "26214400"},
      {"TRUST_PROXY", &cfg.Server.TrustProxy, "false"},
      // the schema
      {"DATABASE_MIGRATE", &cfg.Database.Migrate, "auto"},
  };
  for (const auto& o : overridable) {
    if (const char* v = std::getenv(o.env)) {
      *o.field = v;
    } else if (o.field->empty()) {
      *o.field = o.def;
    }
  }
  // Half of max_connections, at least 1; a max_connections that is not a
  // number leaves it empty (ResolveLimits refuses that one first).
  if (const char* v = std::getenv("MAX_STREAMS")) {
    cfg.Server.MaxStreams = v;
  } else if (cfg.Server.MaxStreams.empty()) {
    // Comes after the loop because it needs the final max_connections: 10000 gives 5000 streams,
    // and 1 gives max(0, 1) = 1.
    if (const auto conns = Whole(cfg.Server.MaxConnections, kMaxConnections)) {
      cfg.Server.MaxStreams = std::to_string(std::max<std::uint64_t>(*conns / 2, 1));
    }
  }

  // Who may talk to the server.
  if (const char* v = std::getenv("BOARD_TOKEN")) cfg.Server.Token = v;
  // These two secrets have no default; without the variable the file's value stays.
  if (const char* v = std::getenv("OIDC_CLIENT_SECRET")) cfg.Oidc.ClientSecret = v;
  if (const char* v = std::getenv("ALLOWED_HOSTS")) {
    // The variable replaces the file's list as a whole. Blank items are skipped, so a value
    // without any name leaves the list empty.
    cfg.Server.AllowedHosts.clear();
    for (const std::string_view item : text::SplitList(v)) {
      const std::string_view name = text::TrimBlanks(item);
      if (!name.empty()) cfg.Server.AllowedHosts.emplace_back(name);
    }
  }
}

namespace {

// Reads "1500ms" as 1500 ms and "30s" or a bare "30" as 30000 ms. Zero, fractions, other units and
// more than a day give nullopt.
std::optional<std::chrono::milliseconds> Duration(std::string_view text) {
  constexpr std::uint64_t kDayMs = 24ull * 3600 * 1000;
  std::uint64_t unit = 1000;
  // Tested before "s", since "1500ms" ends in "s" too and would leave "1500m", which is no number.
  if (text.ends_with("ms")) {
    text.remove_suffix(2);
    unit = 1;
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  }
  // The bound is in the text's own unit, 86400 for seconds, so the product below is at most a day
  // and cannot overflow.
  const auto v = Whole(text, kDayMs / unit);
  if (!v) return std::nullopt;
  return std::chrono::milliseconds(*v * unit);
}

}  // namespace

// Checks every text first and writes the typed values only at the end, so a failure leaves those
// values unchanged. It needs ApplyEnv to have run, as an empty number is refused here.
error::Result<void> ResolveLimits(Config& cfg) {
  Server& s = cfg.Server;
  const auto invalid = [](std::string_view key, std::string_view env, std::string_view text,
                          std::string_view what) {
    // A key with a dot already names its section, as database.migrate does; the others belong to
    // server.
    const std::string_view section = key.find('.') == std::string_view::npos ? "server." : "";
    return error::Fail(fmt::format("invalid {}{} ({}) \"{}\": {}", section, key, env, text, what));
  };
  const auto body = Whole(s.MaxBody, std::uint64_t{1} << 40);
  if (!body) return invalid("max_body", "MAX_BODY", s.MaxBody, "want a whole number of bytes from 1 to 2^40");
  const auto timeout = Duration(s.RequestTimeout);
  if (!timeout) {
    return invalid("request_timeout", "REQUEST_TIMEOUT", s.RequestTimeout,
                   "want a duration such as 30s or 1500ms, more than zero and at most a day");
  }
  const auto conns = Whole(s.MaxConnections, kMaxConnections);
  if (!conns) {
    return invalid("max_connections", "MAX_CONNECTIONS", s.MaxConnections, "want a whole number from 1 to 1000000");
  }
  // Below max_connections, so that ordinary requests always have room; a
  // single connection is shared by both, as it always was.
  const std::uint64_t most_streams = std::max<std::uint64_t>(*conns - 1, 1);
  // With 10000 connections the bound is 9999; with one it is max(0, 1) = 1.
  const auto streams = Whole(s.MaxStreams, most_streams);
  if (!streams) {
    return invalid("max_streams", "MAX_STREAMS", s.MaxStreams,
                   fmt::format("want a whole number from 1 to {}, below server.max_connections", most_streams));
  }
  const auto import = Whole(s.MaxImport, std::uint64_t{1} << 40);
  if (!import)
    return invalid("max_import", "MAX_IMPORT", s.MaxImport, "want a whole number of bytes from 1 to 2^40");
  const auto attachment = Whole(s.MaxAttachment, std::uint64_t{1} << 40);
  if (!attachment) {
    return invalid("max_attachment", "MAX_ATTACHMENT", s.MaxAttachment,
                   "want a whole number of bytes from 1 to 2^40");
  }
  const std::string& migrate = cfg.Database.Migrate;
  if (migrate != "auto" && migrate != "check" && migrate != "off")
    return invalid("database.migrate", "DATABASE_MIGRATE", migrate, "want auto, check or off");
  if (s.TrustProxy != "true" && s.TrustProxy != "false")
    return invalid("trust_proxy", "TRUST_PROXY", s.TrustProxy, "want true or false");
  // The message names the setting but leaves out its value, so the token does not end up in the
  // error output.
  if (text::TrimBlanks(s.Token) != s.Token) {
    return error::Fail("invalid server.token (BOARD_TOKEN): blanks at either end can never match a request");
  }
  s.MaxBodyBytes = *body;
  s.MaxImportBytes = *import;
  s.MaxAttachmentBytes = *attachment;
  s.RequestTimeoutValue = *timeout;
  // The bound of 1'000'000 fits in 32 bits, so the casts here and for the streams lose nothing.
  s.MaxConnectionsValue = static_cast<std::uint32_t>(*conns);
  s.TrustProxyValue = s.TrustProxy == "true";
  s.MaxStreamsValue = static_cast<std::uint32_t>(*streams);
  return {};
}

namespace {

// WebAddress checks an http(s) URL without query or fragment: "https://"
// always, "http://" only for a loopback host (localhost, 127.x, [::1]).
// With plain_anywhere, http:// passes for every host (the board's own
// address, which the browser reaches).
std::optional<std::string_view> WebAddress(std::string_view url, bool plain_anywhere = false) {
  // The result is the complaint, not the address: nullopt means that the URL is accepted.
  std::string_view rest;
  bool plain = false;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
    plain = true;
  } else {
    return "want an https:// URL";
  }
  if (url.find_first_of("?# \t") != std::string_view::npos) return "want a URL without query, fragment or blanks";
  // Without a '/' find gives npos and the whole rest is the authority; a port stays part of it, as
  // in "localhost:8080". An '@' is refused, so a URL cannot carry a user name or password.
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return "want a URL with a host";
  if (plain && !plain_anywhere) {
    std::string_view host = authority;
    if (host.starts_with("[")) {
      // A bracketed IPv6 host holds colons itself, so it is cut after ']': "[::1]:8080" gives
      // "[::1]". Without a ']' npos + 1 wraps to 0, and the empty host fails the test below.
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (host != "localhost" && !host.starts_with("127.") && host != "[::1]")
      return "want an https:// URL (plain http only for a loopback host)";
  }
  return std::nullopt;
}

}  // namespace

// Does nothing while OIDC is off, so a disabled section needs no valid values. Otherwise it fills
// the defaults in place, checks the settings and derives the redirect URL and typed values last. A
// failure can therefore leave defaults filled in, but no derived value.
error::Result<void> ResolveOidc(Oidc& o) {
  if (!o.Enabled) return {};
  const auto invalid = [](std::string_view key, std::string_view text, std::string_view what) {
    return error::Fail(fmt::format("invalid auth.oidc.{} \"{}\": {}", key, text, what));
  };
  const struct {
    std::string* field;
    const char* def;
  } defaults[] = {{&o.Scopes, "openid email profile"}, {&o.EmailClaim, "email"},   {&o.NameClaim, "name"},
                  {&o.GroupsClaim, "groups"},          {&o.DefaultRole, "viewer"}, {&o.CreateAccounts, "true"},
                  {&o.AutoRedirect, "false"},          {&o.ProviderName, "single sign-on"}, {&o.Timeout, "10s"}};
  // Runs before the checks, which can then treat an empty text as wrong. The issuer, the client's
  // id and secret, and the base URL get no default, so each has its own message when missing.
  for (const auto& d : defaults) {
    if (d.field->empty()) *d.field = d.def;
  }
  if (o.Issuer.empty()) return error::Fail("invalid auth.oidc: issuer is missing");
  if (auto bad = WebAddress(o.Issuer)) return invalid("issuer", o.Issuer, *bad);
  if (o.ClientId.empty()) return error::Fail("invalid auth.oidc: client_id is missing");
  if (o.ClientSecret.empty())
    return error::Fail("invalid auth.oidc.client_secret (OIDC_CLIENT_SECRET): missing");
  // Like the token's message, this one leaves the secret's value out.
  if (text::TrimBlanks(o.ClientSecret) != o.ClientSecret)
    return error::Fail("invalid auth.oidc.client_secret (OIDC_CLIENT_SECRET): blanks at either end");
  if (o.BaseUrl.empty()) return error::Fail("invalid auth.oidc: base_url (the board's public address) is missing");
  if (auto bad = WebAddress(o.BaseUrl, true)) return invalid("base_url", o.BaseUrl, *bad);
  bool openid = false;
  // Compares whole words between blanks, so "openidx" does not count. For "openid email" end is 6
  // and 7 characters go; at the last word the min() keeps remove_prefix within the text, and the
  // empty rest ends the loop.
  for (std::string_view rest = o.Scopes; !rest.empty();) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    openid = openid || rest.substr(0, end) == "openid";
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (!openid) return invalid("scopes", o.Scopes, "want a list of scopes that holds openid");
  if (o.DefaultRole != "admin" && o.DefaultRole != "editor" && o.DefaultRole != "viewer" && o.DefaultRole != "none")
    return invalid("default_role", o.DefaultRole, "want admin, editor, viewer or none");
  if (o.CreateAccounts != "true" && o.CreateAccounts != "false")
    return invalid("create_accounts", o.CreateAccounts, "want true or false");
  if (o.AutoRedirect != "true" && o.AutoRedirect != "false")
    return invalid("auto_redirect", o.AutoRedirect, "want true or false");
  const auto timeout = Duration(o.Timeout);
  if (!timeout) return invalid("timeout", o.Timeout, "want a duration such as 10s or 1500ms, at most a day");
  if (!o.CaFile.empty()) {
    // Opens the file only to find out at startup whether it can be read; its content is not looked
    // at here.
    const int fd = ::open(o.CaFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return invalid("ca_file", o.CaFile, text::LowerFirst(std::strerror(errno)));
    ::close(fd);
  }
  std::string base = o.BaseUrl;
  while (base.ends_with('/')) base.pop_back();
  o.RedirectUrl = base + "/api/oidc/callback";
  o.CreateAccountsValue = o.CreateAccounts == "true";
  o.AutoRedirectValue = o.AutoRedirect == "true";
  o.TimeoutValue = *timeout;
  return {};
}

namespace {

std::string Reason(int err) { return text::LowerFirst(std::strerror(err)); }

}  // namespace

// Runs the whole sequence for one file and passes on the first failure. The descriptor is closed
// on each path out of the read loop, before any parsing starts.
error::Result<Config> Load(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error::Fail(fmt::format("open {}: {}", path, Reason(errno)));
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data came; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may change errno.
      const int err = errno;
      ::close(fd);
      return error::Fail(fmt::format("read {}: {}", path, Reason(err)));
    }
    // A read of 0 bytes is the end of the file. Reading until then works without knowing the size
    // in advance.
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto cfg = Parse(text);
  if (!cfg) return error::Fail("config file parsing error: " + cfg.error().message);
  ApplyEnv(*cfg);
  // Must follow ApplyEnv, which supplies the defaults and overrides that are checked here and in
  // ResolveOidc.
  if (auto r = ResolveLimits(*cfg); !r) return std::unexpected(std::move(r.error()));
  if (auto r = ResolveOidc(cfg->Oidc); !r) return std::unexpected(std::move(r.error()));
  return cfg;
}

// For use at startup: returns the configuration or ends the process, so the caller has no error to
// handle.
Config MustLoad(const std::string& path) {
  auto cfg = Load(path);
  if (cfg) return std::move(*cfg);
  const std::string text = fmt::format(
      "panic: {}\n\ntrace:\n  internal::config::MustLoad(\"{}\")\n  cmd::main::Main()\n",
      cfg.error().message, path);
  std::size_t done = 0;
  while (done < text.size()) {
    // A write to standard error may take only part of the text, so the loop goes on from done. On
    // an error it gives up, as there is nowhere left to report to.
    const ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Ends with status 2 at once, without running destructors or atexit handlers.
  std::_Exit(2);
}

}  // namespace internal::config
