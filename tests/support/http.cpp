/*
 * Sends requests over fresh loopback connections and collects what comes back until a deadline.
 * Http builds the request, sends it with SendAll and splits the reply into status, headers and
 * body, while RawExchange passes bytes both ways unparsed. Both read through ReadSome, which
 * appends to the caller's string. The deadline is fixed once per call, so a server that trickles
 * bytes cannot extend it.
 */
#include "tests/support/http.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace tests::support {

namespace {

// ReadSome reads what is there within the deadline; false on close/timeout.
bool ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The cast drops fractions, so less than one millisecond left counts as timed out.
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

HttpReply Http(int port, const std::string& method, const std::string& target,
               const std::optional<std::string>& body,
               const std::map<std::string, std::string>& headers) {
  HttpReply reply;
  const int fd = Connect(port);
  if (fd < 0) return reply;
  // Asking the server to close gives a reply without Content-Length an end: the last read loop
  // below stops at the close.
  std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n", method, target);
  for (const auto& [k, v] : headers) req += fmt::format("{}: {}\r\n", k, v);
  // An empty body still sends "Content-Length: 0"; only nullopt leaves the header out.
  if (body) req += fmt::format("Content-Length: {}\r\n", body->size());
  req += "\r\n";
  if (body) req += *body;
  if (!SendAll(fd, req)) {
    close(fd);
    return reply;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string data;
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadSome(fd, data, deadline)) {
      close(fd);
      return reply;
    }
  }
  const std::string head = data.substr(0, head_end);
  std::size_t pos = head.find("\r\n");
  const std::string status_line = head.substr(0, pos);
  // For "HTTP/1.1 404 Not Found" the text after the first space is "404 Not Found", and atoi stops
  // at the next space.
  reply.status = std::atoi(status_line.substr(status_line.find(' ') + 1).c_str());
  // pos stands on the CRLF before the next header line. The head was cut before its blank line, so
  // the last header has no CRLF after it: next is npos, the line runs to the end and the loop
  // stops.
  while (pos != std::string::npos && pos < head.size()) {
    const std::size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // When a header is repeated, the last value replaces the earlier ones.
      reply.headers[name] = value;
    }
    pos = next;
  }
  // The reads for the head may already have brought part of the body, which is kept here.
  std::string rest = data.substr(head_end + 4);
  const std::string cl = reply.Header("content-length");
  // A HEAD reply may state the length of a body it does not send, so this test must come before
  // the one on Content-Length.
  if (method == "HEAD" || reply.status == 204 || reply.status == 304) {
    // no body
  } else if (!cl.empty()) {
    const std::size_t want = std::stoul(cl);
    while (rest.size() < want && ReadSome(fd, rest, deadline)) {
    }
    reply.body = rest.substr(0, want);
  } else {
    // A chunked body is returned as it was sent, still in its coding; Unchunk decodes it.
    while (ReadSome(fd, rest, deadline)) {
    }
    reply.body = rest;
  }
  close(fd);
  return reply;
}

std::string RawExchange(int port, const std::string& bytes, int timeout_ms) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  // The result is not checked, so whatever the server wrote before it closed is still read and
  // returned.
  SendAll(fd, bytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string out;
  while (ReadSome(fd, out, deadline)) {
  }
  close(fd);
  return out;
}

bool SendAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the whole test
    // binary. send may take only part of the data, hence the loop.
    const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tests::support
