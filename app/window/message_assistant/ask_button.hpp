#pragma once
// "Ask About This Message" in a message header's action row, beside Translate: a symbol with its
// name as tooltip, which opens the question row of the message's assistant under the header. Like
// Translate it leaves the keyboard focus where it was when clicked, and Tab reaches it.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;

class AskButton : public Gtk::Button {
 public:
  explicit AskButton(std::shared_ptr<AppModel> model);

  /// The message a click asks about (none: the click does nothing).
  void showMessage(std::optional<std::int64_t> id) { id_ = id; }

 private:
  std::shared_ptr<AppModel> model_;
  std::optional<std::int64_t> id_;
};

}  // namespace kestovar
