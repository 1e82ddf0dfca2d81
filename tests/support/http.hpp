// A small blocking HTTP/1.1 client for tests: one request per call on a
// kept-alive or fresh connection to 127.0.0.1.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/loopback.hpp"  // Connect

namespace tests::support {

struct HttpReply {
  int status = 0;                            // 0 when no reply was read
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

// Http sends one request on a fresh connection and reads the whole reply
// (Content-Length bodies; HEAD without body). Times out after 15 s.
HttpReply Http(int port, const std::string& method, const std::string& target,
               const std::optional<std::string>& body = std::nullopt,
               const std::map<std::string, std::string>& headers = {});

// RawExchange writes bytes to a fresh connection, half-closes nothing, and
// returns everything read until the server closes or the timeout passes.
std::string RawExchange(int port, const std::string& bytes, int timeout_ms = 3000);

// SendAll writes all of s to fd; false when the connection fails first.
bool SendAll(int fd, const std::string& s);

}  // namespace tests::support
