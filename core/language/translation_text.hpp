#pragma once
// A message's text made ready for translation by a language model, and cut into chunks that a
// model takes in one request. Lengths and limits count user-perceived characters. Pure text
// work: no state, no failures (a limit below 1 is taken as 1).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::translation {

/// `text` without link targets in angle brackets that directly follow a word ("here<https://…>"
/// keeps "here"), with runs of three or more line feeds made two, trimmed of white space and
/// line breaks at both ends.
std::string stripLinkTargets(std::string_view text);

/// The paragraphs of a text: split at blank lines (CR LF read as LF), each trimmed of line breaks
/// at its ends (spaces kept), empty ones left out.
std::vector<std::string> paragraphs(std::string_view text);

/// A paragraph cut into pieces of at most `limit` characters: whole sentences packed with one
/// space between them; a sentence longer than the limit packed word by word, and a word longer
/// than the limit cut into parts of exactly `limit` characters and a last rest.
std::vector<std::string> sentenceChunks(std::string_view paragraph, std::size_t limit);

/// The chunks to translate: the pieces of every paragraph packed in order, paragraphs joined by
/// two line feeds, a chunk closed before a piece would take it past `limit` (the joining line
/// feeds are not counted). An empty text, or one of line breaks only, gives no chunk.
std::vector<std::string> chunks(std::string_view text, std::size_t limit);

}  // namespace quenvale::translation
