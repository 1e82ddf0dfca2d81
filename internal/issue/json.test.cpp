/*
 * Pins the JSON form of issues in both directions. Written text is compared for the owned record,
 * for the view into a database row and for lists; request bodies go through json::DecodeBody into
 * the DTOs, with the exact error messages compared. Sample supplies the common issue and ViewOf
 * borrows its texts for a view, so that both writers can be fed the same values.
 */
#include "internal/issue/json.hpp"

#include <gtest/gtest.h>

// Expected records name only the members that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace internal::issue {
namespace {

// Only the creation time varies. The angle brackets in the name exercise escaping, and the empty
// status description beside the absent project description keeps "" and null apart.
Issue Sample(clock::Time created) {
  return Issue{.ID = 5,
               .Name = "Fix <login>",
               .Description = std::nullopt,
               .Position = 2,
               .Created = created,
               .StatusID = 3,
               .ProjectID = 1,
               .Status = {3, "Doing", "", 1},
               .Project = {1, "Board", std::nullopt, "BRD"}};
}

// 2025-03-04T07:20:30Z
constexpr std::int64_t kSeconds = 1741072830;

TEST(IssueJSONTest, MemberOrderAndNesting) {
  std::string out;
  ASSERT_TRUE(AppendJSON(out, Sample(clock::InUTC(kSeconds, 0))));
  EXPECT_EQ(out,
            R"({"id":5,"name":"Fix \u003clogin\u003e","description":null,"position":2,)"
            R"("created":"2025-03-04T07:20:30Z","status_id":3,"project_id":1,)"
            R"("status":{"id":3,"name":"Doing","description":"","position":1},)"
            R"("project":{"id":1,"name":"Board","description":null,"key":"BRD"}})");
}

TEST(IssueJSONTest, Created) {
  struct Case {
    clock::Time created;
    std::string want;  // "" when the issue cannot be written
  };
  // Fractions lose their trailing zeros: 340,000,000 ns becomes .34. An offset moves the clock
  // time shown, not the instant: 07:20:30 with 3 * 3600 seconds reads 10:20:30+03:00. The last
  // three rows sit on the limits: the final second of year 9999, the second after it, and the
  // second before year 0.
  const std::vector<Case> cases = {
      {clock::InUTC(kSeconds, 0), "2025-03-04T07:20:30Z"},
      {clock::InUTC(kSeconds, 340'000'000), "2025-03-04T07:20:30.34Z"},
      {clock::InUTC(kSeconds, 123'456'000), "2025-03-04T07:20:30.123456Z"},
      {clock::Time{kSeconds, 500'000'000, 3 * 3600}, "2025-03-04T10:20:30.5+03:00"},
      {clock::Time{kSeconds, 0, -(5 * 3600 + 30 * 60)}, "2025-03-04T01:50:30-05:30"},
      {clock::InUTC(253402300799, 0), "9999-12-31T23:59:59Z"},
      {clock::InUTC(253402300800, 0), ""},   // year 10000
      {clock::InUTC(-62167219201, 0), ""},   // year -1
  };
  for (const Case& c : cases) {
    std::string out;
    const bool ok = AppendJSON(out, Sample(c.created));
    EXPECT_EQ(ok, !c.want.empty()) << c.want;
    if (ok) {
      // The closing quote and comma are part of the search, so extra digits or a different zone
      // suffix would not match.
      EXPECT_NE(out.find("\"created\":\"" + c.want + "\","), std::string::npos) << out;
    }
  }
}

// The view points into the strings of i, so i must outlive it. Card stays absent, which makes the
// view write the plain record form.
IssueView ViewOf(const Issue& i) {
  // Takes the optional by reference: a by-value parameter would leave the returned view pointing
  // into a copy that is already destroyed.
  auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  return IssueView{.ID = i.ID,
                   .Name = i.Name,
                   .Description = opt(i.Description),
                   .Position = i.Position,
                   .Created = i.Created,
                   .StatusID = i.StatusID,
                   .ProjectID = i.ProjectID,
                   .Status = {i.Status.ID, i.Status.Name, opt(i.Status.Description), i.Status.Position},
                   .Project = {i.Project.ID, i.Project.Name, opt(i.Project.Description), i.Project.Key}};
}

// A view writes exactly what the record with the same values writes.
TEST(IssueJSONTest, ViewsWriteAsRecords) {
  std::vector<Issue> cases;
  Issue plain = Sample(clock::InUTC(kSeconds, 120'000'000));
  cases.push_back(plain);
  Issue texts = plain;
  // This case strains the size bound computed before writing: the longest 32-bit number,
  // characters that grow when escaped, and a name of 300 bytes. It also swaps which descriptions
  // are absent and which are empty.
  texts.ID = 4294967295u;
  texts.Name = "";
  texts.Description = "a \"quote\"\n& <b>\u2028";
  texts.Status.Description = std::nullopt;
  texts.Status.Name = std::string(300, 'x');
  texts.Project.Description = "";
  texts.Project.Key = "K\\";
  cases.push_back(texts);
  Issue zoned = plain;
  zoned.Created = clock::Time{kSeconds, 500'000'000, 3 * 3600};
  cases.push_back(zoned);
  for (const Issue& i : cases) {
    // Starts from "[" to show that the writer appends and leaves what the string already holds.
    std::string want, got = "[";
    ASSERT_TRUE(AppendJSON(want, i));
    ASSERT_TRUE(AppendJSON(got, ViewOf(i)));
    EXPECT_EQ(got, "[" + want);
  }
  std::string out;
  // The temporary issue lives until the end of the full expression, so the view's texts are still
  // valid during the call.
  EXPECT_FALSE(AppendJSON(out, ViewOf(Sample(clock::InUTC(253402300800, 0)))));
}

// A view read with its details writes the record's form and the details
// after "project"; the due date in UTC, whatever zone it was read in.
TEST(IssueJSONTest, DetailsFollowTheProject) {
  const Issue plain = Sample(clock::InUTC(kSeconds, 0));
  std::string record;
  ASSERT_TRUE(AppendJSON(record, plain));
  // Removes the closing brace, so each expected text can go on with a comma and close the object
  // itself.
  record.pop_back();
  struct Case {
    IssueView::CardView card;
    std::string want;
  };
  // The id lists are copied between the brackets as they are. In the second row the due date is
  // read at +05:30 but written as 07:20:30.25Z, because the writer rebuilds it in UTC from its
  // seconds and nanoseconds.
  const std::vector<Case> cases = {
      {{}, R"(,"assignee_ids":[],"label_ids":[],"due":null,"due_time":false,"comments":0,"checklist":{"done":0,"total":0},"attachments":0})"},
      {{"2,5", "1", clock::Time{kSeconds, 250'000'000, 5 * 3600 + 1800}, 1, 3, 3, 5, 4294967295},
       R"(,"assignee_ids":[2,5],"label_ids":[1],"due":"2025-03-04T07:20:30.25Z","due_time":true,"comments":3,"checklist":{"done":3,"total":5},"attachments":4294967295})"},
      // A due date the form cannot show is none.
      {{"", "", clock::InUTC(253402300800, 0), 1, 0, 0, 0},
       R"(,"assignee_ids":[],"label_ids":[],"due":null,"due_time":true,"comments":0,"checklist":{"done":0,"total":0},"attachments":0})"},
  };
  for (const Case& c : cases) {
    IssueView v = ViewOf(plain);
    v.Card = c.card;
    std::string got;
    ASSERT_TRUE(AppendJSON(got, v));
    EXPECT_EQ(got, record + c.want);
  }
}

TEST(IssueJSONTest, Lists) {
  std::vector<Issue> none;
  std::string out;
  EXPECT_TRUE(AppendJSON(out, none));
  EXPECT_EQ(out, "[]");

  std::vector<Issue> list(1000, Sample(clock::InUTC(kSeconds, 0)));
  // Gives each copy its own id, so that a lost, repeated or misplaced issue can be noticed.
  for (std::uint32_t k = 0; k < list.size(); ++k) list[k].ID = k;
  out.clear();
  ASSERT_TRUE(AppendJSON(out, list));
  EXPECT_EQ(out.front(), '[');
  EXPECT_EQ(out.substr(out.size() - 2), "}]");
  std::size_t at = 0;
  for (std::uint32_t k = 0; k < list.size(); ++k) {  // every issue once, in order
    // Each search starts at the previous match, which enforces the order. The name is part of the
    // pattern because the nested objects have ids too: for k = 1, {"id":1,"name":"Board" is the
    // project of an earlier issue.
    at = out.find("{\"id\":" + std::to_string(k) + ",\"name\":\"Fix", at);
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_EQ(at == 1, k == 0);
    EXPECT_EQ(out[at - 1], k == 0 ? '[' : ',');
  }

  // One issue that cannot be written, here in the middle, fails the whole list, even though the
  // 500 before it were appended.
  list[500].Created = clock::InUTC(253402300800, 0);
  out.clear();
  EXPECT_FALSE(AppendJSON(out, list));
}

TEST(IssueJSONTest, Bodies) {
  struct Case {
    std::string in;
    std::string error;
    CreateIssueDTO want;
  };
  // Members left out keep their defaults, so the decoder does not insist on a name or a status.
  // The value 4294967296 is one above the uint32 range and is refused, not wrapped to 0.
  const std::vector<Case> cases = {
      {R"({"name":"n","description":"d","status_id":2,"project_id":3,"position":4})", "", {"n", "d", 2, 3, 4}},
      {R"({"name":"n","status_id":2,"project_id":3})", "", {"n", "", 2, 3, std::nullopt}},
      {R"({"name":"n","position":null})", "", {"n", "", 0, 0, std::nullopt}},
      {R"({"status_id":4294967296})",
       "json: cannot unmarshal number 4294967296 into field CreateIssueDTO.status_id of type uint32", {}},
      {R"({"project_id":"1"})", "json: cannot unmarshal string into field CreateIssueDTO.project_id of type uint32",
       {}},
      {R"({"position":1.5})", "json: cannot unmarshal number 1.5 into field CreateIssueDTO.position of type uint32",
       {}},
      {R"({"id":1})", R"(json: unknown field "id")", {}},
  };
  for (const Case& c : cases) {
    const error::Result<CreateIssueDTO> got = json::DecodeBody<CreateIssueDTO>(c.in);
    // An empty error stands for success, so this one comparison checks both the outcome and the
    // message.
    EXPECT_EQ(got ? "" : got.error().message, c.error) << c.in;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }

  struct PositionCase {
    std::string in;
    std::string error;
    PositionDTO want;
  };
  // An empty "expected" is not the same as null: [] says the sender saw an empty column, while
  // null asks for no comparison. Missing "positions" give an empty list, and the key "statusId" is
  // unknown because of its missing underscore.
  const std::vector<PositionCase> positions = {
      {R"({"status_id":2,"positions":[5,1,9]})", "", {2, {5, 1, 9}}},
      {R"({"status_id":2})", "", {2, {}}},
      {R"({"positions":[-1]})", "json: cannot unmarshal number -1 into field PositionDTO.positions of type uint32",
       {}},
      {R"({"positions":{}})", "json: cannot unmarshal object into field PositionDTO.positions of type []uint32", {}},
      {R"({"statusId":1})", R"(json: unknown field "statusId")", {}},
      {R"({"status_id":2,"positions":[5],"expected":[1,5]})", "", {2, {5}, std::vector<std::uint32_t>{1, 5}}},
      {R"({"status_id":2,"expected":[]})", "", {2, {}, std::vector<std::uint32_t>{}}},
      {R"({"status_id":2,"expected":null})", "", {2, {}, std::nullopt}},
  };
  for (const PositionCase& c : positions) {
    const error::Result<PositionDTO> got = json::DecodeBody<PositionDTO>(c.in);
    EXPECT_EQ(got ? "" : got.error().message, c.error) << c.in;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

// A change holds only the members the body gives; null counts as absent.
TEST(IssueJSONTest, ChangeBodies) {
  struct Case {
    std::string in;
    std::string error;
    UpdateIssueDTO want;
    // Defaults to false, so only the rows that change nothing set it; rows with an error never
    // reach its check.
    bool empty = false;
  };
  const std::vector<Case> cases = {
      {"null", "", {}, true},
      {"{}", "", {}, true},
      {R"({"name":null,"description":null,"project_id":null})", "", {}, true},
      {R"({"NAME":"n"})", "", {"n", std::nullopt, std::nullopt}},
      {R"({"description":"","Project_Id":7})", "", {std::nullopt, "", 7}},
      {R"({"name":"a","name":"b","description":"d\u00e9"})", "", {"b", "d\xc3\xa9", std::nullopt}},
      {R"({"name":1})", "json: cannot unmarshal number into field UpdateIssueDTO.name of type string", {}},
      {R"({"description":["x"]})",
       "json: cannot unmarshal array into field UpdateIssueDTO.description of type string", {}},
      {R"({"project_id":"1"})",
       "json: cannot unmarshal string into field UpdateIssueDTO.project_id of type uint32", {}},
      {R"({"status_id":1})", R"(json: unknown field "status_id")", {}},
  };
  for (const Case& c : cases) {
    const error::Result<UpdateIssueDTO> got = json::DecodeBody<UpdateIssueDTO>(c.in);
    EXPECT_EQ(got ? "" : got.error().message, c.error) << c.in;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
      EXPECT_EQ(got->Empty(), c.empty) << c.in;
    }
  }
}

}  // namespace
}  // namespace internal::issue
