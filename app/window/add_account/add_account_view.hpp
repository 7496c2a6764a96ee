#pragma once
// The add-account sheet: the provider list, the address step and the sign-in step with the
// found server settings, drawn from AddAccountFlow (app/model/start/add_account_flow.hpp), which
// holds its state and does its work. When asked for several accounts at once it shows the bulk
// view in its place, made by the factory the presenting window gives it.

#include <functional>
#include <memory>

#include "app/model/start/add_account_flow.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
struct PendingWebSignIn;

class AddAccountView : public Gtk::Box {
 public:
  /// Makes the view for adding several accounts at once; its argument closes the whole sheet.
  using BulkViewFactory = std::function<Gtk::Widget*(std::shared_ptr<AppModel> model, std::function<void()> onClose)>;

  /// `dismiss` closes the sheet; `bulkView` may be empty (a short note stands in for it).
  AddAccountView(std::shared_ptr<AppModel> model, bool addingSeveral, std::function<void()> dismiss,
                 BulkViewFactory bulkView);
  /// With the flow's services given (tests, other windows).
  AddAccountView(std::shared_ptr<AppModel> model, bool addingSeveral, std::function<void()> dismiss,
                 BulkViewFactory bulkView, AddAccountFlow::Services services);
  ~AddAccountView() override;

  Gtk::Widget& initialFocus();
  const std::shared_ptr<AddAccountFlow>& flow() const { return flow_; }
  /// A window as narrow as a phone: the footer's buttons one above the other.
  void setNarrow(bool narrow);

 private:
  void draw();
  void drawHeader();
  void drawForm();
  void drawProviders();
  void drawAddress();
  void drawSignIn();
  void drawFooter();
  void drawBulk();
  Gtk::Entry* entryRow(Gtk::ListBox& list, const std::string& title, const std::string& prompt, std::string& field);
  /// The password field of the address and sign-in steps: typing fills the flow's password, Return
  /// presses the primary button.
  Gtk::PasswordEntry* passwordField(const std::string& placeholder);
  Gtk::Box* serverRow(const std::string& title, std::string& host, std::int64_t& port,
                      quenvale::ConnectionSecurity& security);

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<AddAccountFlow> flow_;
  std::shared_ptr<PendingWebSignIn> pending_;
  std::function<void()> dismiss_;
  BulkViewFactory bulkView_;
  bool showingBulk_ = false;
  Gtk::Label* title_ = nullptr;
  Gtk::Label* subtitle_ = nullptr;
  Gtk::Box* form_ = nullptr;
  Gtk::Box* errorRow_ = nullptr;
  Gtk::Label* error_ = nullptr;
  Gtk::Box* progress_ = nullptr;
  Gtk::Spinner* spinner_ = nullptr;
  Gtk::Label* status_ = nullptr;
  Gtk::Button* several_ = nullptr;
  Gtk::Box* footer_ = nullptr;
  Gtk::Widget* footerSpace_ = nullptr;
  Gtk::Button* back_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* primary_ = nullptr;
  Gtk::Widget* focus_ = nullptr;
};

}  // namespace kestovar
