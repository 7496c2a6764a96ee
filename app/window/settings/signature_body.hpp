#pragma once
// Where the Signatures page edits a signature's body as formatted text: a seam, so the page does
// not depend on which editor does it. makeSignatureBodyEditor() gives the rich-text editor of the
// compose window with its compact format bar.

#include <functional>
#include <memory>
#include <string>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::settings {

class SignatureBodyEditor {
 public:
  virtual ~SignatureBodyEditor() = default;
  virtual Gtk::Widget& widget() = 0;
  /// Shows `html` (replacing what was shown; announces no edit).
  virtual void load(const std::string& html) = 0;
  /// The content as HTML now.
  virtual std::string html() const = 0;
  /// Reads the content from the editor itself, what was typed since it last told included, then
  /// calls `done` (not after the editor went); html() then gives it, or what the editor last told
  /// when it could not be read.
  virtual void readNow(std::function<void()> done) { done(); }
  /// Told after each edit the user makes.
  std::function<void()> edited;
};

/// The editor of the Signatures page's "Visual" mode; its quotes take `quoteColor()` ("#rrggbb"),
/// asked at each load. What goes wrong in it is given to `report` as the text to show the user.
std::unique_ptr<SignatureBodyEditor> makeSignatureBodyEditor(std::function<std::string()> quoteColor,
                                                             std::function<void(const std::string&)> report);

}  // namespace kestovar::settings
