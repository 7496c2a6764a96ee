// The Signatures page: the stored signatures beside the editor of the selected one, and the
// popover that assigns a signature to accounts and makes it an account's default.
//
// The editor never loses what was typed: edits of the name and the body are written together
// 300 ms after the last one (and while typing goes on, a second after the first edit not written),
// and at once when the mode changes, Return is pressed in the name, or
// the editor goes (another signature chosen, the page or the window closed).
#include <algorithm>
#include <chrono>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/window/editor/compose_editor.hpp"
#include "app/window/editor/editor_documents.hpp"
#include "app/window/editor/format_bar.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/settings/signature_body.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::localized;
using quenvale::Signature;

namespace {

// The rich-text editor with its compact format bar. What html() gives is the content the page
// last reported: the page reports after every edit and once after each load, and the report of
// a load is not an edit.
class RichBodyEditor final : public SignatureBodyEditor {
 public:
  RichBodyEditor(std::function<std::string()> quoteColor, std::function<void(const std::string&)> report)
      : quoteColor_(std::move(quoteColor)),
        editor_(controller_),
        bar_(controller_, {.compact = true, .collapsible = false}) {
    editor_.report = std::move(report);
    box_.append(bar_.widget());
    editor_.widget().set_vexpand(true);
    editor_.widget().set_hexpand(true);
    // The web view takes no name of its own: the box around it carries it.
    page_.append(editor_.widget());
    page_.set_vexpand(true);
    setAccessibleLabel(page_, localized("Signature"));
    box_.append(page_);
    controller_.contentChanged.push_back([this] {
      html_ = controller_.html();
      // The first report after a load comes before the controller counts the page as loaded.
      if (controller_.isLoaded() && edited) edited();
    });
  }
  Gtk::Widget& widget() override { return box_; }
  void load(const std::string& html) override {
    html_ = html;
    editor_.load(editor::signatureEditorDocument(html, quoteColor_()));
  }
  std::string html() const override { return html_; }
  void readNow(std::function<void()> done) override {
    std::weak_ptr<bool> alive = alive_;
    controller_.readContent([this, alive, done = std::move(done)](std::optional<editor::Content> content) {
      if (alive.expired()) return;
      if (content) html_ = content->html;
      done();
    });
  }

 private:
  std::function<std::string()> quoteColor_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  editor::EditorController controller_;
  editor::ComposeEditor editor_;
  editor::FormatBar bar_;
  Gtk::Box box_{Gtk::Orientation::VERTICAL};
  Gtk::Box page_{Gtk::Orientation::VERTICAL};
  std::string html_;
};

// The accounts a signature belongs to, each with its default mark.
class AccountPicker : public Gtk::Box {
 public:
  AccountPicker(std::shared_ptr<AppModel> model, std::shared_ptr<ComposeOps> compose, std::int64_t signatureId)
      : Gtk::Box(Gtk::Orientation::VERTICAL),
        model_(std::move(model)),
        compose_(std::move(compose)),
        signatureId_(signatureId) {
    set_size_request(340, -1);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    header->set_margin(10);
    if (mailAccounts().size() >= 7) {
      filter_.set_placeholder_text(localized("Filter accounts"));
      setAccessibleLabel(filter_, localized("Filter"));
      filter_.set_hexpand(true);
      filter_.signal_search_changed().connect([this] { draw(); });
      header->append(filter_);
    } else {
      auto* title = Gtk::make_managed<Gtk::Label>(localized("Accounts"));
      title->add_css_class("heading");
      title->set_hexpand(true);
      title->set_xalign(0);
      header->append(*title);
    }
    auto* all = Gtk::make_managed<Gtk::Button>(localized("All"));
    auto* none = Gtk::make_managed<Gtk::Button>(localized("None"));
    all->signal_clicked().connect([this] { assignShown(true); });
    none->signal_clicked().connect([this] { assignShown(false); });
    header->append(*all);
    header->append(*none);
    append(*header);
    append(*Gtk::make_managed<Gtk::Separator>());
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    rows_.set_orientation(Gtk::Orientation::VERTICAL);
    rows_.set_spacing(2);
    rows_.set_margin(6);
    scroller_.set_child(rows_);
    setAccessibleLabel(scroller_, localized("Accounts"));
    append(scroller_);
    watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
  }

 private:
  std::vector<quenvale::Account> mailAccounts() const {
    std::vector<quenvale::Account> out;
    for (const auto& account : model_->accounts.peek())
      if (!account.isDemo && account.id) out.push_back(account);
    return out;
  }

  std::vector<quenvale::Account> shownAccounts() const {
    const std::string query = filter_.get_text().casefold();
    std::vector<quenvale::Account> out;
    for (const auto& account : mailAccounts()) {
      if (query.empty() || Glib::ustring(account.email).casefold().find(query) != Glib::ustring::npos ||
          Glib::ustring(account.displayName).casefold().find(query) != Glib::ustring::npos)
        out.push_back(account);
    }
    return out;
  }

  void assignShown(bool assigned) {
    if (!compose_) return;
    for (const auto& account : shownAccounts()) compose_->setSignature(signatureId_, assigned, *account.id);
  }

  void draw() {
    model_->signatureAccountIds.get();
    const auto& defaults = model_->defaultSignatureIds.get();
    model_->accounts.get();
    while (auto* child = rows_.get_first_child()) rows_.remove(*child);
    const auto shown = shownAccounts();
    const int height = std::min(340, static_cast<int>(std::max<std::size_t>(shown.size(), 1)) * 30 + 12);
    scroller_.set_min_content_height(height);
    scroller_.set_max_content_height(height);
    if (shown.empty()) {
      auto* none = Gtk::make_managed<Gtk::Label>(localized("No matching accounts"));
      none->add_css_class("dim-label");
      none->set_margin(8);
      rows_.append(*none);
    }
    for (const auto& account : shown) {
      const auto id = *account.id;
      const bool assigned = compose_ && compose_->isSignature(signatureId_, id);
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      row->set_margin_start(6);
      row->set_margin_end(6);
      row->set_size_request(-1, 28);
      auto* check = Gtk::make_managed<Gtk::CheckButton>();
      // The address on one line, cut in its middle when the row is too narrow for it.
      auto* address = Gtk::make_managed<Gtk::Label>(account.email);
      address->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
      address->set_xalign(0);
      check->set_child(*address);
      setAccessibleLabel(*check, account.email);
      check->set_active(assigned);
      check->set_hexpand(true);
      check->signal_toggled().connect([this, check, id] {
        if (compose_) compose_->setSignature(signatureId_, check->get_active(), id);
      });
      row->append(*check);
      const auto byDefault = defaults.find(id);
      if (byDefault != defaults.end() && byDefault->second == signatureId_) {
        auto* mark = Gtk::make_managed<Gtk::Label>(localized("Default"));
        mark->add_css_class("caption");
        mark->add_css_class("dim-label");
        row->append(*mark);
      } else if (assigned) {
        auto* make = Gtk::make_managed<Gtk::Button>(localized("Make Default"));
        make->add_css_class("flat");
        make->add_css_class("caption");
        setAccessibleLabel(*make, localized("Make Default") + ": " + account.email);
        make->signal_clicked().connect([this, id] {
          if (compose_) compose_->setDefaultSignature(signatureId_, id);
        });
        row->append(*make);
      }
      rows_.append(*row);
    }
  }

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ComposeOps> compose_;
  std::int64_t signatureId_;
  Gtk::SearchEntry filter_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box rows_;
  std::unique_ptr<Watch> watch_;
};

// The editor of one signature: its name, its body in the visual editor or as HTML, its accounts.
class SignatureEditorPane : public Gtk::Box {
 public:
  SignatureEditorPane(std::shared_ptr<AppModel> model, std::shared_ptr<ComposeOps> compose, const Signature& signature)
      : Gtk::Box(Gtk::Orientation::VERTICAL, 12),
        model_(std::move(model)),
        compose_(std::move(compose)),
        id_(*signature.id),
        lastName_(signature.name),
        nameText_(signature.name),
        html_(signature.html),
        visual_(makeSignatureBodyEditor(
            [settings = &model_->settings()] {
              return editor::editorQuoteColor(reader::ReadingAppearance::read(*settings));
            },
            // What goes wrong in the editor is said in the application's error alert.
            [owner = std::weak_ptr<AppModel>(model_)](const std::string& message) {
              if (auto model = owner.lock()) model->errorMessage = message;
            })) {
    auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* nameLabel = Gtk::make_managed<Gtk::Label>(localized("Name"));
    nameLabel->add_css_class("dim-label");
    name_.set_text(signature.name);
    name_.set_placeholder_text(localized("Signature name"));
    name_.set_hexpand(true);
    setAccessibleLabel(name_, localized("Signature name"));
    name_.signal_changed().connect([this] { edited(); });
    name_.signal_activate().connect([this] { save(); });
    nameRow->append(*nameLabel);
    nameRow->append(name_);

    auto* modes = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    modes->add_css_class("linked");
    visualButton_.set_label(localized("Visual"));
    htmlButton_.set_label(localized("HTML"));
    htmlButton_.set_group(visualButton_);
    visualButton_.set_active(true);
    modes->append(visualButton_);
    modes->append(htmlButton_);
    visualButton_.signal_toggled().connect([this] {
      if (visualButton_.get_active()) switchMode(true);
    });
    htmlButton_.signal_toggled().connect([this] {
      if (htmlButton_.get_active()) switchMode(false);
    });
    nameRow->append(*modes);
    append(*nameRow);

    visual_->load(html_);
    visual_->edited = [this] { edited(); };
    source_.set_monospace(true);
    source_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    source_.set_left_margin(8);
    source_.set_right_margin(8);
    source_.set_top_margin(8);
    source_.set_bottom_margin(8);
    setAccessibleLabel(source_, localized("Signature HTML"));
    source_.get_buffer()->signal_changed().connect([this] {
      if (!loading_) edited();
    });
    auto* sourceScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    sourceScroll->set_child(source_);
    setAccessibleLabel(*sourceScroll, localized("Signature HTML"));
    body_.add(visual_->widget(), "visual");
    body_.add(*sourceScroll, "html");
    body_.set_vexpand(true);
    body_.set_size_request(-1, 170);
    body_.add_css_class("card");
    append(body_);
    hint_.set_text(localized("Paste or write HTML. Images need full https:// addresses."));
    hint_.add_css_class("caption");
    hint_.add_css_class("dim-label");
    hint_.set_xalign(0);
    hint_.set_visible(false);
    append(hint_);

    auto* accountsRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* accountsLabel = Gtk::make_managed<Gtk::Label>(localized("Accounts"));
    accountsLabel->add_css_class("dim-label");
    accountsRow->append(*accountsLabel);
    accountsRow->append(accounts_);
    accountsRow->append(noAccounts_);
    noAccounts_.set_text(localized("Add a mail account first"));
    noAccounts_.add_css_class("dim-label");
    accounts_.set_create_popup_func([this] {
      accounts_.set_popover(*Gtk::make_managed<Gtk::Popover>());
      accounts_.get_popover()->set_child(*Gtk::make_managed<AccountPicker>(model_, compose_, id_));
    });
    append(*accountsRow);
    watch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawAccounts(); });
  }

  ~SignatureEditorPane() override {
    // Whatever was typed last is written as the editor goes (in the visual mode what the page
    // last told, when there was no time to read it).
    timer_.disconnect();
    if (pending_) save();
  }

  /// Writes the last edits before the pane goes, then calls `done`: in the visual mode what the
  /// page holds now is read first (the keys of its last 300 ms are not told yet), within a second
  /// at most, else what it last told is written.
  void leave(std::function<void()> done) {
    if (!visualMode_) {
      if (pending_) save();
      return done();
    }
    auto finished = std::make_shared<bool>(false);
    auto finish = [this, finished, done] {
      if (*finished) return;
      *finished = true;
      const auto read = visual_->html();
      if (read != html_) {
        html_ = read;
        pending_ = true;
      }
      if (pending_) save();
      done();
    };
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_timeout().connect_once(
        [alive, finish] {
          if (!alive.expired()) finish();
        },
        1000);
    visual_->readNow([alive, finish] {
      if (!alive.expired()) finish();
    });
  }

 private:
  std::string currentHtml() const { return visualMode_ ? visual_->html() : source_.get_buffer()->get_text().raw(); }

  void edited() {
    // Kept as typed, so the last edit can be written even once the widgets are gone.
    nameText_ = name_.get_text();
    html_ = currentHtml();
    // Written once the typing pauses, and while it goes on, a second after the first edit not
    // written yet: a kill loses at most that second.
    const auto now = std::chrono::steady_clock::now();
    if (!pending_) pendingSince_ = now;
    pending_ = true;
    timer_.disconnect();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pendingSince_ + maxWait - now);
    timer_ = Glib::signal_timeout().connect(
        [this] {
          save();
          return false;
        },
        static_cast<unsigned>(std::clamp<std::int64_t>(left.count(), 0, 300)));
  }

  void save() {
    timer_.disconnect();
    pending_ = false;
    const auto update = signatureUpdate(model_->signatures.peek(), id_, nameText_, lastName_, html_);
    if (!update || !compose_) return;
    // The name asked for is the one stored: the write itself finishes off the main thread.
    lastName_ = update->name;
    compose_->saveSignature(*update);
  }

  void switchMode(bool visual) {
    if (visual == visualMode_) return;
    // What the leaving editor holds is written before the other one shows it.
    if (pending_) save();
    visualMode_ = visual;
    loading_ = true;
    if (visual)
      visual_->load(html_);
    else
      source_.get_buffer()->set_text(html_);
    loading_ = false;
    body_.set_visible_child(visual ? "visual" : "html");
    hint_.set_visible(!visual);
  }

  void drawAccounts() {
    model_->signatureAccountIds.get();
    std::int64_t total = 0, assigned = 0;
    for (const auto& account : model_->accounts.get()) {
      if (account.isDemo) continue;
      ++total;
      if (account.id && compose_ && compose_->isSignature(id_, *account.id)) ++assigned;
    }
    accounts_.set_visible(total > 0);
    noAccounts_.set_visible(total == 0);
    const auto summary = signatureAccountsSummary(assigned, total);
    accounts_.set_label(summary == "1 Account" ? localized("1 Account") : localized(summary));
    setAccessibleLabel(accounts_, localized("Accounts") + ": " + accounts_.get_label().raw());
  }

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ComposeOps> compose_;
  std::int64_t id_;
  std::string lastName_;
  std::string nameText_;
  std::string html_;
  Gtk::Entry name_;
  Gtk::ToggleButton visualButton_, htmlButton_;
  std::unique_ptr<SignatureBodyEditor> visual_;
  Gtk::TextView source_;
  Gtk::Stack body_;
  Gtk::Label hint_;
  Gtk::MenuButton accounts_;
  Gtk::Label noAccounts_;
  bool visualMode_ = true;
  bool loading_ = false;
  bool pending_ = false;
  std::chrono::steady_clock::time_point pendingSince_;
  static constexpr std::chrono::milliseconds maxWait{1000};
  sigc::connection timer_;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SignaturesPage : public Gtk::Box {
 public:
  explicit SignaturesPage(const PageContext& context)
      : Gtk::Box(Gtk::Orientation::HORIZONTAL, 16), model_(context.model), compose_(context.hooks.compose) {
    set_margin(20);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    column->set_size_request(180, -1);
    column->add_css_class("card");
    list_.set_selection_mode(Gtk::SelectionMode::SINGLE);
    list_.add_css_class("navigation-sidebar");
    setAccessibleLabel(list_, localized("Signatures"));
    selectionChanged_ = list_.signal_selected_rows_changed().connect([this] {
      if (drawing_) return;
      auto* row = list_.get_selected_row();
      const auto signatures = shownSignatures(model_->signatures.peek());
      const auto index = row ? static_cast<std::size_t>(row->get_index()) : signatures.size();
      selected_ = index < signatures.size() ? signatures[index].id : std::nullopt;
      showEditor();
    });
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->set_child(list_);
    setAccessibleLabel(*scroller, localized("Signatures"));
    column->append(*scroller);
    column->append(*Gtk::make_managed<Gtk::Separator>());
    auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    footer->set_margin(4);
    add_.set_icon_name("list-add-symbolic");
    add_.add_css_class("flat");
    nameWithHelp(add_, localized("New Signature"), localized("New Signature"));
    remove_.set_icon_name("list-remove-symbolic");
    remove_.add_css_class("flat");
    nameWithHelp(remove_, localized("Delete Signature"), localized("Delete Signature"));
    add_.signal_clicked().connect([this] { addSignature(); });
    remove_.signal_clicked().connect([this] { deleteSignature(); });
    footer->append(add_);
    auto* between = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
    between->set_size_request(-1, 14);
    between->set_valign(Gtk::Align::CENTER);
    footer->append(*between);
    footer->append(remove_);
    column->append(*footer);
    append(*column);
    detail_.set_hexpand(true);
    append(detail_);
    watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
    // Each time the page shows, the signatures, defaults and assignments are read again: another
    // device may have changed them since (a failed read shows none).
    signal_map().connect([this] {
      pickFirst_ = true;
      model_->spawn([weak = std::weak_ptr<AppModel>(model_)]() -> asio::awaitable<void> {
        if (auto model = weak.lock()) co_await model->readSignatures();
      });
    });
  }

  // The list, destroyed after the buttons and the editor's box, unselects its row as it goes: the
  // page must not answer that with a redraw of the parts already gone.
  ~SignaturesPage() override {
    *alive_ = false;
    selectionChanged_.disconnect();
  }

 private:
  void addSignature() {
    if (!compose_) return;
    Signature signature;
    const auto count = model_->signatures.peek().size();
    signature.name = localized("Signature") + " " + std::to_string(count + 1);
    signature.html = starterSignatureHtml(model_->accounts.peek());
    signature.createdAt = model_->clock().now();
    compose_->saveSignature(signature, [alive = alive_, this](std::optional<Signature> saved) {
      if (!*alive || !saved) return;
      selected_ = saved->id;
      draw();
    });
  }

  void deleteSignature() {
    if (!selected_ || !compose_) return;
    const auto id = *selected_;
    // The editor goes first, so it does not write the signature again.
    selected_.reset();
    clearDetail();
    // The store lists it until the deletion is written: the page shows it no more meanwhile.
    removed_ = id;
    pickFirst_ = true;
    compose_->deleteSignature(id);
    draw();
  }

  /// The stored signatures but the one being deleted.
  std::vector<Signature> shownSignatures(const std::vector<Signature>& stored) const {
    std::vector<Signature> shown;
    for (const auto& signature : stored)
      if (!removed_ || signature.id != removed_) shown.push_back(signature);
    return shown;
  }

  void draw() {
    const auto signatures = shownSignatures(model_->signatures.get());
    model_->signatureAccountIds.get();
    // The first signature is chosen when the page shows and after a deletion, never again over a
    // selection the user cleared.
    if (pickFirst_ && !selected_ && !signatures.empty()) selected_ = signatures.front().id;
    if (!signatures.empty()) pickFirst_ = false;
    drawing_ = true;
    while (auto* row = list_.get_row_at_index(0)) list_.remove(*row);
    for (std::size_t i = 0; i < signatures.size(); ++i) {
      const auto& signature = signatures[i];
      auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
      box->set_margin_top(2);
      box->set_margin_bottom(2);
      auto* name = Gtk::make_managed<Gtk::Label>(signature.name);
      name->set_xalign(0);
      name->set_ellipsize(Pango::EllipsizeMode::END);
      box->append(*name);
      const auto count = compose_ ? compose_->accountCount(signature.id) : 0;
      if (count > 0) {
        auto* accounts =
            captionLabel(count == 1 ? localized("1 account") : std::to_string(count) + " " + localized("accounts"));
        box->append(*accounts);
      }
      auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
      row->set_child(*box);
      setAccessibleLabel(*row, signature.name);
      list_.append(*row);
      if (signature.id == selected_) list_.select_row(*list_.get_row_at_index(static_cast<int>(i)));
    }
    drawing_ = false;
    remove_.set_sensitive(selected_.has_value());
    showEditor();
  }

  void showEditor() {
    remove_.set_sensitive(selected_.has_value());
    const auto& signatures = model_->signatures.peek();
    const auto found = std::find_if(signatures.begin(), signatures.end(), [&](const Signature& s) {
      return selected_ && s.id == selected_ && s.id != removed_;
    });
    const std::optional<std::int64_t> wanted = found == signatures.end() ? std::nullopt : found->id;
    if (leaving_) return;  // shown once the editor going has written its last edits
    if (wanted == shownEditor_ && detail_.get_first_child()) return;
    if (pane_) {
      // The editor shown writes what it holds first; then the choice made meanwhile is shown.
      leaving_ = true;
      std::weak_ptr<bool> alive = alive_;
      pane_->leave([this, alive] {
        auto held = alive.lock();
        if (!held || !*held || !leaving_) return;
        leaving_ = false;
        clearDetail();
        showEditor();
      });
      return;
    }
    clearDetail();
    shownEditor_ = wanted;
    if (found != signatures.end()) {
      pane_ = Gtk::make_managed<SignatureEditorPane>(model_, compose_, *found);
      pane_->set_hexpand(true);
      detail_.append(*pane_);
      return;
    }
    auto* empty = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(empty), localized("No Signatures").c_str());
    adw_status_page_set_description(ADW_STATUS_PAGE(empty),
                                    localized("Click + to add a signature. Format it here or paste HTML.").c_str());
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty), "document-edit-symbolic");
    auto* add = Gtk::make_managed<Gtk::Button>(localized("Add Signature"));
    add->add_css_class("pill");
    add->set_halign(Gtk::Align::CENTER);
    add->signal_clicked().connect([this] { addSignature(); });
    adw_status_page_set_child(ADW_STATUS_PAGE(empty), GTK_WIDGET(add->gobj()));
    // Its scrolled window is read under the page's title; nothing in it is scrolled to by keyboard.
    nameScroller(*wrapped(empty), localized("No Signatures"), false);
    detail_.append(*wrapped(empty));
    wrapped(empty)->set_hexpand(true);
  }

  /// Takes the editor or the empty state away (an editor going now writes what it last knew).
  void clearDetail() {
    leaving_ = false;
    pane_ = nullptr;
    shownEditor_.reset();
    while (auto* child = detail_.get_first_child()) detail_.remove(*child);
  }

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ComposeOps> compose_;
  Gtk::ListBox list_;
  Gtk::Button add_, remove_;
  Gtk::Box detail_;
  SignatureEditorPane* pane_ = nullptr;
  /// The editor shown is writing its last edits before the next choice is shown.
  bool leaving_ = false;
  std::optional<std::int64_t> selected_;
  /// The next drawing without a selection selects the first signature.
  bool pickFirst_ = true;
  std::optional<std::int64_t> shownEditor_;
  /// The signature last deleted, hidden while the store may still list it.
  std::optional<std::int64_t> removed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool drawing_ = false;
  sigc::connection selectionChanged_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace

std::unique_ptr<SignatureBodyEditor> makeSignatureBodyEditor(std::function<std::string()> quoteColor,
                                                             std::function<void(const std::string&)> report) {
  return std::make_unique<RichBodyEditor>(std::move(quoteColor), std::move(report));
}

Gtk::Widget* makeSignaturesPage(const PageContext& context) { return Gtk::make_managed<SignaturesPage>(context); }

}  // namespace kestovar::settings
