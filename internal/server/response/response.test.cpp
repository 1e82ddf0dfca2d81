/*
 * Compares whole replies, meaning status, three headers and body, for the JSON envelope and the
 * plain-text error. Each case runs one call against a fresh writer that already has a content type
 * and a length, so the tests also show which earlier headers a reply replaces, removes or leaves.
 * Capture turns the writer into a Reply value that can be compared and printed. The payload types
 * declared here show what a record must supply to be written as data.
 */
#include "internal/server/response/response.hpp"

#include <gtest/gtest.h>

namespace internal::server::response {
namespace {

// Named stands for a record payload: a text member, and a flag that makes
// writing it fail as a time outside the writable years does.
struct Named {
  std::string name;
  bool writable = true;
};

// AppendPayload finds this through argument-dependent lookup, since Named lives in this namespace.
bool AppendJSON(std::string& out, const Named& n) {
  if (!n.writable) return false;
  out.append("{\"name\":");
  json::AppendText(out, n.name);
  out.push_back('}');
  return true;
}

// Found by argument-dependent lookup as well, because the namespace of a vector's element type
// counts as associated with the vector.
bool AppendJSON(std::string& out, const std::vector<Named>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    // Stops at the first unwritable element and leaves an unfinished array in out, which the
    // caller has to discard.
    if (!AppendJSON(out, list[i])) return false;
  }
  out.push_back(']');
  return true;
}

// What the tests look at in a reply. A header that is not set reads as an empty string.
struct Reply {
  unsigned status;
  std::string content_type, nosniff, content_length, body;
  // Compares all five fields, so a header wrongly left behind fails a case even when the body is
  // right.
  bool operator==(const Reply&) const = default;
};

// GoogleTest calls this to print a Reply when a comparison fails.
void PrintTo(const Reply& r, std::ostream* os) {
  *os << r.status << " [" << r.content_type << "] [" << r.nosniff << "] [" << r.content_length << "] "
      << r.body;
}

// Copies the texts into strings, because the writer's views would dangle once the calling lambda
// destroys its writer.
Reply Capture(const ResponseWriter& w) {
  return {w.status(), std::string(w.GetHeader("Content-Type")), std::string(w.GetHeader("X-Content-Type-Options")),
          std::string(w.GetHeader("Content-Length")), std::string(w.body())};
}

// A writer that already carries headers an earlier step set.
ResponseWriter Prepared() {
  ResponseWriter w;
  // Both reply kinds must replace this type.
  w.SetHeader("Content-Type", "text/html");
  // Envelope replies leave this length in place, while plain-text replies remove it; the expected
  // values below rely on the difference.
  w.SetHeader("Content-Length", "12");
  return w;
}

// The expected envelope reply for a code, with the body left empty for the test to fill in.
Reply Json(unsigned code) { return {code, "application/json", "", "12", ""}; }

const std::vector<Named> kNamed = {{"a<b>&c\xe2\x80\xa8\xe2\x80\xa9\xff"}, {""}};
const std::vector<std::uint32_t> kNoIds;
const Named kUnwritable = {"x", false};
// The line feed is a separate ordinary literal, because \n inside a raw string would be a
// backslash and an n.
const std::string kTimedOut = R"({"status":"Error","message":"request timed out","data":null})"
                              "\n";

TEST(ResponseTest, Envelopes) {
  struct Case {
    std::string name;
    Reply got;
    Reply want;
  };
  auto write = [](auto&&... args) {
    ResponseWriter w = Prepared();
    WriteJSON(w, args...);
    return Capture(w);
  };
  // The variable does not hide the namespace in error::Error, because a name before :: is looked
  // up only among namespaces, types and templates.
  auto error = [](std::string message, unsigned code) {
    ResponseWriter w = Prepared();
    Error(w, error::Error{std::move(message)}, code);
    return Capture(w);
  };
  auto timed_out = [](std::string message, unsigned code) {
    ResponseWriter w = Prepared();
    // The second member marks the error as timed out.
    Error(w, error::Error{std::move(message), true}, code);
    return Capture(w);
  };
  // Takes the reply by value, so the body is set on a copy.
  auto with = [](Reply r, std::string body) {
    r.body = std::move(body);
    return r;
  };
  const std::string empty_success = R"({"status":"Success","message":null,"data":null})"
                                    "\n";
  const std::string unknown = "unknown error\n";
  // The length is empty because PlainError deletes the one Prepared set.
  const Reply plain500 = {500, "text/plain; charset=utf-8", "nosniff", "", unknown};
  // The replies are produced while this list is built. Codes 399 and 400 sit on either side of the
  // switch from Success to Error. In the last case the first record is already encoded when the
  // second fails, yet nothing of it may show up in the reply.
  const std::vector<Case> cases = {
      {"200", write(std::nullopt, 200u, std::nullopt), with(Json(200), empty_success)},
      {"201", write(std::nullopt, 201u, std::nullopt), with(Json(201), empty_success)},
      {"399", write(std::nullopt, 399u, std::nullopt), with(Json(399), empty_success)},
      {"400", write(std::nullopt, 400u, std::nullopt),
       with(Json(400), R"({"status":"Error","message":null,"data":null})"
                       "\n")},
      {"404 error", error("no rows in result set", 404),
       with(Json(404), R"({"status":"Error","message":"no rows in result set","data":null})"
                       "\n")},
      {"406 empty error message", error("", 406),
       with(Json(406), R"({"status":"Error","message":"","data":null})"
                       "\n")},
      {"escaped message", error("<a> & \"b\"\n", 400),
       with(Json(400), R"({"status":"Error","message":"\u003ca\u003e \u0026 \"b\"\n","data":null})"
                       "\n")},
      {"empty list", write(std::nullopt, 200u, kNoIds),
       with(Json(200), R"({"status":"Success","message":null,"data":[]})"
                       "\n")},
      {"count", write(std::nullopt, 200u, std::uint64_t{18446744073709551615ull}),
       with(Json(200), R"({"status":"Success","message":null,"data":18446744073709551615})"
                       "\n")},
      {"ids", write(std::nullopt, 200u, std::vector<std::uint32_t>{4, 2}),
       with(Json(200), R"({"status":"Success","message":null,"data":[4,2]})"
                       "\n")},
      {"records", write(std::nullopt, 201u, kNamed),
       with(Json(201),
            R"({"status":"Success","message":null,"data":[{"name":"a\u003cb\u003e\u0026c\u2028\u2029\ufffd"},{"name":""}]})"
            "\n")},
      {"message with data", write(std::string_view("hi"), 200u, kNamed[1]),
       with(Json(200), R"({"status":"Success","message":"hi","data":{"name":""}})"
                       "\n")},
      {"timed out", timed_out("ERROR: canceling statement due to statement timeout (SQLSTATE 57014)", 400),
       with(Json(503), kTimedOut)},
      {"timed out whatever the code", timed_out("", 500), with(Json(503), kTimedOut)},
      {"unwritable payload", write(std::nullopt, 200u, kUnwritable), plain500},
      {"unwritable in list", write(std::nullopt, 201u, std::vector<Named>{{"a"}, kUnwritable}), plain500},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ResponseTest, PlainError) {
  struct Case {
    std::string name;
    Reply got;
    Reply want;
  };
  // Passing a string_view picks the text overload, while the lambda below goes through the one
  // that takes an Error.
  auto text = [](std::string_view message) {
    ResponseWriter w = Prepared();
    PlainError(w, message, 500);
    return Capture(w);
  };
  auto error = [](error::Error err) {
    ResponseWriter w = Prepared();
    PlainError(w, err, 500);
    return Capture(w);
  };
  // Both overloads must give this same reply for the same text.
  const Reply plain = {500, "text/plain; charset=utf-8", "nosniff", "", "no rows in result set\n"};
  // The timed-out case passes code 500 but expects the 503 envelope, with the old length still set
  // because PlainError hands over to Error before touching the headers.
  const std::vector<Case> cases = {
      {"text", text("no rows in result set"), plain},
      {"error", error({"no rows in result set"}), plain},
      {"timed out", error({"ERROR: canceling statement due to statement timeout (SQLSTATE 57014)", true}),
       {503, "application/json", "", "12", kTimedOut}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace internal::server::response
