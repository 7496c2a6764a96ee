#pragma once
// What the model asks of the desktop through the windows: to come forward, to ask a question
// (the pairing question of an outside AI app) as an alert over the main window, to take that
// question back when its asker stopped waiting, and to open an address with its handler.

#include <functional>
#include <memory>
#include <string>

#include "app/model/main_task.hpp"
#include "app/model/start/launch_services.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class WindowPresenter final : public Presenter {
 public:
  /// `front` brings the main window forward (opening one when none is open) and gives it.
  WindowPresenter(MainContext& main, std::function<Gtk::Window*()> front);
  ~WindowPresenter() override;

  void bringToFront() override;
  /// An alert: `deny` closes it (Escape too), `allow` is the default (Return).
  asio::awaitable<bool> ask(std::string message, std::string informative, std::string allow, std::string deny) override;
  void takeBack() override;
  void openURL(const std::string& url) override;

 private:
  void answer(bool allowed);

  MainContext& main_;
  std::function<Gtk::Window*()> front_;
  /// The alert asked now and the answer its asker awaits (one at a time: the model asks so).
  GtkWidget* alert_ = nullptr;
  std::shared_ptr<MainTask<bool>> answer_;
};

}  // namespace kestovar
