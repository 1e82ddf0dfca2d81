/*
 * Fixes the exact JSON written for a project's members and the exact messages for bodies that are
 * refused. Accepted bodies are checked by the fields they fill, refused ones by a table of body
 * and message. Clients see these texts, so a changed word here is a changed interface.
 */
#include "internal/visibility/members.hpp"

#include <gtest/gtest.h>

namespace internal::visibility {
namespace {

TEST(Members, TheJSONForm) {
  Members m{true, {{3, "Eda", "eda@example.com", "editor"}, {4, "Vic \"V\"", "vic@example.com", "viewer"}}};
  std::string out;
  ASSERT_TRUE(AppendJSON(out, m));
  EXPECT_EQ(out, R"({"restricted":true,"members":[{"account_id":3,"name":"Eda","email":"eda@example.com","role":"editor"},)"
                 R"({"account_id":4,"name":"Vic \"V\"","email":"vic@example.com","role":"viewer"}]})");
  // AppendJSON adds to what out holds, so the first text has to go.
  out.clear();
  AppendJSON(out, Members{});
  EXPECT_EQ(out, R"({"restricted":false,"members":[]})");
}

TEST(Members, DecodesTheBodyOfPut) {
  // Blanks around the body, names in other cases and a role ahead of its id must make no
  // difference.
  auto dto = DecodeMembers(R"( {"Restricted":true,"members":[{"account_id":3,"role":"editor"},{"Role":"viewer","ACCOUNT_ID":4}]} )");
  ASSERT_TRUE(dto) << dto.error().message;
  EXPECT_TRUE(dto->Restricted);
  ASSERT_EQ(dto->List.size(), 2u);
  EXPECT_EQ(dto->List[1].AccountID, 4u);
  EXPECT_EQ(dto->List[1].Role, "viewer");
  // A null list reads like one left out, and an open project needs none.
  auto open = DecodeMembers(R"({"restricted":false,"members":null})");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->Restricted);
  EXPECT_TRUE(open->List.empty());
  struct Case {
    const char* body;
    const char* message;
  };
  // 4294967296 is 2^32, the first id too large for uint32. The last row nests an array and an
  // object under an unknown name, so the syntax pass has to get through them before the name is
  // refused.
  const Case refused[] = {
      {"", "EOF"},
      {"   ", "EOF"},
      {R"({"restricted":true)", "unexpected end of JSON input"},
      {"null", "restricted: required"},
      {R"({"restricted":1})", "json: cannot unmarshal number into field MembersDTO.restricted of type bool"},
      {R"({"restricted":true,"members":{}})", "json: cannot unmarshal object into field MembersDTO.members of type []Member"},
      {R"({"restricted":true,"members":[3]})", "json: cannot unmarshal number into field MembersDTO.members of type Member"},
      {R"({"restricted":true,"members":[{"account_id":4294967296,"role":"viewer"}]})",
       "json: cannot unmarshal number 4294967296 into field Member.account_id of type uint32"},
      {R"({"restricted":true,"members":[{"account_id":"3","role":"viewer"}]})",
       "json: cannot unmarshal string into field Member.account_id of type uint32"},
      {R"({"restricted":true,"members":[{"account_id":3,"role":"owner"}]})", "members[0].role: want editor or viewer"},
      {R"({"restricted":true,"members":[{"account_id":3,"role":"viewer"},{"account_id":3,"role":"viewer"}]})",
       "members[1].account_id: account 3 listed twice"},
      {R"({"restricted":true,"other":[{"deep":[1,{"x":2}]}]})", "json: unknown field \"other\""},
  };
  for (const Case& c : refused) {
    auto got = DecodeMembers(c.body);
    // Stops at a body wrongly accepted, which would have no error to read next.
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().message, c.message) << c.body;
  }
  // A syntax error is told as the request decoder tells it.
  auto broken = DecodeMembers(R"({"restricted":tru})");
  ASSERT_FALSE(broken);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(broken.error().message.rfind("invalid character", 0), 0u) << broken.error().message;
}

}  // namespace
}  // namespace internal::visibility
