/*
 * Turns flat lists of embedded files into a folder tree that can be searched by path. Construction
 * inserts the files, creating folders on the way, then attaches the compressed copies, and sorts
 * last because lookup uses binary search. Names are copied but file bytes stay views, so the
 * embedded data must outlive the tree. Sub-trees share the same entries through a shared owner.
 */
#include "web/embed/tree.hpp"

#include <algorithm>
#include <ranges>

namespace web {

namespace {

// Checks one element per turn: "a/" passes "a", then fails on the empty rest, just as "/a" fails
// at once.
bool ValidPath(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  for (;;) {
    const auto slash = name.find('/');
    const std::string_view elem = name.substr(0, slash);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

Tree::Entry NewEntry(std::string_view name, bool dir, std::string_view data) {
  Tree::Entry e;
  e.name = std::string(name);
  e.dir = dir;
  e.data = data;
  return e;
}

Tree::Entry* Child(Tree::Entry& dir, std::string_view name) {
  for (auto& c : dir.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void Insert(Tree::Entry& root, const File& f) {
  if (!ValidPath(f.name) || f.name == ".") return;
  Tree::Entry* dir = &root;
  std::string_view rest = f.name;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view elem = rest.substr(0, slash);
    Tree::Entry* e = Child(*dir, elem);
    if (slash == std::string_view::npos) {
      // An entry already under this name, file or folder, is kept and the new file dropped.
      if (e == nullptr) dir->children.push_back(NewEntry(elem, false, f.data));
      return;
    }
    if (e == nullptr) {
      dir->children.push_back(NewEntry(elem, true, {}));
      // push_back may have moved the siblings, so the pointer is taken afresh. dir itself stays
      // put, since only its own children vector grows.
      e = &dir->children.back();
    } else if (!e->dir) {
      return;
    }
    dir = e;
    rest.remove_prefix(slash + 1);
  }
}

// Attach sets the coded copy on the file of its path.
void Attach(Tree::Entry& root, const Coded& c) {
  if (!ValidPath(c.name) || c.name == ".") return;
  Tree::Entry* e = &root;
  for (const auto& elem : std::views::split(c.name, '/')) {
    // A missing element is noticed on the next turn, or after the loop if it was the last.
    if (e == nullptr || !e->dir) return;
    e = Child(*e, std::string_view(elem.begin(), elem.end()));
  }
  if (e == nullptr || e->dir) return;
  if (c.coding == "gzip") e->gzip = c.data;
  if (c.coding == "br") e->br = c.data;
}

void Sort(Tree::Entry& dir) {
  std::sort(dir.children.begin(), dir.children.end(),
            [](const Tree::Entry& a, const Tree::Entry& b) { return a.name < b.name; });
  for (auto& c : dir.children) {
    if (c.dir) Sort(c);
  }
}

}  // namespace

Tree::Tree(std::span<const File> files, std::span<const Coded> coded) {
  auto root = std::make_shared<Entry>(NewEntry(".", true, {}));
  for (const File& f : files) Insert(*root, f);
  for (const Coded& c : coded) Attach(*root, c);
  Sort(*root);
  root_ = root.get();
  owner_ = std::move(root);
}

const Tree::Entry* Tree::Open(std::string_view name) const {
  if (root_ == nullptr || !ValidPath(name)) return nullptr;
  if (name == ".") return root_;
  const Entry* e = root_;
  for (;;) {
    // Reached with path left over, so a file here means a path such as "b.txt/x", which names
    // nothing.
    if (!e->dir) return nullptr;
    const auto slash = name.find('/');
    const std::string_view elem = name.substr(0, slash);
    const auto it = std::lower_bound(e->children.begin(), e->children.end(), elem,
                                     [](const Entry& c, std::string_view n) { return c.name < n; });
    if (it == e->children.end() || it->name != elem) return nullptr;
    e = &*it;
    if (slash == std::string_view::npos) return e;
    name.remove_prefix(slash + 1);
  }
}

Tree Tree::Sub(std::string_view dir) const {
  Tree t;
  const Entry* e = Open(dir);
  if (e == nullptr || !e->dir) return t;
  // Sharing the owner keeps the whole original tree alive, so root_ stays valid even after the
  // parent Tree is gone.
  t.owner_ = owner_;
  t.root_ = e;
  return t;
}

}  // namespace web
