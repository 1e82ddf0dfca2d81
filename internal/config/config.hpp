// The service's settings: one YAML file read once at start, some values
// overridable from the environment.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"

namespace internal::config {

struct Server {
  std::string Port;  // "port", PORT, default "3000"
  std::string Host;  // "host", HOST, default "localhost"

  // Who may talk to the server. "allowed_hosts" is a list of host names
  // that requests may name besides the loopback ones; ALLOWED_HOSTS, when
  // present, replaces it with its comma-separated items (blanks trimmed,
  // empty items dropped). "token", BOARD_TOKEN: the shared secret every API
  // request must carry; empty for none. Neither is ever printed.
  std::vector<std::string> AllowedHosts = {};
  std::string Token = {};
  // "trust_proxy", TRUST_PROXY, default "false": "true" when the server runs
  // behind a proxy of the operator's that sets X-Forwarded-Proto and
  // X-Forwarded-For (the session cookie is then Secure for https, and the
  // sign-in limit counts the forwarded address).
  std::string TrustProxy = {};
  bool TrustProxyValue = false;
  // Limits, as text first (file key, environment variable, default) and then
  // as values, which Load fills from the text (see ResolveLimits).
  std::string MaxBody = {};         // "max_body", MAX_BODY, default "1048576": whole bytes, at least 1
  std::string RequestTimeout = {};  // "request_timeout", REQUEST_TIMEOUT, default "30s": "30s", "1500ms" or seconds
  std::string MaxConnections = {};  // "max_connections", MAX_CONNECTIONS, default "10000": at least 1
  std::string MaxImport = {};       // "max_import", MAX_IMPORT, default "67108864": the body of POST /api/import
  std::string MaxAttachment = {};   // "max_attachment", MAX_ATTACHMENT, default "26214400": one attachment's bytes
  // "max_streams", MAX_STREAMS: the event streams served at once, at least 1
  // and below max_connections; default half of max_connections (at least 1).
  std::string MaxStreams = {};
  std::uint64_t MaxBodyBytes = 0;
  std::uint64_t MaxImportBytes = 0;
  std::uint64_t MaxAttachmentBytes = 0;
  std::chrono::milliseconds RequestTimeoutValue{0};
  std::uint32_t MaxConnectionsValue = 0;
  std::uint32_t MaxStreamsValue = 0;
};

struct Database {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;
  std::string Name;
  // What start-up does with the schema's migrations: "auto" applies what is
  // pending, "check" refuses to start while anything is pending, "off" does
  // neither. "migrate", DATABASE_MIGRATE, default "auto".
  std::string Migrate = {};
};

// Oidc is the section auth.oidc: single sign-on with an OpenID provider.
// Without the section (or with it null) Enabled is false and nothing of
// it is used. Texts as written; ResolveOidc fills the defaults and values.
struct Oidc {
  bool Enabled = false;
  std::string Issuer;        // "issuer": https URL (http only for a loopback host)
  std::string ClientId;      // "client_id"
  std::string ClientSecret;  // "client_secret", OIDC_CLIENT_SECRET; never printed
  std::string Scopes;        // "scopes", default "openid email profile"; must hold openid
  std::string BaseUrl;       // "base_url": the board's public address; the redirect is BASE/api/oidc/callback
  std::string EmailClaim;    // "email_claim", default "email" (then email, then preferred_username)
  std::string NameClaim;     // "name_claim", default "name"
  std::string GroupsClaim;   // "groups_claim", default "groups"
  std::vector<std::string> AdminGroups = {};   // "admin_groups"
  std::vector<std::string> EditorGroups = {};  // "editor_groups"
  std::vector<std::string> ViewerGroups = {};  // "viewer_groups"
  std::string DefaultRole;     // "default_role", default "viewer": admin, editor, viewer or none (refused)
  std::string CreateAccounts;  // "create_accounts", default "true"; false: existing or invited accounts only
  std::string AutoRedirect;    // "auto_redirect", default "false": the page goes straight to the provider
  std::string ProviderName;    // "provider_name", default "single sign-on": the button's "sign in with NAME"
  std::string CaFile;          // "ca_file": PEM certificates trusted besides the system's
  std::string Timeout;         // "timeout", default "10s": each request to the provider
  // Values (ResolveOidc).
  std::string RedirectUrl = {};
  bool CreateAccountsValue = true;
  bool AutoRedirectValue = false;
  std::chrono::milliseconds TimeoutValue{0};
};

struct Config {
  std::string AppName;  // "app_name", APP_NAME, default "test"
  config::Server Server;
  config::Database Database;
  config::Oidc Oidc = {};  // "auth": {"oidc": ...}
};

// Load reads the file at path, applies the environment and resolves the
// limits (failing as ResolveLimits does). Every value is
// kept as the literal text of its scalar; null and empty values leave a field
// empty; unknown keys are ignored. Fails with the open error ("open PATH: no
// such file or directory") or "config file parsing error: " followed by the
// reader's message ("EOF" for a file without a document; otherwise every
// type fault and repeated key of the document, each naming its line).
error::Result<Config> Load(const std::string& path);

// Parse decodes YAML text into a record, without the environment step.
// Its error is the reader's message alone (no prefix).
error::Result<Config> Parse(std::string_view text);

// ApplyEnv replaces AppName, Server.Port, Server.Host, the six limit texts,
// Server.TrustProxy, Database.Migrate and Oidc.ClientSecret
// (OIDC_CLIENT_SECRET) with their environment variables
// when present (even when empty), else fills the defaults into empty fields
// (max_streams's from the max_connections text, when that is a number); likewise
// Server.AllowedHosts and Server.Token (which have no defaults).
void ApplyEnv(Config& cfg);

// ResolveLimits turns the limit texts of cfg.Server into their values. A
// text that is not one fails with "invalid server.KEY (ENV) \"TEXT\": WHAT";
// so does a Database.Migrate other than auto, check and off, as
// "invalid database.migrate (DATABASE_MIGRATE) ...", and a
// Server.TrustProxy other than true and false.
// A duration is a whole number of milliseconds ("1500ms") or seconds ("30s",
// or the bare number "30"), more than zero and at most a day; max_streams
// must be below max_connections, so that streams never take every
// connection. A token with
// blanks or tabs at either end, which no request could match (header values
// are read without them), fails with "invalid server.token (BOARD_TOKEN):
// ..."; the token itself is never part of the message.
error::Result<void> ResolveLimits(Config& cfg);

// ResolveOidc checks an enabled auth.oidc, fills its defaults and values;
// a fault fails with "invalid auth.oidc.KEY ...: WHAT" (the client secret
// never shown). A disabled section is left as it is.
error::Result<void> ResolveOidc(Oidc& oidc);

// MustLoad is Load that does not return on failure: it writes "panic: ", the
// error and a short trace to standard error and exits with status 2.
Config MustLoad(const std::string& path);

}  // namespace internal::config
