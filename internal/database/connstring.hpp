// Reading PostgreSQL connection strings: keyword/value settings (and
// postgresql:// URIs) by the client library's own rules, checked up front for
// everything the library would only reject when it connects, with the
// password kept out of every text that describes the string.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/error/error.hpp"

namespace internal::database {

// ConnParams are the settings of a connection string in the order they were
// written, one entry per keyword (a repeated keyword keeps its first place and
// its last value).
using ConnParams = std::vector<std::pair<std::string, std::string>>;

// ParseConnString reads a keyword/value string: "key=value" words separated by
// white space; white space is allowed around "="; a value runs to the next
// white space unless it starts with a single quote, in which case it runs to
// the closing quote and may hold white space; a backslash takes the next
// character literally, inside quotes and outside. An empty unquoted value
// takes the next word as its value ("host= port=5" sets host to "port=5").
// A string starting with "postgresql://" or "postgres://" is read as a URI.
//
// Fails, before anything is contacted, for: a word without "=", an unclosed
// quote, an unknown keyword, a port list that is not whole numbers from 1 to
// 65535 (empty items allowed), non-integer timeouts and keepalive settings,
// unknown sslmode/gssencmode/channel_binding/target_session_attrs values, and
// the same problems in PGPORT, PGCONNECT_TIMEOUT, PGSSLMODE, PGGSSENCMODE,
// PGCHANNELBINDING and PGTARGETSESSIONATTRS where the string leaves the
// setting empty. The error reads
//   cannot parse `<MaskPassword(s)>`: <what failed>[ (<cause>)]
// and never holds any part of the password.
error::Result<ConnParams> ParseConnString(std::string_view s);

// MaskPassword returns s with the value of every password setting replaced by
// "xxxxx" ("password=xxxxx"). When the string is malformed the masked span
// runs on to the next word that starts a known setting, so that a password
// holding blanks or quotes is hidden whole.
std::string MaskPassword(std::string_view s);

// IsConnKeyword tells whether the client library knows the keyword.
bool IsConnKeyword(std::string_view keyword);

// ConnectBound is the longest wait for one connection to open: the
// connect_timeout setting (or PGCONNECT_TIMEOUT when the setting is empty) in
// seconds when it is positive, no bound when it is zero or negative, and two
// minutes when neither is given.
std::optional<std::chrono::seconds> ConnectBound(const ConnParams& params);

// Lookup returns the value of a keyword, or an empty view when it is absent.
std::string_view Lookup(const ConnParams& params, std::string_view keyword);

// Set gives a keyword its value, in place of an earlier one or at the end.
void Set(ConnParams& params, std::string_view keyword, std::string value);

}  // namespace internal::database
