// Fuzz target: the reader of the board's document (POST /api/import), given
// the whole body as the import handler gives it.
// Input: the document's text.
// Checks: at most kMaxProblems problems are kept and all are counted; every
// problem has a message; a document without problems (of either version),
// written again by the export's writer, reads back as the same rows and
// details without problems.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/board/read.hpp"
#include "internal/board/write.hpp"
#include "tests/fuzz/check.hpp"

namespace {

using internal::board::Document;
using internal::board::ReadDocument;
using internal::board::Reading;

bool SameRows(const Document& a, const Document& b) {
  return a.version == b.version && a.projects == b.projects && a.statuses == b.statuses && a.issues == b.issues &&
         a.wip_limits == b.wip_limits && a.due_dates == b.due_dates && a.labels == b.labels &&
         a.card_labels == b.card_labels && a.assignees == b.assignees && a.comments == b.comments &&
         a.checklist == b.checklist;
}

std::string Written(const Document& doc) {
  internal::board::DocumentWriter w;
  std::string out;
  w.Begin(out, internal::clock::Time{}, doc.version);
  w.Add(out, doc.projects);
  w.Add(out, doc.statuses);
  FUZZ_CHECK(w.Add(out, doc.issues));
  if (doc.version == internal::board::kDetailsVersion) {
    w.Add(out, doc.wip_limits);
    FUZZ_CHECK(w.Add(out, doc.due_dates));
    w.Add(out, doc.labels);
    w.Add(out, doc.card_labels);
    w.Add(out, doc.assignees);
    FUZZ_CHECK(w.Add(out, doc.comments));
    w.Add(out, doc.checklist);
  }
  w.End(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reading r = ReadDocument(text);
  FUZZ_CHECK(r.problems.size() <= internal::board::kMaxProblems);
  FUZZ_CHECK(r.problem_count >= r.problems.size());
  for (const auto& p : r.problems) FUZZ_CHECK(!p.message.empty());
  if (r.problem_count == 0) {
    const Reading again = ReadDocument(Written(r.doc));
    FUZZ_CHECK(again.problem_count == 0);
    FUZZ_CHECK(SameRows(again.doc, r.doc));
  }
  return 0;
}
