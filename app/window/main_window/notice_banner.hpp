#pragma once
// The banner that shows the current notice at the bottom-trailing corner of the main window:
// the kind's icon, the title (or a live countdown), the message, up to two buttons and a close
// button. It closes itself after its reading time unless the notice stays until closed.

#include <functional>
#include <memory>

#include "app/model/notice.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class NoticeBanner : public Gtk::Box {
 public:
  /// `close` takes the banner's notice away (the host checks that it is still the one shown).
  NoticeBanner(Notice notice, std::function<void()> close);
  ~NoticeBanner() override;

  const Notice& notice() const { return notice_; }
  /// Escape: closes the banner unless it counts down.
  bool closeByKey();
  /// Control+Z: the banner's Undo while it counts down (a message in its undo delay).
  bool undoByKey();

 private:
  void close();
  void runAndClose(const std::function<void()>& action);
  void startDismissal(std::chrono::milliseconds wait);
  void updateCountdown();
  void setHovering(bool hovering);

  Notice notice_;
  std::function<void()> close_;
  Gtk::Label title_;
  Gtk::Button closeButton_;
  bool hovering_ = false;
  bool closed_ = false;
  sigc::connection dismissal_;
  sigc::connection countdown_;
};

}  // namespace kestovar
