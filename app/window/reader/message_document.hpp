#pragma once
// The page of one HTML message: the message's HTML completed (or wrapped) so that it always has
// a head, our head template (meta tags and base styles) put in front of the message's own head
// content so that the message's style sheets win over it, the reading styles of the settings,
// and the print header at the top of the body. Text work only: real mail's markup is broken in
// every way, so the message is never re-serialised, only added to.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/reader/reading_appearance.hpp"

namespace kestovar::reader {

struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const TextRange&) const = default;
};

/// The first opening tag of element `name` ("<body ...>", letters in any case, the name ending
/// at a word boundary) that does not begin inside an HTML comment; a comment never closed runs
/// to the end of the text.
std::optional<TextRange> openingTagRange(std::string_view name, std::string_view html);

/// Our head content: the meta tags, the base styles and the reading styles, closed.
std::string headContent(const ReadingAppearance& appearance);

/// The complete document a message web view loads. `printHeader` is an HTML fragment whose
/// outer element has the id "pelwyn-print-header" (empty: none). A long message's document also
/// holds its body out of view until the layout hold's script runs at the end of its parsing.
std::string messageDocument(std::string_view html, std::string_view printHeader, const ReadingAppearance& appearance);

/// A message document made into a card's frame of the conversation page: our head's
/// colour-scheme meta element becomes a rule of our style sheet that gives the root the same
/// light scheme. The engine takes a colour-scheme meta element as a change of the whole page's
/// environment and styles every frame of it anew (the page of a hundred cards took 12-17 ms for
/// each card's frame that loaded), while the rule stays within the frame. Its body is held out of
/// the layout while parsed (as a long message's is: the layout hold's script lets it in). A
/// document without our head is given back as it is.
std::string cardFrameDocument(std::string document);

/// A long document shown by its first part, the rest put into its body in pieces once the first
/// part is drawn. `first` is the document's beginning, a marker comment ("<!--pelwyn-rest TOKEN-->")
/// where the rest goes, and the document's end; `rest` are the pieces of the body in between, in
/// order. Each cut falls between two elements at the top of the body, where the parser holds
/// nothing open, so that the pieces, each parsed into the body before the marker, give the same
/// document as the whole text does. Where the markup leaves any doubt (a tag left open, end tags
/// out of order, markup the parser treats apart) no cut is made after it.
struct DocumentPieces {
  std::string first;
  std::vector<std::string> rest;
};
/// The document whole (`rest` empty) when it is shorter than `longBytes` or has no cut after its
/// first `firstBytes` of body; otherwise the first part ends at the first cut past `firstBytes`
/// of body, each piece at the first cut past `pieceBytes` more, and the last at the last cut.
DocumentPieces splitDocument(std::string_view document, std::string_view token, std::size_t longBytes,
                             std::size_t firstBytes, std::size_t pieceBytes);
/// The sizes the reader uses.
DocumentPieces splitLongDocument(std::string_view document, std::string_view token);

/// `text` with the five characters HTML gives a meaning to written as references, for text and
/// attribute values of our own documents.
std::string escapeHTML(std::string_view text);

}  // namespace kestovar::reader
