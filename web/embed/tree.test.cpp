/*
 * Tests the file tree first on small hand-made lists and then on the data embedded in the
 * executable. The hand-made cases cover lookup, sub-trees, ordering and the matching of compressed
 * copies to files. The last test walks the build output on disk and compares it with the embedded
 * tree in both directions, so it depends on an environment variable that names the source folder.
 */
#include "web/embed/tree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/coding.hpp"

namespace web {
namespace {

TEST(Tree, OpenAndSub) {
  // The names are deliberately out of order, and "dist/b.txt" appears twice: the lookup below
  // expects "B", the first one, not "again".
  const std::vector<File> files = {
      {"dist/b.txt", "B"}, {"dist/a/y", "Y"}, {"dist/a/x", "X"}, {"dist/.hidden/z", "Z"},
      {"top", "T"},        {"dist/b.txt", "again"},
  };
  const Tree t(files);
  struct Case {
    std::string_view path;
    bool found, dir;
    std::string_view data;
  };
  // The paths not found cover the empty path, leading, trailing and doubled slashes, dot elements,
  // a path running on through a file, and an unknown name.
  const std::vector<Case> cases = {
      {".", true, true, ""},        {"top", true, false, "T"},     {"dist", true, true, ""},
      {"dist/b.txt", true, false, "B"}, {"dist/a/x", true, false, "X"}, {"dist/a", true, true, ""},
      {"", false, false, ""},       {"/dist", false, false, ""},   {"dist/", false, false, ""},
      {"dist//a", false, false, ""}, {"dist/./a", false, false, ""}, {"dist/a/../b.txt", false, false, ""},
      {"dist/b.txt/x", false, false, ""}, {"nope", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Tree::Entry* e = t.Open(c.path);
    ASSERT_EQ(e != nullptr, c.found);
    if (!e) continue;
    EXPECT_EQ(e->dir, c.dir);
    EXPECT_EQ(e->data, c.data);
  }
  const Tree sub = t.Sub("dist");
  const Tree::Entry* root = sub.Open(".");
  ASSERT_NE(root, nullptr);
  std::vector<std::string> names;
  for (const auto& c : root->children) names.push_back(c.name);
  // Byte order puts ".hidden" first, since '.' (0x2E) sorts before the letters.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "b.txt"}));
  EXPECT_EQ(sub.Open("a/y")->data, "Y");
  EXPECT_EQ(sub.Open("top"), nullptr);
  // Sub on a file gives an empty tree, just as for a missing folder, so even "." is not found.
  EXPECT_EQ(t.Sub("top").Open("."), nullptr);
  EXPECT_EQ(t.Sub("missing").Open("."), nullptr);
  EXPECT_EQ(Tree().Open("."), nullptr);
}

// Coded copies land on the file of their path and coding; others are
// dropped.
TEST(Tree, AttachesCodedCopies) {
  const std::vector<File> files = {{"d/a.js", "A"}, {"d/b.css", "B"}};
  // Only the first two entries can attach. The rest fail in turn on an unknown coding, a file that
  // does not exist, a folder as target, a path through a file, and a leading slash.
  const std::vector<Coded> coded = {
      {"d/a.js", "gzip", "gzA"}, {"d/a.js", "br", "brA"}, {"d/b.css", "deflate", "x"},
      {"d/c.js", "br", "x"},     {"d", "gzip", "x"},      {"d/a.js/x", "br", "x"},
      {"/d/b.css", "br", "x"},
  };
  const Tree t(files, coded);
  struct Case {
    std::string_view path, gzip, br;
  };
  for (const auto& c : std::vector<Case>{{"d/a.js", "gzA", "brA"}, {"d/b.css", "", ""}, {"d", "", ""}}) {
    const Tree::Entry* e = t.Open(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->gzip, c.gzip) << c.path;
    EXPECT_EQ(e->br, c.br) << c.path;
  }
}

// The embedded tree holds exactly the files of web/dist (dotfiles left out)
// with the same bytes.
TEST(Tree, DistMatchesTheBuildOutput) {
  const char* src = std::getenv("BOARD_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::filesystem::path dist = std::filesystem::path(src) / "web" / "dist";
  // Without a build output there is nothing to compare, and the embedded tree must then be empty,
  // without even a root.
  if (!std::filesystem::is_directory(dist)) {
    EXPECT_EQ(Dist.Open("."), nullptr);
    return;
  }
  std::size_t on_disk = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dist); it != decltype(it)(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      // Skipping the entry alone would still descend into a hidden folder and count its files.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    ++on_disk;
    const std::string rel = std::filesystem::relative(it->path(), dist).generic_string();
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const Tree::Entry* e = Dist.Open(rel);
    ASSERT_NE(e, nullptr) << rel;
    EXPECT_FALSE(e->dir);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole contents of both
    // files.
    EXPECT_TRUE(e->data == bytes.str()) << rel;
    if (!e->gzip.empty()) {
      EXPECT_TRUE(tests::support::Gunzip(e->gzip) == bytes.str()) << rel;
    }
    if (!e->br.empty()) {
      EXPECT_TRUE(tests::support::Unbrotli(e->br) == bytes.str()) << rel;
    }
    // Compressed copies are optional for other files, but these three types must have both.
    if (rel.ends_with(".js") || rel.ends_with(".css") || rel.ends_with(".html")) {
      EXPECT_FALSE(e->gzip.empty() || e->br.empty()) << rel << " has no compressed copies";
    }
    // Compares pointers, not contents: Dist must share its entries with distDir rather than hold
    // copies.
    EXPECT_EQ(distDir.Open("dist/" + rel), e) << rel;
  }
  // Each file on disk was found above, so equal counts show that the tree holds no extra ones. The
  // walk uses an explicit stack of folders and counts only files.
  std::size_t embedded = 0;
  std::vector<const Tree::Entry*> stack = {Dist.Open(".")};
  while (!stack.empty()) {
    const Tree::Entry* d = stack.back();
    stack.pop_back();
    for (const auto& c : d->children) {
      if (c.dir) stack.push_back(&c);
      else ++embedded;
    }
  }
  EXPECT_EQ(embedded, on_disk);
  EXPECT_NE(Dist.Open("index.html"), nullptr);
}

}  // namespace
}  // namespace web
