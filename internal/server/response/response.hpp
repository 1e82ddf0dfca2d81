// The envelope of every API reply, {"status":..,"message":..,"data":..}, and
// the plain-text error reply.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/json/write.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::response {

// Response is the envelope. Data points at the payload, or is null when there
// is none; the payload type must have an AppendJSON(std::string&, const T&)
// returning false when it cannot be written (the records' and those of
// internal/json).
template <class T>
struct Response {
  std::string_view Status;                 // "Success" or "Error"
  std::optional<std::string_view> Message; // null when absent
  const T* Data = nullptr;                 // null when absent
};

// NoData is the payload type of an envelope without data.
struct NoData {};

// StatusText is "Success" for a code below 400 and "Error" otherwise.
std::string_view StatusText(unsigned code);

namespace detail {
void AppendHead(std::string& out, std::string_view status, std::optional<std::string_view> message);
inline bool AppendPayload(std::string& out, const NoData*) {
  out.append("null");
  return true;
}
template <class T>
bool AppendPayload(std::string& out, const T* data) {
  if (data == nullptr) {
    out.append("null");
    return true;
  }
  using json::AppendJSON;
  return AppendJSON(out, *data);
}
// Send replies with the encoded envelope, or with the plain-text 500 when
// encoding failed (ok false).
void Send(ResponseWriter& w, unsigned code, bool ok, std::string body);
}  // namespace detail

// AppendJSON appends the envelope in compact form, without the line feed.
// False when the payload cannot be written.
template <class T>
bool AppendJSON(std::string& out, const Response<T>& r) {
  detail::AppendHead(out, r.Status, r.Message);
  if (!detail::AppendPayload(out, r.Data)) return false;
  out.push_back('}');
  return true;
}

// WriteJSON replies with status code and the envelope of message and data,
// encoded in full first, followed by a line feed, under "Content-Type:
// application/json". When the payload cannot be written the reply is instead
// the plain-text 500 "unknown error\n" (see PlainError).
template <class T>
void WriteJSON(ResponseWriter& w, std::optional<std::string_view> message, unsigned code, const T& data) {
  w.SetHeader("Content-Type", "application/json");
  std::string body;
  const bool ok = AppendJSON(body, Response<T>{StatusText(code), message, &data});
  detail::Send(w, code, ok, std::move(body));
}

// AppendEnvelopeHead appends the envelope of code and message up to and
// including "data":, for a payload the caller writes itself (then "}").
void AppendEnvelopeHead(std::string& out, unsigned code, std::optional<std::string_view> message);

// WriteEncoded replies with an envelope the caller encoded in full (without
// the line feed) under "Content-Type: application/json", or, when ok is
// false, with the plain-text 500 "unknown error\n" as WriteJSON does.
void WriteEncoded(ResponseWriter& w, unsigned code, bool ok, std::string body);

// WriteJSON without a payload: "data" is null.
void WriteJSON(ResponseWriter& w, std::optional<std::string_view> message, unsigned code, std::nullopt_t);

// Error replies with the envelope of err's text as the message (written as a
// string even when empty), code, and no data. An error marked timed out is
// answered 503 with the message "request timed out" instead, whatever code
// and text: the work was not done, and the client may try again.
void Error(ResponseWriter& w, const error::Error& err, unsigned code);

// PlainError replies with code and the body text followed by a line feed,
// under "Content-Type: text/plain; charset=utf-8" and
// "X-Content-Type-Options: nosniff", with any Content-Length removed.
void PlainError(ResponseWriter& w, std::string_view text, unsigned code);

// PlainError with err's text; an error marked timed out gets Error's 503
// envelope instead.
void PlainError(ResponseWriter& w, const error::Error& err, unsigned code);

}  // namespace internal::server::response
