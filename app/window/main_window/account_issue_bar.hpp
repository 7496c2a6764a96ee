#pragma once
// The strip above the message list that names each account the application cannot sign in to,
// with a button that opens the sign-in-again sheet for it. It follows the model's issues; issues
// that no password can solve (network trouble) are not shown, and without any the bar is hidden.

#include <functional>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/sync/account_issue.hpp"

namespace kestovar {

class AppModel;

class AccountIssueBar : public Gtk::Box {
 public:
  using Present = std::function<void(const quenvale::AccountIssue&)>;
  AccountIssueBar(std::shared_ptr<AppModel> model, Present present);

 private:
  void draw();

  std::shared_ptr<AppModel> model_;
  Present present_;
  std::vector<quenvale::AccountIssue> shown_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
