// A conversation's row of the message list.
#include "app/window/message_list/message_row.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "app/model/app_model.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/vip_list.hpp"
#include "app/model/messages/conversation_alerts.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "app/window/message_list/list_style.hpp"
#include "app/window/message_list/row_lines.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/interface_timings.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

void showIf(Gtk::Widget& widget, bool shown) {
  if (widget.get_visible() != shown) widget.set_visible(shown);
}

// A row's date as the list shows it. The text depends on the present only through its day; rows
// are drawn again and again while the list scrolls, so texts are kept for the present minute
// (days begin on a whole minute).
std::string rowDateText(quenvale::Date date, quenvale::Date now) {
  static std::unordered_map<std::int64_t, std::string> texts;
  static std::int64_t minute = std::numeric_limits<std::int64_t>::min();
  const auto nowMinute = std::chrono::floor<std::chrono::minutes>(now.time_since_epoch()).count();
  if (nowMinute != minute || texts.size() > 4096) {
    texts.clear();
    minute = nowMinute;
  }
  const auto key = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  if (auto found = texts.find(key); found != texts.end()) return found->second;
  return texts[key] = relativeDateText(date, now);
}

}  // namespace

void nameListItem(Gtk::Widget& child, const std::string& name) {
  if (auto* item = child.get_parent()) setAccessibleLabel(*item, name);
}

void showUnreadDot(Gtk::Widget& dot, bool unread) {
  if (unread) {
    dot.remove_css_class("read");
    setAccessibleLabel(dot, localized("Unread"));
  } else {
    dot.add_css_class("read");
    setAccessibleLabel(dot, "");
  }
}

const RowSettings& RowContext::readSettings() const {
  static const RowSettings defaults;
  return settings ? settings->get() : defaults;
}

void followRowSettings(Gtk::Widget& owner, const std::shared_ptr<AppModel>& model, Observed<RowSettings>& shown) {
  std::weak_ptr<AppModel> weak = model;
  settings::followSettings(owner, model, [weak, &shown](const std::string& key) {
    auto held = weak.lock();
    if (!held || !RowSettings::isKey(key)) return;
    const auto read = RowSettings::read(held->settings());
    applyListStyle(read);
    shown = read;  // the rows hear of it only when it differs
  });
}

DisclosureButton::DisclosureButton()
    : Glib::ObjectBase("PelwynDisclosureButton"), Glib::ExtraClassInit(+[](void* type, void*) {
        gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(type), "disclosure");
      }) {}

Gtk::Button* MessageRow::quickButton() {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->add_css_class("flat");
  button->set_focus_on_click(false);
  return button;
}

MessageRow::MessageRow(RowContext& context) : Glib::ObjectBase("PelwynMessageRow"), RowLines(true), context_(context) {
  add_css_class("message-row");
  // The row is its lines: the texts, the unread dot and the marks are drawn by them; the controls
  // between them are their children, made when first shown (every widget a row holds is restyled
  // whenever the row is selected or left).
  using Place = RowLines::Place;
  vip_ = addMark(iconMarkLook("star.fill", vipStarColor), Place::beforeSender);
  muted_ = addMark(iconMarkLook("bell.slash"), Place::afterSender);
  setMarkHelp(muted_, localized("Muted"));
  answered_ = addMark(iconMarkLook("arrowshape.turn.up.left.fill"), Place::beforeSubject);
  reminder_ = addMark(reminderMarkLook(), Place::beforeSubject);
  badge_ = addMark(addressedBadgeLook(), Place::beforeSubject);
  flag_ = addMark(iconMarkLook("flag.fill"), Place::afterSubject);
  attachment_ = addMark(iconMarkLook("paperclip"), Place::afterSubject);
  // The disclosure goes after them when first needed.

  // The quick actions follow the pointer's moves, not the rows that pass under it: a row the
  // keyboard scrolls under a pointer kept still shows none (each one shown and hidden lays out
  // the whole window, once a row in a fast scroll), until the pointer moves.
  auto motion = Gtk::EventControllerMotion::create();
  auto pointed = [this](double x, double y) {
    if (pointerMoved(x, y)) showActions(row_ != nullptr);
  };
  motion->signal_enter().connect(pointed);
  motion->signal_motion().connect(pointed);
  motion->signal_leave().connect([this] { showActions(false); });
  add_controller(motion);
}

bool MessageRow::pointerMoved(double x, double y) {
  auto* window = dynamic_cast<Gtk::Widget*>(get_root());
  double wx = 0, wy = 0;
  if (!window || !translate_coordinates(*window, x, y, wx, wy)) return true;
  const auto at = std::pair{std::round(wx), std::round(wy)};
  if (context_.pointer == at) return false;
  context_.pointer = at;
  return true;
}

void MessageRow::makeActions() {
  // The quick actions stand in for swipes: they show in place of the location and date while the
  // pointer is over the row; the context menu and the keys offer the same.
  actions_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
  actions_->add_css_class("hover-actions");
  actions_->set_valign(Gtk::Align::CENTER);
  readButton_ = quickButton();
  deleteButton_ = quickButton();
  flagButton_ = quickButton();
  for (auto [button, action] : {std::pair{readButton_, "toggle-read"}, std::pair{deleteButton_, "delete"},
                                std::pair{flagButton_, "toggle-flag"}}) {
    const std::string name = action;
    button->signal_clicked().connect([this, name] {
      if (context_.act) context_.act(id_, name);
    });
    actions_->append(*button);
  }
  const auto remove = deleteAction();
  deleteButton_->set_icon_name(std::string(iconName(remove.symbol)));
  deleteHelp_ = remove.title;
  setAccessibleLabel(*deleteButton_, deleteHelp_);
  helpFrom(*deleteButton_, deleteHelp_);
  helpFrom(*readButton_, read_.title);
  helpFrom(*flagButton_, flagAction_.title);
  nameActions();
  actions_->set_visible(false);
  add(*actions_, RowLines::Place::insteadOfDate);
}

void MessageRow::nameActions() {
  if (!actions_) return;
  readButton_->set_icon_name(std::string(iconName(read_.symbol)));
  setAccessibleLabel(*readButton_, read_.title);
  flagButton_->set_icon_name(std::string(iconName(flagAction_.symbol)));
  setAccessibleLabel(*flagButton_, flagAction_.title);
}

void MessageRow::makeDisclosure() {
  disclosure_ = Gtk::make_managed<DisclosureButton>();
  helpFrom(*disclosure_, disclosureHelp_);
  disclosureFace_ = Gtk::make_managed<DisclosureFace>();
  hideFromAccessibility(*disclosureFace_);
  disclosure_->set_child(*disclosureFace_);
  disclosure_->signal_clicked().connect([this] {
    if (context_.act) context_.act(id_, "toggle-conversation");
  });
  disclosure_->set_valign(Gtk::Align::CENTER);
  add(*disclosure_, RowLines::Place::afterSubject);
}

MessageRow::~MessageRow() {
  // The children are gone by now: only the watches go.
  content_.reset();
  tint_.reset();
}

void MessageRow::bind(std::shared_ptr<RowModel> row, std::int64_t id, std::int64_t threadId) {
  row_ = std::move(row);
  id_ = id;
  threadId_ = threadId;
  shownName_.clear();
  drawnFlag_.reset();
  auto& registrar = context_.model->registrar();
  content_ = std::make_unique<Watch>(registrar, [this] { draw(); });
  tint_ = std::make_unique<Watch>(registrar, [this] { drawTint(); });
}

void MessageRow::unbind() {
  content_.reset();
  tint_.reset();
  row_.reset();
  showActions(false);
  if (auto* item = get_parent() ? get_parent()->get_parent() : nullptr) item->remove_css_class("related");
}

void MessageRow::draw() {
  if (!row_) return;
  AppModel& model = *context_.model;
  const auto& summary = row_->summary.get();
  RowFacts facts;
  if (model.vipList)
    facts.vip = model.vipList->addresses.get().contains(quenvale::unicode::lowercased(summary.fromAddress));
  if (model.conversationAlerts) facts.muted = model.conversationAlerts->muted.get().contains(threadId_);
  if (model.reminders) facts.reminderDue = model.reminders->isDue(summary);
  facts.location = model.locationLabel(summary.mailboxId);
  facts.date = rowDateText(summary.date, model.clock().now());
  const auto look = messageRowLook(summary, facts, context_.readSettings());

  showUnread(look.unread);
  showMark(vip_, look.vip);
  showMark(muted_, look.muted);
  showMark(answered_, look.answered);
  showMark(reminder_, look.reminderDue, localized("Remind Me"), look.reminderSize);
  showMark(badge_, look.addressedBadge.has_value(), look.addressedBadge.value_or(""), look.badgeSize);
  // The badge says to a screen reader how the message reached you; the other marks' states are
  // in the row's name.
  if (look.addressedLabel != addressedLabel_) {
    addressedLabel_ = look.addressedLabel;
    setAccessibleDescription(*this, addressedLabel_);
  }
  RowTexts texts;
  texts.sender = look.sender;
  texts.senderSize = look.senderSize;
  texts.senderWeight = look.senderWeight;
  texts.location = look.location;
  texts.date = look.date;
  texts.textSize = look.textSize;
  texts.subject = look.subject;
  texts.subjectWeight = look.subjectWeight;
  texts.previewLines = look.previewLines;
  texts.preview = look.preview;
  show(texts);
  // A flag that changed while the row was shown is a timing point of the performance log: the
  // change reached its row, and the main loop's next turn after it.
  if (drawnFlag_ && *drawnFlag_ != look.flag) {
    markFlagRowRedrawn();
  }
  drawnFlag_ = look.flag;
  if (look.flag) setMarkColor(flag_, flagColorStyleName(*look.flag));
  showMark(flag_, look.flag.has_value());
  showMark(attachment_, look.attachment);
  if (look.conversationCount && !disclosure_) makeDisclosure();
  if (disclosure_) showIf(*disclosure_, look.conversationCount.has_value());
  if (look.conversationCount) {
    const bool expanded = model.expandedThreads.get().contains(threadId_);
    disclosureFace_->show(*look.conversationCount,
                          std::string(iconName(expanded ? "chevron.down.circle" : "chevron.right.circle")));
    setAccessibleLabelIfNew(*disclosure_, disclosureHelp_, disclosureHelp(expanded));
    if (disclosureExpanded_ != expanded) {
      disclosureExpanded_ = expanded;
      setAccessibleExpanded(*disclosure_, expanded);
    }
  }

  // The read toggle changes with the read state only: named again only then.
  const auto read = readToggleAction(summary.isSeen);
  if (read != read_) {
    read_ = read;
    nameActions();
  }

  if (shownName_ != look.accessibleName) {
    shownName_ = look.accessibleName;
    setAccessibleLabel(*this, shownName_);
    if (auto* cell = get_parent()) nameListItem(*cell, shownName_);
  }
}

void MessageRow::showActions(bool shown) {
  if (shown && !actions_) makeActions();
  if (actions_ && actions_->get_visible() != shown) actions_->set_visible(shown);
}

void MessageRow::drawTint() {
  if (!row_ || !context_.selectedThread) return;
  AppModel& model = *context_.model;
  // Only what decides the tint is read, in the order it decides, so that the watch follows that
  // alone: rows grouped by conversation are never tinted, a row follows whether its own
  // conversation is the selected one (not which one is), and a row outside the selected
  // conversation does not follow the selected row. Else every move of the selection would run
  // the watch of every row the list keeps bound (some 200), at each row scrolled.
  const bool highlight = context_.readSettings().highlightRelated;
  const bool byConversation = highlight && model.organizeByConversation.get();
  const auto thread =
      highlight && !byConversation && context_.selectedThread->is(threadId_) ? std::optional(threadId_) : std::nullopt;
  const auto selected = thread && *thread == threadId_ ? model.selectedMessageId.get() : std::nullopt;
  const bool tinted = tintedAsRelated(highlight, byConversation, selected, thread, id_, threadId_);
  auto* cell = get_parent();
  auto* item = cell ? cell->get_parent() : nullptr;
  if (!item) return;
  if (tinted)
    item->add_css_class("related");
  else
    item->remove_css_class("related");
}

}  // namespace kestovar
