/*
 * Checks the decoder mainly through tables of bodies with the exact record or message each must
 * give. Decode runs a list of pieces through Feed and Finish and reduces the run to an Outcome, so
 * that differently cut runs of one body can be compared with ==. The Rules test sends each row
 * through whole feeding, through each two-way cut, byte by byte and through DecodeBody. Further
 * tests cover nesting depth, long input, the optional list and flag, and calls after the end. The
 * last one compares whole and cut feeding on random bodies and checks truncated ones.
 */
#include "internal/json/decoder.hpp"

#include <chrono>
#include <random>

#include <gtest/gtest.h>

// Expected records name only the members that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace internal::json {
namespace {

// Sample has one field of every kind the decoder fills.
struct Sample {
  // The initial values matter: a row that names no members expects exactly these, as after {} or a
  // top-level null.
  std::string name;
  std::string description;
  std::uint32_t status_id = 0;
  std::optional<std::uint32_t> position;
  std::vector<std::uint32_t> positions;
  bool operator==(const Sample&) const = default;
};

// DecodeBody calls Bind unqualified and finds this overload through the namespace of Sample. The
// binding holds pointers into s, so s must outlive the decoder and must not move meanwhile.
Binding Bind(Sample& s) {
  // The record's name and these keys appear word for word in the expected messages, as in "into
  // field Sample.status_id of type uint32".
  return {"Sample",
          {{"name", &s.name},
           {"description", &s.description},
           {"status_id", &s.status_id},
           {"position", &s.position},
           {"positions", &s.positions}}};
}

// All that a run can show, in one comparable value. The error text is part of the equality, so a
// cut that changed only the wording of a message would fail too.
struct Outcome {
  Progress progress;
  std::string error;
  Sample sample;
  std::uint64_t consumed;
  bool operator==(const Outcome&) const = default;
};

// Decode feeds the pieces in order, stopping once the decoder is done, then
// finishes. Only a successful outcome keeps the record and the byte count.
Outcome Decode(const std::vector<std::string_view>& pieces) {
  Sample s;
  // The decoder writes through pointers into s, so s is declared first and is destroyed last.
  Decoder d(Bind(s));
  Progress p = Progress::kNeedMore;
  for (std::string_view piece : pieces) {
    p = d.Feed(piece);
    if (p != Progress::kNeedMore) break;
  }
  // Finish is called only while the value is open. An empty list of pieces comes straight here and
  // gives "EOF", just like an empty body.
  if (p == Progress::kNeedMore) p = d.Finish();
  // A rejected body may leave a half-filled record: in {"name":"a","key":"k"} the name is stored
  // before the unknown key is met. Dropping the record and the count lets a failure be described
  // by its message alone.
  if (p != Progress::kDone) return {p, d.error(), {}, 0};
  return {p, d.error(), s, d.consumed()};
}

// GoogleTest finds this function by its name and argument type and uses it to show an Outcome when
// a comparison fails.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{progress " << static_cast<int>(o.progress) << ", error \"" << o.error << "\", name \""
      << o.sample.name << "\", description \"" << o.sample.description << "\", status_id "
      << o.sample.status_id << ", position "
      << (o.sample.position ? std::to_string(*o.sample.position) : "absent") << ", positions "
      << ::testing::PrintToString(o.sample.positions) << ", consumed " << o.consumed << "}";
}

// An empty body still makes one piece, an empty one, so Feed is called once before Finish.
Outcome Whole(std::string_view in) { return Decode({in}); }

// ExpectSplitInvariant checks that every way of cutting the input in two,
// and byte by byte feeding, gives the outcome of feeding it whole.
void ExpectSplitInvariant(std::string_view in, const Outcome& want) {
  // Both ends are included, so an empty first piece and an empty second piece are tried as well. A
  // body of n bytes gives n + 1 cuts.
  for (std::size_t k = 0; k <= in.size(); ++k) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(Decode({in.substr(0, k), in.substr(k)}), want) << "split at " << k;
  }
  std::vector<std::string_view> bytes;
  // One-byte pieces put a boundary inside each escape, number, word and multi-byte character at
  // once, which a single cut cannot do.
  for (std::size_t k = 0; k < in.size(); ++k) bytes.push_back(in.substr(k, 1));
  ASSERT_EQ(Decode(bytes), want) << "byte by byte";
}

// One row of the table. An empty error marks a body that must be accepted, and only then are want
// and unread looked at.
struct Case {
  std::string name;
  std::string in;
  std::string error;        // "" when the body is accepted
  Sample want = {};         // when accepted
  // The expected count of consumed bytes is the body's length less this. For {"name":"a"} garbage
  // that is 20 - 8 = 12, the length of the object.
  std::size_t unread = 0;   // when accepted: bytes after the value left unread
};

// The UTF-8 form of U+FFFD, which stands in for an unpaired surrogate or an invalid byte.
const std::string kFFFD = "\xef\xbf\xbd";

// The rows pair each rule with the inputs on both sides of it, such as 4294967295 accepted and
// 4294967296 refused. Where a body has two faults, the expected message fixes which one counts: a
// syntax error beats an earlier misfit, and of two misfits the first is reported.
std::vector<Case> Cases() {
  // A row lists name, body, error, record and unread bytes, and may stop early, since the last two
  // have defaults. In the row for invalid UTF-8 the literal is split after \xff, because a
  // hexadecimal escape would otherwise take the following letter a as one more digit.
  return {
      // Empty bodies and the value at the top.
      {"empty", "", "EOF"},
      {"blank", " \t\r\n ", "EOF"},
      {"null", " null", "", {}},
      {"null then text", "null, more", "", {}, 6},
      {"empty object", "{}", "", {}},
      {"every field",
       R"({"name":"a","description":"b","status_id":4294967295,"position":7,"positions":[1,2,3]})",
       "",
       {.name = "a", .description = "b", .status_id = 4294967295u, .position = 7, .positions = {1, 2, 3}}},
      {"white space everywhere", " {\n\t\"name\" :\r \"x\" , \"positions\" : [ 1 , 2 ] } ", "",
       {.name = "x", .positions = {1, 2}}, 1},
      {"zero", R"({"status_id":0,"position":0})", "", {.position = 0}},
      {"empty list", R"({"positions":[]})", "", {}},
      {"top array", "[1]", "invalid character '[' looking for beginning of value"},
      {"top string", R"("name")", "invalid character '\"' looking for beginning of value"},
      {"top number", "1", "invalid character '1' looking for beginning of value"},
      {"top true", "true", "invalid character 't' looking for beginning of value"},
      {"top letter", "x", "invalid character 'x' looking for beginning of value"},
      {"top quote", "'a'", "invalid character '\\'' looking for beginning of value"},
      {"top non-ASCII", "\xc3\xa9{}", "invalid character '\xc3\xa9' looking for beginning of value"},
      {"top byte order mark", "\xef\xbb\xbf{}", "invalid character '\\ufeff' looking for beginning of value"},
      {"top invalid byte", "\xff{}", "invalid character '\\xff' looking for beginning of value"},
      {"top cut character", "\xc3{}", "invalid character '\\xc3' looking for beginning of value"},
      {"top character at end", "\xe2\x82", "invalid character '\\xe2' looking for beginning of value"},
      {"top control", "\x01", "invalid character '\\x01' looking for beginning of value"},

      // Member names.
      {"any letter case", R"({"NAME":"x","Status_ID":2,"PositionS":[5]})", "", {.name = "x", .status_id = 2, .positions = {5}}},
      {"escaped name", R"({"n\u0061me":"x"})", "", {.name = "x"}},
      {"unknown", R"({"foo":1})", "json: unknown field \"foo\""},
      {"unknown quoted", R"({"a\"b\\\u00e9\u0001\n":1})", R"(json: unknown field "a\"b\\é\x01\n")"},
      {"unknown empty", R"({"":1})", R"(json: unknown field "")"},
      {"unknown non-ASCII", "{\"NAM\xc3\x89\":1}", "json: unknown field \"NAM\xc3\x89\""},
      {"unknown after good", R"({"name":"a","key":"k"})", R"(json: unknown field "key")"},
      {"unknown then bad syntax", R"({"foo":1,)", "unexpected end of JSON input"},
      {"unknown then misfit", R"({"foo":1,"name":2})", R"(json: unknown field "foo")"},
      {"misfit then unknown", R"({"name":2,"foo":1})",
       "json: cannot unmarshal number into field Sample.name of type string"},
      {"unknown with nested value", R"({"extra":{"a":[1,{"b":"c\"}"}],"d":[[]]},"name":"n"})",
       R"(json: unknown field "extra")"},
      {"unknown with bad nested value", R"({"extra":{"a":[1,}]}})",
       "invalid character '}' looking for beginning of value"},

      // Repeats and null members.
      {"last wins", R"({"name":"a","name":"b","positions":[1,2],"positions":[3]})", "", {.name = "b", .positions = {3}}},
      {"null members",
       R"({"name":"a","name":null,"status_id":4,"status_id":null,"position":5,"position":null,"positions":[1],"positions":null})",
       "",
       {.name = "a", .status_id = 4}},
      {"null element", R"({"positions":[1,null,2]})", "", {.positions = {1, 0, 2}}},

      // Object and array syntax.
      {"no colon", R"({"name" "x"})", "expected colon after object key"},
      {"no colon at end", R"({"name"})", "expected colon after object key"},
      {"no comma", R"({"name":"x" "description":"y"})", "expected comma after object element"},
      {"text after number", R"({"status_id":1x})", "expected comma after object element"},
      {"leading zero", R"({"status_id":01})", "expected comma after object element"},
      {"no array comma", R"({"positions":[1 2]})", "expected comma after array element"},
      {"array closed by brace", R"({"positions":[1}})", "expected comma after array element"},
      {"bare key", R"({name:1})", "invalid character 'n' looking for beginning of object key string"},
      {"trailing comma", R"({"name":"a",})", "invalid character '}' looking for beginning of object key string"},
      {"trailing array comma", R"({"positions":[1,]})", "invalid character ']' looking for beginning of value"},
      {"no value", R"({"name":})", "invalid character '}' looking for beginning of value"},
      {"bad value", R"({"name":x})", "invalid character 'x' looking for beginning of value"},
      {"non-ASCII value", "{\"name\":\xc3\xa9}", "invalid character '\xc3\xa9' looking for beginning of value"},
      {"cut non-ASCII value", "{\"name\":\xc3}", "invalid character '\\xc3' looking for beginning of value"},
      {"after top value", R"({"name":"a"}{"name":"b"})", "", {.name = "a"}, 12},
      {"garbage after top value", R"({"name":"a"} garbage)", "", {.name = "a"}, 8},

      // Ends inside the value.
      {"open brace", "{", "unexpected end of JSON input"},
      {"inside key", R"({"na)", "unexpected end of JSON input"},
      {"after key", R"({"name")", "unexpected end of JSON input"},
      {"after colon", R"({"name":)", "unexpected end of JSON input"},
      {"inside string", R"({"name":"ab)", "unexpected end of JSON input"},
      {"inside escape", R"({"name":"ab\u00)", "unexpected end of JSON input"},
      {"inside number", R"({"status_id":12)", "unexpected end of JSON input"},
      {"inside list", R"({"positions":[1,2)", "unexpected end of JSON input"},
      {"inside null", "nul", "unexpected end of JSON input"},
      {"inside false", R"({"name":fal)", "unexpected end of JSON input"},
      {"misfit then end", R"({"name":1,"x)", "unexpected end of JSON input"},

      // Values that do not fit their field.
      {"string for number", R"({"status_id":"1"})",
       "json: cannot unmarshal string into field Sample.status_id of type uint32"},
      {"too large", R"({"status_id":4294967296})",
       "json: cannot unmarshal number 4294967296 into field Sample.status_id of type uint32"},
      {"far too large", R"({"status_id":123456789012345678901234567890})",
       "json: cannot unmarshal number 123456789012345678901234567890 into field Sample.status_id of type uint32"},
      {"negative", R"({"status_id":-1})",
       "json: cannot unmarshal number -1 into field Sample.status_id of type uint32"},
      {"negative zero", R"({"status_id":-0})",
       "json: cannot unmarshal number -0 into field Sample.status_id of type uint32"},
      {"fraction", R"({"status_id":1.5})",
       "json: cannot unmarshal number 1.5 into field Sample.status_id of type uint32"},
      {"exponent", R"({"position":1E+2})",
       "json: cannot unmarshal number 1E+2 into field Sample.position of type uint32"},
      {"bool for number", R"({"status_id":true})",
       "json: cannot unmarshal bool into field Sample.status_id of type uint32"},
      {"object for number", R"({"status_id":{"a":1}})",
       "json: cannot unmarshal object into field Sample.status_id of type uint32"},
      {"array for number", R"({"status_id":[1]})",
       "json: cannot unmarshal array into field Sample.status_id of type uint32"},
      {"string for position", R"({"position":"1"})",
       "json: cannot unmarshal string into field Sample.position of type uint32"},
      {"number for text", R"({"name":-1.5e-3})",
       "json: cannot unmarshal number into field Sample.name of type string"},
      {"bool for text", R"({"description":false})",
       "json: cannot unmarshal bool into field Sample.description of type string"},
      {"array for text", R"({"name":["a"]})",
       "json: cannot unmarshal array into field Sample.name of type string"},
      {"object for text", R"({"name":{"a":[1,{"b":null}]},"status_id":3})",
       "json: cannot unmarshal object into field Sample.name of type string"},
      {"number for list", R"({"positions":1})",
       "json: cannot unmarshal number into field Sample.positions of type []uint32"},
      {"object for list", R"({"positions":{}})",
       "json: cannot unmarshal object into field Sample.positions of type []uint32"},
      {"string for list", R"({"positions":"1"})",
       "json: cannot unmarshal string into field Sample.positions of type []uint32"},
      {"string element", R"({"positions":[1,"2"]})",
       "json: cannot unmarshal string into field Sample.positions of type uint32"},
      {"array element", R"({"positions":[[1]]})",
       "json: cannot unmarshal array into field Sample.positions of type uint32"},
      {"large element", R"({"positions":[99999999999]})",
       "json: cannot unmarshal number 99999999999 into field Sample.positions of type uint32"},
      {"first misfit counts", R"({"status_id":-1,"name":1})",
       "json: cannot unmarshal number -1 into field Sample.status_id of type uint32"},
      {"misfit then bad syntax", R"({"status_id":-1,"name":"a"])", "expected comma after object element"},

      // Strings.
      {"escapes", R"({"name":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00"})", "",
       {.name = "\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}},
      {"lone high half", R"({"name":"\ud800"})", "", {.name = kFFFD}},
      {"lone low half", R"({"name":"\udc00x"})", "", {.name = kFFFD + "x"}},
      {"high before pair", R"({"name":"\ud800\ud800\udc00"})", "", {.name = kFFFD + "\xf0\x90\x80\x80"}},
      {"high before escape", R"({"name":"\ud800\u0041\n"})", "", {.name = kFFFD + "A\n"}},
      {"high before text", R"({"name":"\ud800a"})", "", {.name = kFFFD + "a"}},
      {"raw UTF-8 kept", "{\"name\":\"\xc3\xa9\xf0\x9f\x98\x80\x7f\"}", "", {.name = "\xc3\xa9\xf0\x9f\x98\x80\x7f"}},
      {"invalid UTF-8 replaced", "{\"name\":\"\xff" "a\xe2\x82\"}", "", {.name = kFFFD + "a" + kFFFD + kFFFD}},
      {"surrogate bytes replaced", "{\"name\":\"\xed\xa0\x80\"}", "", {.name = kFFFD + kFFFD + kFFFD}},
      {"control in string", "{\"name\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {"line feed in string", "{\"name\":\"a\n\"}", "invalid character '\\n' in string literal"},
      {"control in key", "{\"a\tb\":1}", "invalid character '\\t' in string literal"},
      {"bad escape", R"({"name":"\x"})", "invalid character 'x' in string escape code"},
      {"non-ASCII escape", "{\"name\":\"\\\xc3\xa9\"}", "invalid character '\xc3\xa9' in string escape code"},
      {"bad hex", R"({"name":"\u12g4"})", "invalid character 'g' in \\u hexadecimal character escape"},

      // Numbers and literals.
      {"minus alone", R"({"status_id":-})", "invalid character '}' in numeric literal"},
      {"minus letter", R"({"status_id":-a})", "invalid character 'a' in numeric literal"},
      {"point alone", R"({"status_id":1.})", "invalid character '}' in numeric literal"},
      {"exponent alone", R"({"status_id":1e})", "invalid character '}' in numeric literal"},
      {"exponent sign alone", R"({"status_id":1e+})", "invalid character '}' in numeric literal"},
      {"second point", R"({"status_id":1.5.})", "expected comma after object element"},
      {"skipped numbers", R"({"extra":[0,-0,1.25,-3e10,4E-2,5.5e+1]})", R"(json: unknown field "extra")"},
      {"bad true", R"({"name":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {"bad false", R"({"name":fAlse})", "invalid character 'A' in literal false (expecting 'a')"},
      {"bad null", "nulx", "invalid character 'x' in literal null (expecting 'l')"},
  };
}

TEST(DecoderTest, Rules) {
  for (const Case& c : Cases()) {
    // Adds the row's name to failures below, including those raised inside ExpectSplitInvariant,
    // where the row is not otherwise named.
    SCOPED_TRACE(c.name);
    Outcome want;
    if (c.error.empty()) {
      // Leading white space counts as consumed: " null" must report all 5 bytes. For "null, more"
      // the count is 10 - 6 = 4.
      want = {Progress::kDone, "", c.want, c.in.size() - c.unread};
    } else {
      // The empty record and zero count match what Decode returns for a rejected body.
      want = {Progress::kError, c.error, {}, 0};
    }
    // Whole feeding is checked first, so a plain wrong answer shows up here and not as a fault of
    // some cut.
    ASSERT_EQ(Whole(c.in), want);
    ExpectSplitInvariant(c.in, want);
    // The same row through the template that callers use, which creates the record itself and
    // calls Finish when needed.
    const error::Result<Sample> body = DecodeBody<Sample>(c.in);
    // error() is read only when there is no record. An accepted body compares as an empty message,
    // the same mark the table uses.
    ASSERT_EQ(body ? "" : body.error().message, c.error);
    if (body) {
      EXPECT_EQ(*body, c.want);
    }
  }
}

// Shows the depth limit from both sides. The arrays sit under the unknown key x, so a body within
// the limit is read to its end and then fails for the key, while a deeper one fails for its depth,
// which overrides the remembered key.
TEST(DecoderTest, Depth) {
  struct DepthCase {
    // How many arrays are nested inside the object. With kMaxDepth - 1 of them the object brings
    // the total to exactly kMaxDepth; one more is refused.
    std::size_t arrays;
    std::string error;
  };
  // The object itself is the first level.
  const std::vector<DepthCase> cases = {
      {kMaxDepth - 1, R"(json: unknown field "x")"},
      {kMaxDepth, "exceeded max depth"},
      {kMaxDepth * 50, "exceeded max depth"},
  };
  for (const DepthCase& c : cases) {
    // For three arrays this would read {"x":[[[]]]}.
    const std::string in = "{\"x\":" + std::string(c.arrays, '[') + std::string(c.arrays, ']') + "}";
    // The message prints the number of arrays rather than the body, which can be a million
    // brackets long.
    EXPECT_EQ(Whole(in).error, c.error) << c.arrays;
  }
}

// A long string and a long list must survive being spread over many pieces, so text_ and the
// target list have to carry on from one Feed to the next.
TEST(DecoderTest, LongValuesArriveInManyPieces) {
  // 1 << 20 is 1048576 bytes, so the name alone is spread over more than 250 pieces of 4093 bytes.
  const std::string name(1 << 20, 'n');
  std::string in = "{\"name\":\"" + name + "\",\"positions\":[";
  std::vector<std::uint32_t> ids;
  // The values run from 0 to 9999 * 7919 = 79182081, all within uint32. They have between one and
  // eight digits, so the cuts meet numbers of different lengths.
  for (std::uint32_t k = 0; k < 10000; ++k) {
    // The comma goes before each number but the first, because a trailing one would be a syntax
    // error.
    if (k != 0) in.push_back(',');
    in += std::to_string(k * 7919u);
    ids.push_back(k * 7919u);
  }
  in += "]}";
  // The pieces are views into in, so they are made only after the last append, which could have
  // moved its buffer.
  std::vector<std::string_view> pieces;
  // The last piece is shorter, since substr stops at the end of the body.
  for (std::size_t k = 0; k < in.size(); k += 4093) pieces.push_back(std::string_view(in).substr(k, 4093));
  const Outcome got = Decode(pieces);
  // Stop here on failure: Decode returns an empty record then, and the two checks below would only
  // add noise.
  ASSERT_EQ(got.progress, Progress::kDone) << got.error;
  EXPECT_EQ(got.sample.name, name);
  EXPECT_EQ(got.sample.positions, ids);
}

// An optional list tells an absent or null member from an empty array.
TEST(DecoderTest, AnOptionalListIsAbsentUntilAnArrayIsGiven) {
  // Local to this test, it hides the Case of the main table, whose record has no optional list.
  struct Case {
    std::string in;
    // Here nullopt and an empty vector are different results. In the rows with an error this value
    // is only a filler.
    std::optional<std::vector<std::uint32_t>> want;
    std::string error;
  };
  // The rows cover the ways to absence, an empty array that is present, repeated members in both
  // orders, and misfits. An element that does not fit is named as uint32, the list itself as
  // []uint32.
  const std::vector<Case> cases = {
      {"{}", std::nullopt, ""},
      {"null", std::nullopt, ""},
      {R"({"ids":null})", std::nullopt, ""},
      {R"({"ids":[]})", std::vector<std::uint32_t>{}, ""},
      {R"({"IDS":[3,1,null]})", std::vector<std::uint32_t>{3, 1, 0}, ""},
      {R"({"ids":[1],"ids":[2]})", std::vector<std::uint32_t>{2}, ""},
      {R"({"ids":[1],"ids":null})", std::nullopt, ""},
      {R"({"ids":[-1]})", std::nullopt,
       "json: cannot unmarshal number -1 into field Ids.ids of type uint32"},
      {R"({"ids":"1"})", std::nullopt, "json: cannot unmarshal string into field Ids.ids of type []uint32"},
      {R"({"x":1,"ids":[1]})", std::nullopt, R"(json: unknown field "x")"},
  };
  for (const Case& c : cases) {
    // A fresh target for each row, so that absence is the starting point and nothing is left from
    // the row before.
    std::optional<std::vector<std::uint32_t>> ids;
    // The binding is written out by hand with a single field, so no record type is needed; Ids is
    // just the name shown in messages.
    Decoder d({"Ids", {{"ids", &ids}}});
    Progress p = d.Feed(c.in);
    if (p == Progress::kNeedMore) p = d.Finish();
    EXPECT_EQ(d.error(), c.error) << c.in;
    // The expected progress follows from the message: no message means the body was accepted.
    EXPECT_EQ(p, c.error.empty() ? Progress::kDone : Progress::kError) << c.in;
    // A rejected body may leave the target changed. With {"ids":[-1]} the [ has already created an
    // empty list before the -1 is found not to fit.
    if (c.error.empty()) {
      EXPECT_EQ(ids, c.want) << c.in;
    }
  }
}

// An optional flag takes true or false; null or an absent member leaves it
// absent, and anything else does not fit it.
TEST(DecoderTest, AnOptionalFlagTakesTrueOrFalse) {
  // The same shape as in the list test, with a flag in place of the list.
  struct Case {
    std::string in;
    // Three outcomes are possible: true, false and absent. False must not be confused with absent,
    // hence the rows that expect each.
    std::optional<bool> want;
    std::string error;
  };
  // A string "true", the number 1 and an array are all refused, as nothing is converted to a flag.
  // The other way round, true does not fit the text field. The cut word tru is a syntax error, so
  // it gives the character message and not a misfit.
  const std::vector<Case> cases = {
      {"{}", std::nullopt, ""},
      {R"({"done":true})", true, ""},
      {R"({"DONE":false})", false, ""},
      {R"({"done":true,"done":null})", std::nullopt, ""},
      {R"({"done":false,"text":"t"})", false, ""},
      {R"({"done":"true"})", std::nullopt, "json: cannot unmarshal string into field Item.done of type bool"},
      {R"({"done":1})", std::nullopt, "json: cannot unmarshal number into field Item.done of type bool"},
      {R"({"done":[true]})", std::nullopt, "json: cannot unmarshal array into field Item.done of type bool"},
      {R"({"text":true})", std::nullopt, "json: cannot unmarshal bool into field Item.text of type string"},
      {R"({"done":tru})", std::nullopt, "invalid character '}' in literal true (expecting 'e')"},
  };
  for (const Case& c : cases) {
    std::optional<bool> done;
    // The second target shows that another member leaves the flag alone, and it gives the table a
    // field that refuses a bool.
    std::optional<std::string> text;
    Decoder d({"Item", {{"text", &text}, {"done", &done}}});
    Progress p = d.Feed(c.in);
    if (p == Progress::kNeedMore) p = d.Finish();
    EXPECT_EQ(d.error(), c.error) << c.in;
    EXPECT_EQ(p, c.error.empty() ? Progress::kDone : Progress::kError) << c.in;
    if (c.error.empty()) {
      // Only the flag is compared; the text member's own value is not checked here.
      EXPECT_EQ(done, c.want) << c.in;
    }
  }
}

// Once the value has ended, the record and the byte count must stay as they are, whatever the
// caller still sends.
TEST(DecoderTest, StaysDoneAndIgnoresLaterPieces) {
  Sample s;
  Decoder d(Bind(s));
  // The piece has 13 bytes, but the closing brace is the 12th. The space after it is left unread,
  // which is why the count below is 12.
  EXPECT_EQ(d.Feed(R"({"name":"a"} )"), Progress::kDone);
  EXPECT_EQ(d.consumed(), 12u);
  // The second body is well-formed and would change the name if it were read, so the later check
  // on s.name proves that it was not.
  EXPECT_EQ(d.Feed(R"({"name":"b"})"), Progress::kDone);
  // After the end Finish returns the earlier result and does not report an early end.
  EXPECT_EQ(d.Finish(), Progress::kDone);
  EXPECT_EQ(s.name, "a");
  EXPECT_EQ(d.consumed(), 12u);
}

// Random bodies, and every prefix of valid ones, must end in a verdict
// without crashing, and the verdict must not depend on how the body is cut.
TEST(DecoderTest, RandomAndTruncatedBodies) {
  // Fragments rather than random bytes, so that many bodies get past the first character. The
  // small ones combine into larger forms: a backslash, u, d8 and 00 make a lone high half, and
  // \xc3 with \xa9 makes one whole character.
  const std::vector<std::string> tokens = {
      "{", "}", "[", "]", ":", ",", "\"", "\\", "u", "d8", "00", "dc", "n", "null", "true", "false", "-",
      "0", "1", "9", ".", "e", "E", "+", " ", "\n", "\x01", "\xc3", "\xa9", "\xff", "\"name\"",
      "\"positions\"", "\"status_id\"", "\"position\"", "\"x\"", "\"a\\u00e9\"", "4294967296", "12"};
  // Valid here means well-formed JSON. The second has an unknown member and the third two misfits,
  // so read whole they are still rejected, but only at their end.
  const std::vector<std::string> valid = {
      R"({"name":"a\u00e9\ud83d\ude00","description":"","status_id":3,"position":null,"positions":[1,2,3]})",
      R"({"extra":{"a":[1,-2.5e3,{"b":[true,false,null]}]},"name":"x"})",
      R"({"status_id":-1,"name":{"deep":[[[[]]]]}})",
  };
  // A fixed seed gives the same sequence of bodies on each run, so a failing one can be met again.
  std::mt19937 rng(20240501);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  // The clock bounds the time on a slow machine and the count bounds it on a fast one, so the
  // number of bodies tried may differ between runs.
  while (std::chrono::steady_clock::now() < deadline && rounds < 200000) {
    ++rounds;
    std::string in;
    // Each fourth round cuts a well-formed body at a random length, from nothing up to the whole
    // text. The others join random fragments, and about half of those begin with a brace to get
    // inside an object.
    if (rounds % 4 == 0) {
      const std::string& v = valid[rng() % valid.size()];
      in = v.substr(0, rng() % (v.size() + 1));
    } else {
      in = rng() % 2 ? "{" : "";
      // Between 0 and 39 fragments, so a body may also be empty or a lone brace.
      const std::size_t n = rng() % 40;
      for (std::size_t k = 0; k < n; ++k) in += tokens[rng() % tokens.size()];
    }
    const Outcome whole = Whole(in);
    // Decode ends with Finish when needed, so a run must not be left waiting for more.
    ASSERT_NE(whole.progress, Progress::kNeedMore) << in;
    // The message and the progress must agree: an error has a text, and a success has none.
    ASSERT_EQ(whole.progress == Progress::kError, !whole.error.empty()) << in;
    std::vector<std::string_view> pieces;
    for (std::size_t k = 0; k < in.size();) {
      // Pieces of 1 to 5 bytes, so that cuts fall inside escapes, words and multi-byte characters.
      // The last may come out shorter.
      const std::size_t len = 1 + rng() % 5;
      pieces.push_back(std::string_view(in).substr(k, len));
      k += len;
    }
    // For an empty body the list of pieces is empty as well, and both ways must give "EOF".
    ASSERT_EQ(Decode(pieces), whole) << in;
  }
  for (const std::string& v : valid) {
    // Starts at 1, because an empty prefix gives "EOF", and stops before the full length, where
    // the value is complete. Each body starts with { and its last byte is the matching }, so each
    // of these prefixes ends inside the value.
    for (std::size_t k = 1; k < v.size(); ++k) {
      // A prefix that already contains the unknown member or the misfit must still report the
      // early end, since such faults wait for a value that closes.
      ASSERT_EQ(Whole(v.substr(0, k)).error, "unexpected end of JSON input") << v.substr(0, k);
    }
  }
}

}  // namespace
}  // namespace internal::json
