#pragma once
// Text routines over the HTML of stored messages and drafts: which inline images ("cid:" URLs)
// an HTML body names, the clean-up of a stored message's HTML before it is edited again, and the
// missing-images marker, a comment at the head of a stored draft's HTML that lists the images
// that could not be loaded ("<!-- pelwyn-missing-images: a%20b x -->", their references rewritten
// to "missing-image:" URLs).
//
// Text only: no document tree, no network. One forward pass over the text's Unicode scalars.
// Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestovar {

/// The head of the missing-images marker (28 characters, ending in one space).
inline constexpr std::string_view missingImagesMarkerStart = "<!-- pelwyn-missing-images: ";

/// A stored message's HTML made fit to edit again: script elements and event-handler attributes
/// (quoted or not) removed, and only the inside of the body element when there is one.
std::string sanitizedBodyHTML(std::string_view html);
/// Character references decoded: decimal and hexadecimal ones (any scalar but surrogates and
/// values above U+10FFFF) and the names amp, lt, gt, quot, apos and nbsp (any case); others stay.
/// One pass: a decoded "&" does not start another reference.
std::string decodeHTMLEntities(std::string_view text);
/// The content id of a "cid:" URL (white space around it trimmed, the prefix in any case,
/// percent escapes decoded unless malformed), or nothing.
std::vector<std::string> cidContentIDs(std::string_view text);
/// The distinct content ids that "cid:" URLs name in image-bearing attributes (src, background,
/// srcset, style) and style sheets, in order of first appearance; comments, script, textarea and
/// other raw-text elements and everything after a plaintext tag are not looked into.
std::vector<std::string> htmlImageReferences(const std::string& html);
/// The content ids of "cid:" URLs in a style sheet or style attribute (url() and strings inside
/// image-set()), in order, repeats kept.
std::vector<std::string> cssCIDReferences(std::string_view css);
/// Every content id that follows "cid:" anywhere in the text once references, CSS escapes and
/// percent escapes are decoded, lower-cased.
std::set<std::string> collectImageURLs(const std::string& html);
/// The content ids listed by the missing-images marker at the head of the HTML (after leading
/// white space); empty when there is none there.
std::vector<std::string> parseMissingImagesMarker(const std::string& html);
/// The HTML without any marker and, when `ids` is not empty, with their "cid:" references
/// rewritten to "missing-image:" and a new marker listing them at its head.
std::string markMissingImages(const std::vector<std::string>& ids, std::string_view html);

// Scanner steps, over Unicode scalars.

/// The escape at `at` (a backslash): its scalar and the position after it; nothing when no escape
/// starts there (the last scalar, or a newline after the backslash).
std::optional<std::pair<char32_t, std::size_t>> consumeCSSEscape(std::u32string_view scalars, std::size_t at);
/// A CSS string from just after its opening `quote`: its value and the position after it.
std::pair<std::u32string, std::size_t> consumeCSSString(std::u32string_view scalars, std::size_t at, char32_t quote);
/// Where "</name" followed by the end, white space, "/" or ">" begins (ASCII case ignored).
std::optional<std::size_t> closingTagIndex(std::u32string_view name, std::u32string_view scalars, std::size_t from);
/// The text as `collectImageURLs` scans it: references, CSS escapes and percent escapes decoded,
/// lower-cased.
std::string normalizedForCIDScan(std::string_view text);

}  // namespace kestovar
