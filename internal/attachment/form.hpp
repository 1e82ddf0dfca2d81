// What an upload may say of its file, and how a stored file is served.
//  - CheckName: a file name is 1 to 255 bytes of UTF-8 without NUL ("name:
//    required", "name: at most 255 bytes", "name: not UTF-8", "name: holds
//    a NUL"); anything else (quotes, line breaks, slashes) is kept as given.
//  - CheckType: a content type is at most 255 printable ASCII bytes
//    ("content type: ..."); an upload without one is
//    application/octet-stream.
//  - ServedType: the type an answer may carry. Only a short list of raster
//    images (PNG, JPEG, GIF, WebP; matched without parameters or letter
//    case) is served as itself; everything else, HTML and SVG included, as
//    application/octet-stream, so no stored file can run as a page of the
//    board's origin.
//  - Disposition: the Content-Disposition of a download: "attachment" (or
//    "inline", which only ServedType's images get), then
//    filename="..." with every byte that is not printable ASCII, and every
//    quote and backslash, as "_", and filename*=UTF-8''... with every byte
//    but RFC 8187's attr-chars percent-encoded. No name can end the header
//    or add a parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/error/error.hpp"

namespace internal::attachment {

inline constexpr std::string_view kDefaultType = "application/octet-stream";

error::Result<void> CheckName(std::string_view name);
error::Result<void> CheckType(std::string_view type);

// ImageType is the canonical name of an allowed raster image type, or
// nullopt.
std::optional<std::string_view> ImageType(std::string_view content_type);
std::string_view ServedType(std::string_view content_type);

std::string Disposition(std::string_view name, bool inline_image);

}  // namespace internal::attachment
