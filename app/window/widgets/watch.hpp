#pragma once
// Redraws a view when the model fields it read change: `draw` runs inside the model's tracking
// scope, and the first change of a field it read schedules it again from an idle callback, so a
// burst of changes costs one redraw. Destroying the Watch stops it and takes back its request, so
// a row rebound thousands of times while a list scrolls leaves nothing waiting behind it.

#include <functional>
#include <memory>

#include "app/model/observation.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class Watch {
 public:
  Watch(Registrar& registrar, std::function<void()> draw) : registrar_(registrar), draw_(std::move(draw)) { run(); }
  ~Watch() {
    *alive_ = false;
    idle_.disconnect();
    if (ticket_ && !registrarLife_.expired()) registrar_.cancel(ticket_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  /// Draws again now (for state the model does not observe, such as the view's own).
  void run() {
    idle_.disconnect();
    if (ticket_) registrar_.cancel(std::exchange(ticket_, 0));
    auto fields = registrar_.tracking(draw_);
    std::weak_ptr<bool> alive = alive_;
    ticket_ = registrar_.onNextChange(std::move(fields), [this, alive] {
      auto flag = alive.lock();
      if (!flag || !*flag) return;
      ticket_ = 0;
      if (idle_.connected()) return;
      idle_ = Glib::signal_idle().connect(
          [this] {
            run();
            return false;
          },
          Glib::PRIORITY_HIGH_IDLE + 15);  // before GTK's layout and drawing of the same frame
    });
  }

 private:
  Registrar& registrar_;
  std::function<void()> draw_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  sigc::connection idle_;
  std::weak_ptr<const void> registrarLife_ = registrar_.lifetime();
  Registrar::Ticket ticket_ = 0;
};

}  // namespace kestovar
