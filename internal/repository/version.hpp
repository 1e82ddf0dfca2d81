// Record versions, so that an edit can require the record to be as the
// editor last saw it. A version is computed by the database from the
// record's editable fields alone (the md5 of their row, 32 lowercase hex
// digits): it changes when one of them changes, and a change of place (a
// position or, for an issue, its column) leaves it as it is. The stores read
// it beside the record and check it in the statement that edits, so that
// nothing can change the record between the check and the edit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace internal::repository {

// Versioned is a record read with its version.
template <class T>
struct Versioned {
  T record;
  std::string version;
};

// Condition is what an edit requires of the record's version now: nothing,
// any version (the record must exist, as for an edit without a condition),
// or one of versions.
struct Condition {
  enum class Kind { kNone, kAny, kOneOf };
  Kind kind = Kind::kNone;
  std::vector<std::string> versions;
};

// Edited is the outcome of an edit under a condition: the record as it is
// afterwards with its version, and whether the edit was stored (false when
// the condition did not hold: nothing was stored, and current is the record
// as someone else left it).
template <class T>
struct Edited {
  Versioned<T> current;
  bool applied = false;
};

// ConditionText is the statement parameter of a condition, read by SQL of the
// form
//   $n::text is null or $n = '*' or <version> = any(string_to_array($n, ','))
// nullopt (NULL) for none, "*" for any, else the versions joined by commas;
// an empty version, or one holding a comma or a '*', which no record has, is
// left out, so that none is mistaken for another or for "*".
std::optional<std::string> ConditionText(const Condition& c);

}  // namespace internal::repository
