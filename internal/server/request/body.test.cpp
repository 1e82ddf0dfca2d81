/*
 * Checks how many reads a JSON body takes and what comes out of it. Each case scripts a reader
 * with fixed pieces, runs the decoding coroutine to its end on a private io_context, and compares
 * the read count, then the decoded name or the error text.
 */
#include "internal/server/request/body.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace internal::server::request {
namespace {

// Pieces hands out fixed pieces, then either the end of the body or a read
// failure, and counts the reads.
class Pieces : public BodyReader {
 public:
  Pieces(std::vector<std::string> pieces, std::optional<std::string> failure)
      : pieces_(std::move(pieces)), failure_(std::move(failure)) {}

  // The view points into pieces_, so it holds as long as this object does. The call that reports
  // the end or the failure is counted too.
  boost::asio::awaitable<error::Result<std::string_view>> Read() override {
    ++reads_;
    if (next_ < pieces_.size()) co_return std::string_view(pieces_[next_++]);
    if (failure_) co_return error::Fail(*failure_);
    co_return std::string_view();
  }

  int reads() const { return reads_; }

 private:
  std::vector<std::string> pieces_;
  std::optional<std::string> failure_;
  std::size_t next_ = 0;
  int reads_ = 0;
};

struct Named {
  std::string name;
  std::uint32_t count = 0;
};

// DecodeBody finds this through argument-dependent lookup, so it must stay in the namespace of
// Named. The binding holds pointers to the members, so n has to outlive the decoder.
json::Binding Bind(Named& n) { return {"Named", {{"name", &n.name}, {"count", &n.count}}}; }

error::Result<Named> DecodeNamed(Pieces& body) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, DecodeBody<Named>(&body), boost::asio::use_future);
  // run returns once the coroutine has finished, so get does not wait; without run it would block
  // for ever.
  io.run();
  return result.get();
}

TEST(BodyTest, ReadsUntilTheValueEnds) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::optional<std::string> failure;
    std::string error;  // "" when decoded
    std::string want_name;
    int reads;
  };
  // The read counts show where decoding stops. "blank" takes 3: two pieces of white space and the
  // empty one that ends the body. "stops after the value" takes 2, as the object closes within the
  // second piece and the third is left alone.
  const std::vector<Case> cases = {
      {"one piece", {R"({"name":"a","count":2})"}, std::nullopt, "", "a", 1},
      {"stops after the value", {R"({"na)", R"(me":"b"} {)", "never read"}, std::nullopt, "", "b", 2},
      {"value ends at the body's end", {"{\"name\":\"c\"", "}"}, std::nullopt, "", "c", 2},
      {"null", {"null"}, std::nullopt, "", "", 1},
      {"empty", {}, std::nullopt, "EOF", "", 1},
      {"blank", {" ", "\n"}, std::nullopt, "EOF", "", 3},
      {"cut short", {R"({"name":)"}, std::nullopt, "unexpected end of JSON input", "", 2},
      {"unknown member", {R"({"nam":1})", "never read"}, std::nullopt, R"(json: unknown field "nam")", "", 1},
      {"read failure", {"{"}, "i/o timeout", "i/o timeout", "", 2},
  };
  for (const Case& c : cases) {
    Pieces body(c.pieces, c.failure);
    const error::Result<Named> got = DecodeNamed(body);
    EXPECT_EQ(body.reads(), c.reads) << c.name;
    if (c.error.empty()) {
      // ASSERT leaves the test here, so got->name is not reached without a value.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->name, c.want_name) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace internal::server::request
