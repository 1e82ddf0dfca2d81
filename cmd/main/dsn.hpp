// The PostgreSQL connection string of the configuration's database section.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <string>
#include <string_view>

namespace cmd::main {

// getDSN returns "host=… port=… user=… password=… dbname=… sslmode=disable"
// with every value in single quotes and a backslash before each quote and
// backslash inside, so no value can change how the rest of the string reads.
// A host that starts with "/" names the directory of the database's Unix
// socket (the socket file is ".s.PGSQL.<port>" there): for a database on the
// same machine it costs far less per statement than TCP over the loopback.
std::string getDSN(std::string_view host, std::string_view port, std::string_view user,
                   std::string_view password, std::string_view name);

// ConfigLine is the configuration line printed at start: the record without
// the database password, e.g. "&{test {3000 localhost} {db 5432 app issues}}".
struct ConfigView {
  std::string_view app_name, server_port, server_host;
  std::string_view db_host, db_port, db_user, db_name;
};
std::string ConfigLine(const ConfigView& c);

}  // namespace cmd::main
