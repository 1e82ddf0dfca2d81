// A read-only file tree whose bytes are built into the executable.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// File is one embedded file: its slash-separated path and its bytes.
struct File {
  std::string_view name;
  std::string_view data;
};

// Coded is a copy of a file compressed ahead of time: the file's path, the
// content coding ("gzip" or "br") and the compressed bytes.
struct Coded {
  std::string_view name;
  std::string_view coding;
  std::string_view data;
};

class Tree {
 public:
  struct Entry {
    std::string name;             // the last element of the path ("." for the root)
    bool dir = false;
    std::string_view data;        // a file's bytes
    std::vector<Entry> children;  // a folder's entries, in ascending byte order of name
    std::string_view gzip;        // a file's bytes in gzip form, empty when there is none
    std::string_view br;          // a file's bytes in brotli form, empty when there is none
  };

  // An empty tree: Open finds nothing, not even the root.
  Tree() = default;
  // Builds the folders implied by the files' paths. Paths must be valid (see
  // Open); a later file under the same path as an earlier one is ignored.
  // Each coded copy is attached to the file of its path; one whose path
  // names no file, or whose coding is not "gzip" or "br", is ignored.
  explicit Tree(std::span<const File> files, std::span<const Coded> coded = {});

  // Open returns the entry at a path: "." for the root, otherwise elements
  // separated by single slashes, none empty, "." or "..", no leading or
  // trailing slash. Returns null when the path is not valid or names nothing.
  const Entry* Open(std::string_view name) const;

  // Sub returns the tree rooted at a folder of this one, sharing its entries;
  // an empty tree when the folder does not exist.
  Tree Sub(std::string_view dir) const;

 private:
  std::shared_ptr<const Entry> owner_;
  const Entry* root_ = nullptr;
};

// distDir is the web client's build output (the folder web/dist as "dist");
// Dist is its sub-tree rooted at "dist", which the static file handler
// serves. Both are made during static initialisation of the executable, so
// no other static initialiser may use them.
extern const Tree distDir;
extern const Tree Dist;

}  // namespace web
