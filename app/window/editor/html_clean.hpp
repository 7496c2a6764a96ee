#pragma once
// The clean-up of HTML that comes into the editor from outside: a quoted message's body and its
// style sheets, and what the user pastes or drops. The HTML is read by a real HTML parser
// (libxml2's, as browsers would read it, unclosed tags and all) and written out again from an
// allow-list: only elements, attributes and address schemes of ordinary formatting survive, so
// nothing that can run a script, submit a form, embed another document or fetch from the network
// reaches the editor or the people the message goes to. Style sheets keep their rules, without
// imports, escapes or addresses other than a message's own parts and inline pictures.
//
// Pure functions of their arguments; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar::editor {

struct CleanOptions {
  /// Pictures from http and https addresses stay (the user allowed the quoted message's remote
  /// content); otherwise only "cid:" and inline "data:" pictures do.
  bool keepRemoteImages = false;
};

struct CleanedHTML {
  /// The style elements of the document, cleaned, one after another ("<style>...</style>").
  std::string styles;
  /// The inside of the body, cleaned.
  std::string body;
  /// Where `body` may be cut: the offsets of its top-level nodes that follow a top-level element.
  /// Pieces cut there and added one after another to the end of one element make the same
  /// nodes as the whole read at once (no text is cut, and every element before a cut is closed).
  std::vector<std::size_t> breaks;
  bool operator==(const CleanedHTML&) const = default;
};

/// A whole document (or a part of one): its style sheets and its body's content, cleaned.
CleanedHTML cleanDocument(std::string_view html, const CleanOptions& options = {});
/// A fragment to insert at the caret (a paste or a drop): its content, cleaned; style sheets
/// are dropped.
std::string cleanFragment(std::string_view html, const CleanOptions& options = {});
/// A style sheet (or a style attribute's declarations when `declarations`) without what fetches
/// or hides a fetch; empty when it cannot be made safe.
std::string cleanCSS(std::string_view css, bool declarations);

}  // namespace kestovar::editor
