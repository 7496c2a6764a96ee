#pragma once
// Media types for file-name extensions and back, from a fixed table and the system's
// /etc/mime.types (Debian package media-types), read once.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// The media type for a file-name extension (any case): the common-types table first, then
/// /etc/mime.types; "application/octet-stream" when neither knows it.
std::string mediaTypeForFileExtension(std::string_view extension);

/// The preferred file-name extension (without dot) for a media type such as "image/png"
/// (parameters and case ignored), from /etc/mime.types; none when unknown.
std::optional<std::string> preferredFileExtension(std::string_view mediaType);

}  // namespace tarnwick
