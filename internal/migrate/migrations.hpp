// The schema's migrations as built into the executable: the files of
// db/migrations, NNNN-name.sql, numbered from 1 without a gap (the build
// refuses anything else; see db/generate.cmake). Every change of the schema
// is a new file; an applied one is never edited, which the checksum checks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace internal::migrate {

struct Migration {
  std::uint32_t number;       // 1, 2, ...
  std::string_view name;      // the file name between the number and ".sql" ("board")
  std::string_view file;      // the file name ("0001-board.sql")
  std::string_view text;      // the file's bytes
  std::string_view checksum;  // SHA-256 of text, lower-case hex
};

// Embedded is every migration of db/migrations, by number.
std::span<const Migration> Embedded();

}  // namespace internal::migrate
