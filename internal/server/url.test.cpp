/*
 * Checks the URL text helpers against tables of inputs and expected results, naming the input when
 * a row fails. The cleaning table feeds three functions from the same rows, so it also holds them
 * to agreeing with one another.
 */
#include "internal/server/url.hpp"

#include <gtest/gtest.h>

namespace internal::server {
namespace {

TEST(Url, SplitTarget) {
  struct Case {
    std::string_view target;
    bool ok;
    std::string_view path, query;
  };
  const std::vector<Case> cases = {
      {"/", true, "/", ""},
      {"/a/b?x=1&y", true, "/a/b", "x=1&y"},
      {"/a?", true, "/a", ""},
      {"/a?b?c", true, "/a", "b?c"},
      {"*", true, "*", ""},
      {"http://host:3000/api/x?q", true, "/api/x", "q"},
      {"http://host", true, "/", ""},
      {"http://host?q=1", true, "/", "q=1"},
      {"api/x", false, "", ""},
      {"", false, "", ""},
      {"://x/", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto t = SplitTarget(c.target);
    // A mismatch leaves the test here, so t holds a value wherever it is dereferenced below.
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->query, c.query);
  }
}

TEST(Url, PercentDecode) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  // Hex digits count in either case and "+" is not turned into a blank; a "%" without two hex
  // digits after it makes the whole result empty of a value.
  const std::vector<Case> cases = {
      {"a%20b", "a b"}, {"%2F%2f", "//"}, {"a+b", "a+b"}, {"%41%4a", "AJ"},
      {"%", std::nullopt}, {"%4", std::nullopt}, {"%zz", std::nullopt}, {"x%G1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

TEST(Url, Clean) {
  struct Case {
    std::string_view in, clean, request;
  };
  // The last two columns differ where a request path has its own rules: "/a/./" keeps its slash,
  // and "a/../.." is ".." as a relative path but "/" once rooted. The "%2F.." row shows that an
  // escaped slash does not separate elements.
  const std::vector<Case> cases = {
      {"", ".", "/"},
      {"/", "/", "/"},
      {"//", "/", "/"},
      {"/a//b", "/a/b", "/a/b"},
      {"/a/./b/", "/a/b", "/a/b/"},
      {"/a/b/..", "/a", "/a"},
      {"/a/b/../", "/a", "/a/"},
      {"/../x", "/x", "/x"},
      {"/a/../../b/.", "/b", "/b"},
      {"a/../..", "..", "/"},
      {"x//y/", "x/y", "/x/y/"},
      {"/api//statuses//", "/api/statuses", "/api/statuses/"},
      {"/api/issues/7", "/api/issues/7", "/api/issues/7"},
      {"/api/issues/", "/api/issues", "/api/issues/"},
      {"/.hidden/..x/a.", "/.hidden/..x/a.", "/.hidden/..x/a."},
      {"/a/.", "/a", "/a"},
      {"/a/./", "/a", "/a/"},
      {"/a%2F..", "/a%2F..", "/a%2F.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(CleanRequestPath(c.in), c.request) << c.in;
    // The expectation is derived from the table: a path is clean exactly when cleaning returns it
    // unchanged, so "/api/issues/" is and "x//y/" is not.
    EXPECT_EQ(IsCleanRequestPath(c.in), c.request == c.in) << c.in;
  }
}

TEST(Url, BaseAndEscapes) {
  EXPECT_EQ(BasePath("/assets"), "assets");
  EXPECT_EQ(BasePath("/assets/"), "assets");
  EXPECT_EQ(BasePath("/"), "/");
  EXPECT_EQ(BasePath(""), ".");
  EXPECT_EQ(EscapePath("a b?#%/c:d;e=f@g$h&i+j,k~l"), "a%20b%3F%23%25/c:d;e=f@g$h&i+j,k~l");
  // Escaping goes byte by byte, so the two UTF-8 bytes of one character give two escapes.
  EXPECT_EQ(EscapePath("\xc3\xa9!*'()"), "%C3%A9%21%2A%27%28%29");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(HexEscapeNonAscii("/caf\xc3\xa9?q=\xff"), "/caf%C3%A9?q=%FF");
}

}  // namespace
}  // namespace internal::server
