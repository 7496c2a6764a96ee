#pragma once
// Header sections of Internet messages (RFC 5322 section 2.2): lines, unfolding, fields.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

/// Ordered (name, value) pairs: names lower-case and trimmed, values unfolded and trimmed of
/// spaces and tabs; repeats kept.
using HeaderFieldList = std::vector<std::pair<std::string, std::string>>;
/// The same with the last of equal names winning.
using HeaderMap = std::map<std::string, std::string, std::less<>>;

/// Header octets to text with LF line ends; each line is read as UTF-8, or as ISO-8859-1 when it
/// is not valid UTF-8 (sections mix both in practice).
std::string decodeHeaderBlock(std::string_view bytes);
std::string_view trimmingSpacesAndTabs(std::string_view text);
HeaderFieldList parseHeaderFields(std::string_view headerText);
/// The fields of header octets, as parseHeaderFields(decodeHeaderBlock(bytes)) gives them; octets
/// of valid UTF-8 whose every CR ends a line (most sections) are read where they are.
HeaderFieldList parseHeaderBlock(std::string_view bytes);
/// Called with each field of a header block in order, as parseHeaderBlock gives them: the name
/// (the callee may take it) and the value, which lasts only for the call.
using HeaderFieldVisitor = std::function<void(std::string& name, std::string_view value)>;
/// The fields of header octets handed over one at a time, without a list of them.
void forEachHeaderField(std::string_view bytes, const HeaderFieldVisitor& visit);
/// Whether a field is wanted, from its name (trimmed, ASCII letters in lower case).
using HeaderFieldNameFilter = std::function<bool(std::string_view name)>;
/// As forEachHeaderField, but the fields `wanted` refuses are passed over before their values are
/// put together: `visit` sees exactly the wanted fields, with the values it would have seen.
void forEachHeaderField(std::string_view bytes, const HeaderFieldNameFilter& wanted, const HeaderFieldVisitor& visit);
HeaderMap parseHeaders(std::string_view headerText);

/// Splits a message or body part at its first empty line. The header ends without the line end
/// of its last line; the body starts after the empty line.
std::pair<std::string_view, std::string_view> splitHeaderAndBody(std::string_view bytes);

// The names the IMAP layers use for the same operations.
inline HeaderFieldList headerFieldList(std::string_view headerText) { return parseHeaderFields(headerText); }
inline HeaderMap headerFields(std::string_view headerText) { return parseHeaders(headerText); }

}  // namespace tarnwick
