#pragma once
// Whether a message's HTML names remote content, judged from its source text: the reading views
// offer to load remote content only when it does. Remote loads are blocked either way (see the
// web layer's rules); this only decides whether the bar is worth showing.

#include <cstddef>
#include <string_view>

namespace kestovar::reader {

/// True when the text holds an attribute src, href or background (or a longer name ending in
/// one, such as data-src) whose value starts with http:// or https://, a CSS url( with such an
/// address, or "@import" anywhere; letter case is ignored. Answers are cached by the text's hash
/// for the program's life; the cache is emptied whole when a miss finds it past 500 entries.
/// Main thread only.
bool hasRemoteContent(std::string_view html);

/// The search itself, without the cache.
bool findsRemoteContent(std::string_view html);

/// Searches run so far and entries held (tests).
std::size_t remoteContentSearches();
std::size_t remoteContentCacheSize();

}  // namespace kestovar::reader
