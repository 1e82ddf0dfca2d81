/*
 * Table tests for the rules on an attachment's name and declared type when it comes in, and for
 * the content type and Content-Disposition value it goes out with.
 */
#include "internal/attachment/form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace internal::attachment {
namespace {

TEST(Form, Names) {
  struct Case {
    std::string name;
    std::string error;  // "" when allowed
  };
  // Quotes, line breaks and path parts pass here because Disposition rewrites them on the way out.
  // The length limit counts bytes: 255 pass, 256 fail. The NUL case gives its length, 8, since a
  // plain literal would end at the NUL and test just "nul".
  const std::vector<Case> cases = {
      {"report.pdf", ""},
      {"a \"quoted\"\r\nSet-Cookie: x=1.txt", ""},
      {"Zürich ☃.png", ""},
      {"../../etc/passwd", ""},
      {"", "name: required"},
      {std::string(255, 'a'), ""},
      {std::string(256, 'a'), "name: at most 255 bytes"},
      {"bad\xff.txt", "name: not UTF-8"},
      {"\xc0\xaf", "name: not UTF-8"},
      {std::string("nul\0.txt", 8), "name: holds a NUL"},
  };
  for (const Case& c : cases) {
    const auto r = CheckName(c.name);
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.name;
  }
}

TEST(Form, Types) {
  EXPECT_TRUE(CheckType("text/html; charset=utf-8"));
  EXPECT_TRUE(CheckType(""));
  EXPECT_FALSE(CheckType("text/html\x7f"));
  EXPECT_FALSE(CheckType(std::string(256, 'a')));
  struct Case {
    std::string given, served;
  };
  // Parameters, case and outer spaces are dropped before the match, and "image/png2" shows that
  // the whole type must match, not a prefix. SVG and HTML can carry script, so they go out as
  // plain bytes.
  const std::vector<Case> cases = {
      {"image/png", "image/png"},
      {"IMAGE/JPEG; x=1", "image/jpeg"},
      {" image/gif ", "image/gif"},
      {"image/webp", "image/webp"},
      {"image/svg+xml", "application/octet-stream"},
      {"text/html", "application/octet-stream"},
      {"image/png2", "application/octet-stream"},
      {"application/xhtml+xml", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServedType(c.given), c.served) << c.given;
}

TEST(Form, Disposition) {
  struct Case {
    std::string name;
    bool inline_image;
    std::string want;
  };
  // The quoted form puts one underscore per replaced byte: the two bytes of ü give "Z__rich",
  // while filename* keeps them as %C3%BC. A semicolon stays inside the quotes but is escaped as
  // %3B in filename*.
  const std::vector<Case> cases = {
      {"report.pdf", false, "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"photo.png", true, "inline; filename=\"photo.png\"; filename*=UTF-8''photo.png"},
      {"a \"b\"\\c;d=e.txt", false,
       "attachment; filename=\"a _b__c;d=e.txt\"; filename*=UTF-8''a%20%22b%22%5Cc%3Bd%3De.txt"},
      {"x\r\nSet-Cookie: y", false,
       "attachment; filename=\"x__Set-Cookie: y\"; filename*=UTF-8''x%0D%0ASet-Cookie%3A%20y"},
      {"Zürich.txt", false, "attachment; filename=\"Z__rich.txt\"; filename*=UTF-8''Z%C3%BCrich.txt"},
  };
  for (const Case& c : cases) {
    const std::string got = Disposition(c.name, c.inline_image);
    EXPECT_EQ(got, c.want);
    // A CR or LF here would end the header line and let a file name start a header of its own.
    EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace internal::attachment
