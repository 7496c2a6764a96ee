// A message of an expanded conversation in the message list.
#include "app/window/message_list/thread_row.hpp"

#include "app/model/app_model.hpp"
#include "app/window/message_list/display_helpers.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// The label starts at the left and stays on one line, cutting long text with an ellipsis, so a
// long sender or snippet cannot make the row taller. It is managed: the container it is appended
// to owns it.
Gtk::Label* threadLabel(std::initializer_list<const char*> classes) {
  auto* l = Gtk::make_managed<Gtk::Label>();
  l->set_xalign(0);
  l->set_single_line_mode(true);
  l->set_ellipsize(Pango::EllipsizeMode::END);
  for (const char* c : classes) l->add_css_class(c);
  return l;
}

// The icon is hidden from assistive technology by default; the constructor gives the attachment
// mark a label afterwards because that one carries meaning. An empty `cls` adds no style class, as
// for the flag, whose class draw() picks by colour.
Gtk::Image* threadIcon(const char* symbol, const char* cls) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(std::string(iconName(symbol)));
  hideFromAccessibility(*image);
  image->set_pixel_size(12);
  if (*cls) image->add_css_class(cls);
  return image;
}

}  // namespace

ThreadRow::ThreadRow(RowContext& context) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6), context_(context) {
  add_css_class("thread-row");
  dot_ = Gtk::make_managed<Gtk::Box>();
  dot_->add_css_class("unread-dot");
  dot_->set_valign(Gtk::Align::START);
  append(*dot_);
  answered_ = threadIcon("arrowshape.turn.up.left.fill", "secondary");
  answered_->set_valign(Gtk::Align::START);
  answered_->set_margin_top(4);
  append(*answered_);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  lines->set_hexpand(true);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  sender_ = threadLabel({"sender"});
  sender_->set_hexpand(true);
  sender_->set_margin_end(4);
  flag_ = threadIcon("flag.fill", "");
  attachment_ = threadIcon("paperclip", "secondary");
  setAccessibleLabel(*attachment_, localized("Attachment"));
  date_ = threadLabel({"row-text", "secondary"});
  // The date is never shortened: when the row is narrow, the sender gives way with its ellipsis.
  date_->set_ellipsize(Pango::EllipsizeMode::NONE);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{sender_, flag_, attachment_, date_}) {
    w->set_valign(Gtk::Align::BASELINE);
    top->append(*w);
  }
  lines->append(*top);
  snippet_ = threadLabel({"row-text", "secondary"});
  lines->append(*snippet_);
  append(*lines);
}

// The watch calls draw() through `this`, so it ends before the widgets that draw() writes to.
ThreadRow::~ThreadRow() { content_.reset(); }

void ThreadRow::bind(std::int64_t tag) {
  tag_ = tag;
  // Forgetting the name makes the next draw() name the list cell again, even if the new message
  // has the same name. `flagClass_` is kept, because that class is still on the icon from the
  // previous binding.
  shownName_.clear();
  content_ = std::make_unique<Watch>(context_.model->registrar(), [this] { draw(); });
}

void ThreadRow::unbind() { content_.reset(); }

void ThreadRow::draw() {
  AppModel& model = *context_.model;
  // Reads the expanded conversations: a new value of the member (read, flagged) redraws it.
  model.threadRows.get();
  const auto summary = model.summary(tag_);
  // A tag without a summary leaves the row as it was last drawn.
  if (!summary) return;
  const auto look = threadRowLook(*summary, relativeDateText(summary->date, model.clock().now()), context_.readSettings());
  showUnreadDot(*dot_, look.unread);
  // Opacity instead of visibility keeps the mark's width, so the senders of answered and
  // unanswered messages line up.
  answered_->set_opacity(look.answered ? 1 : 0);
  sender_->set_text(look.sender);
  flag_->set_visible(look.flag.has_value());
  if (look.flag) {
    const std::string cls = flagStyleClass(*look.flag);
    // Only a changed class is swapped, so two flag styles never add up on the icon. Losing the
    // flag just hides the icon; its class stays on and recorded, and the same flag coming back
    // needs no change.
    if (cls != flagClass_) {
      if (!flagClass_.empty()) flag_->remove_css_class(flagClass_);
      flag_->add_css_class(cls);
      flagClass_ = cls;
    }
  }
  attachment_->set_visible(look.attachment);
  date_->set_text(look.date);
  snippet_->set_text(look.snippet);
  if (shownName_ != look.accessibleName) {
    shownName_ = look.accessibleName;
    if (auto* cell = get_parent()) nameListItem(*cell, shownName_);
  }
}

}  // namespace kestovar
