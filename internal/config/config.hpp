// The service's settings: one YAML file read once at start, some values
// overridable from the environment.
#pragma once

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
};

struct Database {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;
  std::string Name;
};

struct Config {
  std::string AppName;  // "app_name", APP_NAME, default "test"
  config::Server Server;
  config::Database Database;
};

// Load reads the file at path and applies the environment. Every value is
// kept as the literal text of its scalar; null and empty values leave a field
// empty; unknown keys are ignored. Fails with the open error ("open PATH: no
// such file or directory") or "config file parsing error: " followed by the
// reader's message ("EOF" for a file without a document; otherwise every
// type fault and repeated key of the document, each naming its line).
error::Result<Config> Load(const std::string& path);

// Parse decodes YAML text into a record, without the environment step.
// Its error is the reader's message alone (no prefix).
error::Result<Config> Parse(std::string_view text);

// ApplyEnv replaces AppName, Server.Port and Server.Host with their
// environment variables when present (even when empty), else fills the
// defaults into empty fields; likewise Server.AllowedHosts and Server.Token
// (which have no defaults).
void ApplyEnv(Config& cfg);

// MustLoad is Load that does not return on failure: it writes "panic: ", the
// error and a short trace to standard error and exits with status 2.
Config MustLoad(const std::string& path);

}  // namespace internal::config
