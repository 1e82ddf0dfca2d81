/*
 * Fills a ResponseWriter with one of two kinds of reply, the JSON envelope or a plain-text error.
 * An envelope is encoded in full before the status and body are set, so a payload that fails
 * halfway can still be replaced by the plain 500. Errors marked timed out end up in Error from
 * either entry point, which gives them one common 503 envelope.
 */
#include "internal/server/response/response.hpp"

namespace internal::server::response {

std::string_view StatusText(unsigned code) { return code < 400 ? "Success" : "Error"; }

namespace detail {

// Leaves the object open: the caller must append a value and the closing brace. An absent message
// is written as null, an empty one as "".
void AppendHead(std::string& out, std::string_view status, std::optional<std::string_view> message) {
  out.append("{\"status\":");
  json::AppendText(out, status);
  out.append(",\"message\":");
  if (message) {
    json::AppendText(out, *message);
  } else {
    out.append("null");
  }
  out.append(",\"data\":");
}

void Send(ResponseWriter& w, unsigned code, bool ok, std::string body) {
  // body may hold half an envelope here, so it is dropped; PlainError also replaces the JSON
  // content type set earlier.
  if (!ok) {
    PlainError(w, "unknown error", 500);
    return;
  }
  body.push_back('\n');
  w.WriteHeader(code);
  w.Write(std::move(body));
}

}  // namespace detail

void WriteJSON(ResponseWriter& w, std::optional<std::string_view> message, unsigned code, std::nullopt_t) {
  // NoData selects the AppendPayload overload that writes null, so the template does the rest.
  WriteJSON(w, message, code, NoData{});
}

void Error(ResponseWriter& w, const error::Error& err, unsigned code) {
  if (err.timed_out) {
    WriteJSON(w, std::string_view("request timed out"), 503, std::nullopt);
    return;
  }
  // Wrapping the text in a view makes the message present even when it is empty, so it is written
  // as "" and not null.
  WriteJSON(w, std::string_view(err.message), code, std::nullopt);
}

void PlainError(ResponseWriter& w, const error::Error& err, unsigned code) {
  if (err.timed_out) return Error(w, err, code);
  PlainError(w, err.message, code);
}

void PlainError(ResponseWriter& w, std::string_view text, unsigned code) {
  // A length set earlier would describe some other body.
  w.DelHeader("Content-Length");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  std::string body;
  body.reserve(text.size() + 1);
  body.append(text);
  body.push_back('\n');
  w.WriteHeader(code);
  w.Write(std::move(body));
}

void AppendEnvelopeHead(std::string& out, unsigned code, std::optional<std::string_view> message) {
  detail::AppendHead(out, StatusText(code), message);
}

void WriteEncoded(ResponseWriter& w, unsigned code, bool ok, std::string body) {
  w.SetHeader("Content-Type", "application/json");
  detail::Send(w, code, ok, std::move(body));
}

}  // namespace internal::server::response
