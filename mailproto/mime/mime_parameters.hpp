#pragma once
// Structured MIME header values: parameters (RFC 2045 section 5.1), comments (RFC 5322 section
// 3.2.2), extended and continued parameters (RFC 2231), dispositions (RFC 2183).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

using ParameterList = std::vector<std::pair<std::string, std::string>>;

/// The ";"-separated segments outside quoted strings and comments, as written, empty ones dropped.
std::vector<std::string_view> splitParameterSegments(std::string_view value);
/// The text with each comment replaced by one space (quoted strings kept as written).
std::string removingComments(std::string_view text);
/// The content of a quoted value that starts with a double quote.
std::string unquotedParameterValue(std::string_view text, bool keepStrayBackslashes);
/// (lower-case name, value) for every "name=value" segment, in order, duplicates kept.
ParameterList parseParameters(std::string_view value, bool keepStrayBackslashes);
/// The first parameter of that name (any case), or none.
std::optional<std::string> parameterValue(std::string_view value, std::string_view name, bool keepStrayBackslashes);

/// A file name from [Content-Type, Content-Disposition]-like values: filename*, filename, name*,
/// name, each searched through the values in order. Not decoded from encoded words.
std::optional<std::string> fileName(const std::vector<std::string_view>& headerValues);

struct ExtendedSegment {
  std::string value;
  bool percentEncoded = false;
};
/// name*0*, name*1, ...: segment 0 (which must be percent-encoded) and the following segments.
std::optional<std::pair<std::string, std::vector<ExtendedSegment>>> extendedParameterSegments(std::string_view value,
                                                                                              std::string_view name);
std::optional<std::string> percentDecodedBytes(std::string_view text);
std::optional<std::string> decodeParameterText(std::string_view bytes, std::string_view charset);

/// The Content-Type without name, filename, boundary and their RFC 2231 forms.
std::string contentTypeWithoutNameParameters(std::string_view value);
/// The disposition type, lower-cased; none without a value.
std::optional<std::string> dispositionType(const std::optional<std::string>& value);
/// The text before the first ";", trimmed.
std::string headerMainValue(std::string_view value);
/// local@domain with the local part quoted when it is neither a dot-atom nor one quoted string.
std::string addrSpecText(std::string_view localPart, std::string_view domain);

}  // namespace tarnwick
