#include "web/embed/tree.hpp"

#include <algorithm>

namespace web {

namespace {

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
      if (e == nullptr) dir->children.push_back(Tree::Entry{std::string(elem), false, f.data, {}});
      return;
    }
    if (e == nullptr) {
      dir->children.push_back(Tree::Entry{std::string(elem), true, {}, {}});
      e = &dir->children.back();
    } else if (!e->dir) {
      return;
    }
    dir = e;
    rest.remove_prefix(slash + 1);
  }
}

void Sort(Tree::Entry& dir) {
  std::sort(dir.children.begin(), dir.children.end(),
            [](const Tree::Entry& a, const Tree::Entry& b) { return a.name < b.name; });
  for (auto& c : dir.children) {
    if (c.dir) Sort(c);
  }
}

}  // namespace

Tree::Tree(std::span<const File> files) {
  auto root = std::make_shared<Entry>(Entry{".", true, {}, {}});
  for (const File& f : files) Insert(*root, f);
  Sort(*root);
  root_ = root.get();
  owner_ = std::move(root);
}

const Tree::Entry* Tree::Open(std::string_view name) const {
  if (root_ == nullptr || !ValidPath(name)) return nullptr;
  if (name == ".") return root_;
  const Entry* e = root_;
  for (;;) {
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
  t.owner_ = owner_;
  t.root_ = e;
  return t;
}

}  // namespace web
