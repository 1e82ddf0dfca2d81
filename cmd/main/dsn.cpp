/*
 * Builds the connection string by appending one quoted key and value after another, and formats
 * the start-up line from a view that has no password field.
 */
#include "cmd/main/dsn.hpp"

#include <fmt/format.h>

namespace cmd::main {

namespace {

void AppendQuoted(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(key);
  out.append("='");
  for (char c : value) {
    // Both characters are special inside single quotes: it's is written as 'it\'s'.
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

}  // namespace

std::string getDSN(std::string_view host, std::string_view port, std::string_view user,
                   std::string_view password, std::string_view name) {
  std::string dsn;
  AppendQuoted(dsn, "host", host);
  AppendQuoted(dsn, "port", port);
  AppendQuoted(dsn, "user", user);
  AppendQuoted(dsn, "password", password);
  AppendQuoted(dsn, "dbname", name);
  dsn.append(" sslmode=disable");
  return dsn;
}

std::string ConfigLine(const ConfigView& c) {
  // Doubled braces print as one brace; the single pairs take the arguments.
  return fmt::format("&{{{} {{{} {}}} {{{} {} {} {}}}}}", c.app_name, c.server_port, c.server_host,
                     c.db_host, c.db_port, c.db_user, c.db_name);
}

}  // namespace cmd::main
