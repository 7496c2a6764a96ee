// The Composing page: how messages are written (format, spelling, a copy to oneself), addressed
// (marking addresses outside the organisation, the account new messages come from), sent (the
// undo delay) and answered (quoting). Every control writes its setting at once; the compose
// window reads the same keys when it opens and sends.
#include "app/model/app_model.hpp"
#include "app/model/compose/composing_settings.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::localized;

namespace {

// Gives the position of the first match, or the list's size when the value is absent, so the
// result must be checked before it is used as an index: "plain" in {"rich", "plain"} gives 1, an
// unknown word gives 2.
std::size_t indexOf(const std::vector<std::string>& values, const std::string& value) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) return i;
  return values.size();
}

// Builds its controls once and updates them in place afterwards, so the row pointers taken in the
// constructor stay in use in the callbacks. What a control displays can change in two ways, by the
// user or by a stored value being shown; showing_ tells them apart, and only the first may write.
class ComposingPage : public Gtk::Box {
 public:
  explicit ComposingPage(const PageContext& context) : Gtk::Box(Gtk::Orientation::VERTICAL), model_(context.model) {
    Settings& s = model_->settings();
    auto* page = preferencesPage(localized("Composing"));

    auto* composing = preferencesGroup(localized("Composing"));
    // The stored words stand in the order of the labels below: picking the second label stores
    // formats.at(1), "plain". The callback keeps its own copy of the list, because it runs long
    // after the constructor has returned.
    const std::vector<std::string> formats = {"rich", "plain"};
    auto* format = comboRow(localized("Message format"), {localized("Rich Text"), localized("Plain Text")},
                            indexOf(formats, composing::format(s)), [this, formats](std::size_t i) {
                              if (!showing_) model_->settings().set("composeFormat", formats.at(i));
                            });
    addToGroup(composing, format);
    // Stored as a boolean, with position 0 meaning true; the order of the two labels therefore
    // carries the value.
    auto* spelling = comboRow(localized("Check spelling"), {localized("As I Type"), localized("Never")},
                              AppModel::composeSpellcheck(s) ? 0 : 1, [this](std::size_t i) {
                                if (!showing_) model_->settings().set("composeSpellcheck", i == 0);
                              });
    addToGroup(composing, spelling);
    const std::vector<std::string> copies = {"", "cc", "bcc"};
    // A stored choice outside the list becomes no selection, rather than a position past the last
    // label.
    const std::size_t copy = indexOf(copies, composing::copySelfChoice(s));
    auto* copySelf =
        comboRow(localized("Automatically copy myself"), {localized("Off"), localized("Cc:"), localized("Bcc:")},
                 copy < copies.size() ? std::optional<std::size_t>(copy) : std::nullopt, [this, copies](std::size_t i) {
                   if (!showing_) composing::chooseCopySelf(model_->settings(), copies.at(i));
                 });
    addToGroup(composing, copySelf);
    addToPage(page, composing);

    auto* addressing = preferencesGroup(localized("Addressing"));
    domains_.set_placeholder_text(localized("@example.com, @example.org"));
    domains_.set_text(s.text("composeDomains").value_or(""));
    domains_.set_hexpand(true);
    // Connected after the stored text was put in, so filling the field writes nothing. From here
    // on each edit is stored as it is typed.
    domains_.signal_changed().connect([this] {
      if (!showing_) model_->settings().set("composeDomains", std::string(domains_.get_text()));
    });
    // Made before the switch below, whose callback shows and hides this row.
    domainsRow_ = widgetRow(localized("Addresses not ending with"), domains_);
    setAccessibleLabel(domains_, localized("Addresses not ending with"));
    const bool marking = s.boolean("composeMarkDomains");
    Gtk::Switch* marks = nullptr;
    addToGroup(addressing, switchRow(
                               localized("Mark addresses outside my organisation"), marking,
                               [this](bool on) {
                                 if (!showing_) model_->settings().set("composeMarkDomains", on);
                                 // Outside the showing_ check on purpose: a switch moved by a
                                 // change made elsewhere must still show or hide the row, though
                                 // it stores nothing.
                                 gtk_widget_set_visible(domainsRow_, on);  // switched off: hidden, the text kept
                               },
                               &marks));
    addToGroup(addressing, domainsRow_);
    gtk_widget_set_visible(domainsRow_, marking);
    // The demo account never sends; an id that no account has any more stays stored, unshown.
    auto ids = std::make_shared<std::vector<std::int64_t>>();
    // Fills two lists that run in step, labels for the row and ids for the setting, with 0 at the
    // front for the automatic choice. A demo account and one with id 7 give two labels and the ids
    // {0, 7}.
    const auto senders = [this](std::vector<std::string>& labels, std::vector<std::int64_t>& list) {
      labels = {localized("Automatically select best account")};
      list = {0};
      for (const auto& account : model_->accounts.get()) {
        if (account.isDemo) continue;
        labels.push_back(account.email);
        list.push_back(account.id.value_or(0));
      }
    };
    // Looks in the shared list, so it answers for the accounts as last refreshed, and gives
    // nothing for an id that is not among them.
    const auto chosenOf = [ids](std::int64_t from) {
      std::optional<std::size_t> at;
      for (std::size_t i = 0; i < ids->size(); ++i)
        if ((*ids)[i] == from) at = i;
      return at;
    };
    auto labels = std::make_shared<std::vector<std::string>>();
    senders(*labels, *ids);
    auto* sender = comboRow(localized("Send new messages from"), *labels, chosenOf(s.integer("composeDefaultFrom")),
                            [this, ids](std::size_t i) {
                              // The position is looked up in the shared list at the time of the
                              // choice, since accounts may have come or gone after the row was
                              // built.
                              if (!showing_ && i < ids->size())
                                model_->settings().set("composeDefaultFrom", (*ids)[i]);
                            });
    addToGroup(addressing, sender);
    // An account added or removed while the window is open shows here at once.
    accountsWatch_ = std::make_unique<Watch>(model_->registrar(), [this, sender, ids, labels, senders, chosenOf] {
      std::vector<std::string> names;
      std::vector<std::int64_t> now;
      senders(names, now);
      // Other changes to the accounts leave the row's model and its selection alone.
      if (now == *ids && names == *labels) return;
      *ids = std::move(now);
      *labels = std::move(names);
      // These pointers borrow from the strings in labels, which must stay unchanged until the
      // string list has copied them; the null marks the end.
      std::vector<const char*> raw;
      for (const auto& name : *labels) raw.push_back(name.c_str());
      raw.push_back(nullptr);
      // Replacing the model moves the selection by itself. Without the flag, the row's callback
      // would store that passing position as the user's choice.
      showing_ = true;
      GtkStringList* list = gtk_string_list_new(raw.data());
      adw_combo_row_set_model(ADW_COMBO_ROW(sender), G_LIST_MODEL(list));
      // The row holds its own reference to the list, so the one from its creation is given up
      // here.
      g_object_unref(list);
      // The position is worked out again from the stored id: with 9 stored, ids going from {0, 7,
      // 9} to {0, 9} move the selection from 2 to 1. If 9 itself went, the row shows no selection
      // and the setting keeps 9.
      const auto at = chosenOf(model_->settings().integer("composeDefaultFrom"));
      adw_combo_row_set_selected(ADW_COMBO_ROW(sender), at ? static_cast<guint>(*at) : GTK_INVALID_LIST_POSITION);
      showing_ = false;
    });
    addToPage(page, addressing);

    auto* sending = preferencesGroup(localized("Sending"));
    const auto& delays = composing::undoDelayChoices();
    std::vector<std::string> delayLabels = {localized("Off")};
    // Starts at 1 because the first delay already has its label, "Off"; labels and delays must
    // keep the same length and order.
    for (std::size_t i = 1; i < delays.size(); ++i)
      delayLabels.push_back(quenvale::localizedCount("%lld Second", "%lld Seconds", delays[i]));
    // Stays empty when the stored delay is not among the choices, and the row then shows none of
    // them.
    std::optional<std::size_t> delay;
    for (std::size_t i = 0; i < delays.size(); ++i)
      if (delays[i] == composing::undoDelay(s)) delay = i;
    auto* undo = comboRow(localized("Undo send delay"), delayLabels, delay, [this, delays](std::size_t i) {
      if (!showing_) model_->settings().set("undoSendDelay", delays.at(i));
    });
    addToGroup(sending, undo);
    addToPage(page, sending);

    auto* responding = preferencesGroup(localized("Responding"));
    Gtk::Switch* quotes = nullptr;
    addToGroup(responding, switchRow(
                               localized("Quote the text of the original message"), AppModel::quoteOriginal(s),
                               [this](bool on) {
                                 if (!showing_) model_->settings().set("quoteOriginal", on);
                               },
                               &quotes));
    addToGroup(responding,
               *captionLabel(localized("Plain Text sends your words without formatting. Replies keep the "
                                       "account the message came to; forwards always include the original.")));
    addToPage(page, responding);

    auto* holder = wrapped(page);
    holder->set_vexpand(true);
    append(*holder);

    // A value changed in another window (or by the compose window) shows here at once.
    followSettings(*this, model_, [=, this](const std::string& key) {
      Settings& now = model_->settings();
      // Moves the selection only if it differs, so a row that is already right sends no change
      // signal.
      auto select = [](GtkWidget* row, std::optional<std::size_t> index) {
        const guint position = index ? static_cast<guint>(*index) : GTK_INVALID_LIST_POSITION;
        if (adw_combo_row_get_selected(ADW_COMBO_ROW(row)) != position)
          adw_combo_row_set_selected(ADW_COMBO_ROW(row), position);
      };
      // Turns indexOf's "absent" result into no selection: 2 from a list of two becomes empty.
      auto found = [](std::size_t index, std::size_t size) {
        return index < size ? std::optional<std::size_t>(index) : std::nullopt;
      };
      // Setting a control runs its callback before the call returns, so raising the flag around
      // these lines is enough to keep the values shown from being written back.
      showing_ = true;
      if (key == "composeFormat") select(format, found(indexOf(formats, composing::format(now)), formats.size()));
      if (key == "composeSpellcheck") select(spelling, AppModel::composeSpellcheck(now) ? 0 : 1);
      // Matches by prefix, so a change to any key that begins this way reads the combined choice
      // anew.
      if (key.starts_with("composeCopySelf"))
        select(copySelf, found(indexOf(copies, composing::copySelfChoice(now)), copies.size()));
      // Equal text is not set again, as that would move the cursor of someone typing in the field.
      if (key == "composeDomains" && std::string(domains_.get_text()) != now.text(key).value_or(""))
        domains_.set_text(now.text(key).value_or(""));
      if (key == "composeMarkDomains" && marks->get_active() != now.boolean(key)) marks->set_active(now.boolean(key));
      if (key == "composeDefaultFrom") select(sender, chosenOf(now.integer(key)));
      if (key == "undoSendDelay") {
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < delays.size(); ++i)
          if (delays[i] == composing::undoDelay(now)) at = i;
        select(undo, at);
      }
      if (key == "quoteOriginal" && quotes->get_active() != AppModel::quoteOriginal(now))
        quotes->set_active(AppModel::quoteOriginal(now));
      showing_ = false;
    });
  }

 private:
  std::shared_ptr<AppModel> model_;
  Gtk::Entry domains_;
  GtkWidget* domainsRow_ = nullptr;
  bool showing_ = false;  ///< set while a value stored elsewhere is shown
  // Declared last and so destroyed first: its callback uses the members above.
  std::unique_ptr<Watch> accountsWatch_;
};

}  // namespace

Gtk::Widget* makeComposingPage(const PageContext& context) { return Gtk::make_managed<ComposingPage>(context); }

}  // namespace kestovar::settings
