// Attachment: a file attached to a card, as stored and as listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/clock/time.hpp"

namespace internal::attachment {

// Attachment is one stored file: its card, the name and content type as the
// uploader gave them, its size in bytes, when it was stored and by whom
// (nullopt on an open board, or once that account is gone).
struct Attachment {
  std::uint32_t ID = 0;
  std::uint32_t IssueID = 0;
  std::string Name;
  std::string ContentType;
  std::uint64_t Size = 0;
  clock::Time Created{};
  std::optional<std::uint32_t> UploadedBy;
};

// NewAttachment is what an upload says of its file before its bytes.
struct NewAttachment {
  std::uint32_t IssueID = 0;
  std::string Name;
  std::string ContentType;
  std::optional<std::uint32_t> UploadedBy;
};

// kChunk is the size of the pieces the content is stored in (the last one
// may be shorter), and the most of it held in memory at once.
inline constexpr std::size_t kChunk = 256 * 1024;

}  // namespace internal::attachment
