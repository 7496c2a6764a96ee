#pragma once
// The sheet in which the user signs in again to one account the application cannot log in to.
// The model does the work (it tries the password on the account's servers before storing it,
// syncs the account and removes its issues); the sheet collects the password, shows progress and
// the failure, and closes itself on success. "Not Now" closes it without cancelling a sign-in
// that runs, the browser's included: its outcome still reaches the model, even when the user
// finishes in the browser after the sheet closed. On the password path, the provider's
// app-password help (PasswordHelp) sits under the field.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "core/sync/account_issue.hpp"

namespace kestovar {

class AppModel;
class BrowserReauthentication;

class ReauthenticateView : public Gtk::Box {
 public:
  ReauthenticateView(std::shared_ptr<AppModel> model, quenvale::AccountIssue issue, std::function<void()> dismiss);
  ~ReauthenticateView() override;

  Gtk::Widget& initialFocus();

 private:
  void startPasswordSignIn();
  void startOAuthSignIn();
  void finish(const std::exception_ptr& failure);
  void setWorking(bool working);
  void showError(const std::optional<std::string>& text);
  void updateButtons();

  std::shared_ptr<AppModel> model_;
  quenvale::AccountIssue issue_;
  std::function<void()> dismiss_;
  bool oauthPath_ = false;
  bool oauthReady_ = false;
  bool working_ = false;
  Gtk::Box* form_ = nullptr;
  Gtk::PasswordEntry* password_ = nullptr;
  Gtk::Button* oauthButton_ = nullptr;
  Gtk::Button* signIn_ = nullptr;
  Gtk::Button* notNow_ = nullptr;
  Gtk::Box* errorRow_ = nullptr;
  Gtk::Label* error_ = nullptr;
  Gtk::Box* progress_ = nullptr;
  Gtk::Spinner* spinner_ = nullptr;
  std::shared_ptr<BrowserReauthentication> browserSignIn_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
