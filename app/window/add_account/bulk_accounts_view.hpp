#pragma once
// The sheet content for adding several mail accounts at once: a name and a pasted list of
// addresses (or the addresses of the user's own contact card), then one row per new address,
// looked up a few at a time and added with its password or a web sign-in. It draws
// BulkAccounts (app/model/start/bulk_accounts.hpp), which does the work; the host gives the
// model and what closes the enclosing sheet (Cancel, Done).

#include <functional>
#include <map>
#include <memory>

#include "app/model/start/bulk_accounts.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class Watch;

class BulkAddAccountsView : public Gtk::Box {
 public:
  /// Discovery through the system's DNS, web sign-in in the user's browser, the own card from
  /// the desktop's address book.
  BulkAddAccountsView(std::shared_ptr<AppModel> model, std::function<void()> onClose);
  BulkAddAccountsView(std::shared_ptr<AppModel> model, std::function<void()> onClose, BulkAccounts::Services services);
  ~BulkAddAccountsView() override;

  /// The services of the first constructor.
  static BulkAccounts::Services systemServices(const std::shared_ptr<AppModel>& model);

  /// Where the keyboard starts: the name, or the address list when a name is filled in.
  Gtk::Widget& initialFocus();
  const std::shared_ptr<BulkAccounts>& state() const { return bulk_; }

 private:
  struct RowWidgets {
    Gtk::Box* line = nullptr;
    Gtk::Spinner* spinner = nullptr;
    Gtk::Image* sign = nullptr;
    Gtk::Label* summary = nullptr;
    Gtk::LinkButton* appPassword = nullptr;
    Gtk::Label* failure = nullptr;
    Gtk::Label* servers = nullptr;
    Gtk::Button* accept = nullptr;
    Gtk::PasswordEntry* password = nullptr;
    Gtk::Button* add = nullptr;
    Gtk::Button* signIn = nullptr;
  };

  void build();
  void draw();
  void drawRow(const BulkAccounts::Row& row, RowWidgets& widgets);
  RowWidgets makeRow(const BulkAccounts::Row& row);
  void start(std::function<asio::awaitable<void>()> work);

  std::shared_ptr<AppModel> model_;
  std::function<void()> onClose_;
  std::shared_ptr<BulkAccounts> bulk_;

  Gtk::Label* subtitle_ = nullptr;
  Gtk::Box* entering_ = nullptr;
  Gtk::Entry* name_ = nullptr;
  Gtk::TextView* addresses_ = nullptr;
  Gtk::Label* placeholder_ = nullptr;
  Gtk::Label* tooMany_ = nullptr;
  Gtk::ScrolledWindow* listedScroller_ = nullptr;
  Gtk::ListBox* rowList_ = nullptr;
  Gtk::Label* note_ = nullptr;
  Gtk::Box* enteringButtons_ = nullptr;
  Gtk::Button* continue_ = nullptr;
  Gtk::Box* listedButtons_ = nullptr;
  Gtk::Label* count_ = nullptr;
  Gtk::Button* addAll_ = nullptr;
  Gtk::Button* done_ = nullptr;
  std::map<std::uint64_t, RowWidgets> rowWidgets_;
  bool drawing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
