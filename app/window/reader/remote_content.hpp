#pragma once
// Whether a message's HTML names remote content, judged from its source text: the reading views
// offer to load remote content only when it does. Remote loads are blocked either way (see the
// web layer's rules); this only decides whether the bar is worth showing, so it reads the text as
// the engine would and errs towards showing it: whatever the page would load once allowed, the bar
// offers (the web tests hold the two together, vector by vector).

#include <cstddef>
#include <string_view>

namespace kestovar::reader {

/// True when the text names something the page would load from another host, read as the engine
/// reads addresses (character references and CSS escapes decoded, tabs and line breaks dropped,
/// C0 controls and spaces before an address stripped, backslashes as slashes or, read as CSS, as
/// escapes of the character after them, letter case ignored): an attribute src, href, background,
/// poster, data, lowsrc or dynsrc (or a longer name ending in one, such as data-src) whose value
/// is an http: or https: address (slashes optional) or protocol-relative ("//host"), a srcset or
/// CSS image-set (its comments passed over) with such a candidate, a CSS url( with one, or
/// "@import" anywhere. Answers are cached by the
/// text's hash for the program's life; the cache is emptied whole when a miss finds it past 500
/// entries. Main thread only.
bool hasRemoteContent(std::string_view html);

/// The search itself, without the cache.
bool findsRemoteContent(std::string_view html);

/// Searches run so far and entries held (tests).
std::size_t remoteContentSearches();
std::size_t remoteContentCacheSize();

}  // namespace kestovar::reader
