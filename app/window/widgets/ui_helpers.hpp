#pragma once
// Accessibility helpers of the widgets. GTK 4.8 gives list rows and icon-only buttons no name of
// their own, so every one of them is named for screen readers (and the interface tests).

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/widgets/ui_pch.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

/// Moves a widget into another box (from the box it is in, if any), keeping it alive on the way:
/// how an adaptive window moves its controls between a header bar and a bar at its foot.
inline void moveInto(Gtk::Widget& widget, Gtk::Box& box) {
  if (widget.get_parent() == &box) return;
  g_object_ref(widget.gobj());
  if (auto* parent = dynamic_cast<Gtk::Box*>(widget.get_parent())) parent->remove(widget);
  box.append(widget);
  g_object_unref(widget.gobj());
}

/// A sheet's text: start-aligned, wrapping (long addresses too, at any character), plain.
inline Gtk::Label* sheetLabel(const std::string& text, std::initializer_list<const char*> classes = {}) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_use_markup(false);
  label->set_xalign(0);
  label->set_wrap(true);
  label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  for (const char* c : classes) label->add_css_class(c);
  return label;
}

inline void setAccessibleLabel(Gtk::Widget& widget, const std::string& text) {
  Glib::Value<Glib::ustring> value;
  value.init(value.value_type());
  value.set(text);
  widget.update_property(Gtk::Accessible::Property::LABEL, value);
}

/// Names a part libadwaita made (a group's list, a page's pane) with `text` alone: libadwaita
/// labels some by its own title as well, and GTK 4.8 reads both one after the other.
inline void renameInnerPart(GtkWidget* widget, const std::string& text) {
  gtk_accessible_reset_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

inline void setAccessibleDescription(Gtk::Widget& widget, const std::string& text) {
  Glib::Value<Glib::ustring> value;
  value.init(value.value_type());
  value.set(text);
  widget.update_property(Gtk::Accessible::Property::DESCRIPTION, value);
}

/// A web view's own text as its accessible description. GTK 4.8 cannot embed the accessible tree
/// that WebKit's web process would make of the page (that takes GTK 4.14's AT-SPI socket), so a
/// screen reader finds the view empty: the text the page shows is given to the view itself. A
/// text longer than 64 KiB is cut at a character boundary, so that no page makes the property
/// (sent over the accessibility bus on each change) as large as itself.
inline void setAccessibleText(Gtk::Widget& widget, std::string_view text) {
  constexpr std::size_t mostBytes = 64 * 1024;
  std::string shown(text.substr(0, mostBytes));
  if (text.size() > mostBytes) {
    // Back to the start of the character that the cut went through.
    std::size_t end = shown.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    shown.resize(end);
    shown += "\u2026";
  }
  setAccessibleDescription(widget, shown);
}

/// The help shown on hover. GTK 4.8 reads a tooltip out as the accessible description: one that
/// only repeats the widget's name would be read twice, so then the description is left empty.
inline void setHelp(Gtk::Widget& widget, const std::string& help, const std::string& name) {
  if (widget.get_tooltip_text().raw() != help) widget.set_tooltip_text(help);
  if (help == name) gtk_accessible_reset_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
}

/// Names a control and gives it its help (see setHelp).
inline void nameWithHelp(Gtk::Widget& widget, const std::string& name, const std::string& help) {
  setAccessibleLabel(widget, name);
  setHelp(widget, help, name);
}

/// A tooltip read from `text` (which must outlive the widget) when the pointer asks for it.
/// Setting a shown widget's tooltip text asks the display where the pointer is, a round trip to
/// the X server each time: a control named again and again (a list's rows, the reading pane's
/// bars) reads it this way instead. The text is the control's name as well, so there is no
/// description to set either.
inline void helpFrom(Gtk::Widget& widget, const std::string& text) {
  widget.set_has_tooltip(true);
  widget.signal_query_tooltip().connect(
      [&text](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
        if (text.empty()) return false;
        tooltip->set_text(text);
        return true;
      },
      false);
}

/// Names the widget `text` unless `shown`, the name it was given last, is that already.
inline void setAccessibleLabelIfNew(Gtk::Widget& widget, std::string& shown, const std::string& text) {
  if (shown == text) return;
  shown = text;
  setAccessibleLabel(widget, text);
}

/// A toggle button that screen readers read with its state, on or off. GTK 4.8 has no toggle
/// role of its own: it reads a toggle button as a push button that is "pressed" only while on,
/// so an off toggle cannot be told from a plain button. As a check box it is read as checked or
/// not, and pressed through the same action.
inline Gtk::ToggleButton* readableToggle() {
  auto* toggle = Glib::wrap(GTK_TOGGLE_BUTTON(
      g_object_new(GTK_TYPE_TOGGLE_BUTTON, "accessible-role", GTK_ACCESSIBLE_ROLE_CHECKBOX, nullptr)));
  auto follow = [toggle] {
    gtk_accessible_update_state(GTK_ACCESSIBLE(toggle->gobj()), GTK_ACCESSIBLE_STATE_CHECKED,
                                toggle->get_active() ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE,
                                -1);
  };
  follow();
  toggle->signal_toggled().connect(follow);
  return toggle;
}

/// Leaves a widget that only decorates (an icon beside its text) out of the accessibility tree.
inline void hideFromAccessibility(Gtk::Widget& widget) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

/// Popovers given to a widget with set_parent() must leave it before it goes. By the time its
/// "destroy" runs, a container's dispose may already have let them go, so only the popovers still
/// among its children are taken off (a pointer kept from their making could be dangling by then).
inline void unparentPopoversOnDestroy(Gtk::Widget& widget) {
  GtkWidget* self = widget.gobj();
  widget.signal_destroy().connect([self] {
    for (GtkWidget* child = gtk_widget_get_first_child(self); child;) {
      GtkWidget* next = gtk_widget_get_next_sibling(child);
      if (GTK_IS_POPOVER(child)) gtk_widget_unparent(child);
      child = next;
    }
  });
}

/// Makes `popover` the popup of `toggle` (a flat button): it opens while the toggle is pressed,
/// and however it closes (a choice, Escape, a click outside) the toggle follows. The toggle is
/// the control a screen reader finds and presses (GTK 4.8's menu button is an outer widget with
/// no action around an inner toggle). The owner unparents the popover when it goes.
inline void popUpWhilePressed(Gtk::ToggleButton& toggle, Gtk::Popover& popover) {
  toggle.add_css_class("flat");
  popover.set_parent(toggle);
  unparentPopoversOnDestroy(toggle);
  popover.set_position(Gtk::PositionType::BOTTOM);
  toggle.signal_toggled().connect([&toggle, &popover] {
    if (toggle.get_active())
      popover.popup();
    else if (popover.get_visible())
      popover.popdown();
  });
  popover.signal_closed().connect([&toggle] {
    if (toggle.get_active()) toggle.set_active(false);
  });
}

/// The children a widget of our own placed with set_parent() leave it while it is being
/// destroyed: a managed widget's C++ destructor may only run once the toolkit has finalized it,
/// when its children can no longer be reached. `first` runs before any child goes: a widget
/// whose children's teardown may call back into it (a popover saving what it held, the model
/// redrawing) marks itself gone there and adds nothing more. Only the children it had then are
/// let go: a child added all the same is left for the toolkit to complain about, instead of
/// keeping the teardown going round.
inline void unparentChildrenOnDestroy(Gtk::Widget& widget, std::function<void()> first = {}) {
  GtkWidget* self = widget.gobj();
  widget.signal_destroy().connect([self, first = std::move(first)] {
    if (first) first();
    std::vector<GtkWidget*> children;
    for (GtkWidget* child = gtk_widget_get_first_child(self); child; child = gtk_widget_get_next_sibling(child))
      children.push_back(GTK_WIDGET(g_object_ref(child)));
    for (GtkWidget* child : children) {
      if (gtk_widget_get_parent(child) == self) gtk_widget_unparent(child);
      g_object_unref(child);
    }
  });
}

/// An icon that only decorates the text beside it: screen readers skip it.
inline Gtk::Image* decorativeIcon(const std::string& iconName) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName);
  hideFromAccessibility(*image);
  return image;
}

/// The first scrolled window inside a widget that scrolls its own content (a status page, a
/// menu), named for screen readers; it takes no keyboard focus of its own when `focusable` is
/// false.
inline bool nameScroller(Gtk::Widget& widget, const std::string& name, bool focusable) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget.gobj()); child;
       child = gtk_widget_get_next_sibling(child)) {
    auto* inner = Glib::wrap(child);
    if (GTK_IS_SCROLLED_WINDOW(child)) {
      setAccessibleLabel(*inner, name);
      inner->set_focusable(focusable);
      return true;
    }
    if (nameScroller(*inner, name, focusable)) return true;
  }
  return false;
}

inline void setAccessibleExpanded(Gtk::Widget& widget, bool expanded) {
  // Through the C call: the state takes a Boolean that may also be "undefined", which GTK 4.8
  // reads from a GValue as an integer.
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_EXPANDED, expanded ? TRUE : FALSE,
                              -1);
}

/// A libadwaita window that screen readers read as a window: libadwaita 1.2 gives its windows the
/// generic role, which GTK 4.8's bridge shows as a filler, never showing nor active.
inline Gtk::Window* newAdwWindow() {
  return Glib::wrap(GTK_WINDOW(g_object_new(ADW_TYPE_WINDOW, "accessible-role", GTK_ACCESSIBLE_ROLE_WINDOW, nullptr)));
}

/// Hides from screen readers every layout of a squeezer but the one it shows. libadwaita 1.2's
/// alert lays its responses out twice, in a row and in a column, and shows the one that fits;
/// the other is only not drawn, so GTK 4.8 exposes each button twice ("Cancel", "Cancel").
inline void exposeShownLayoutOnly(GtkWidget* squeezer) {
  GtkWidget* shown = adw_squeezer_get_visible_child(ADW_SQUEEZER(squeezer));
  for (GtkWidget* layout = gtk_widget_get_first_child(squeezer); layout;
       layout = gtk_widget_get_next_sibling(layout))
    gtk_accessible_update_state(GTK_ACCESSIBLE(layout), GTK_ACCESSIBLE_STATE_HIDDEN, layout != shown, -1);
}

/// Names each response button of an alert (and of anything else under `widget`) with the text of
/// its label alone. libadwaita 1.2 both names the button and labels it by its label, and GTK 4.8
/// reads the two one after the other ("Save Save"). Only the layout of the responses that is
/// shown is exposed (see exposeShownLayoutOnly), again as the alert narrows or widens.
inline void nameAlertButtons(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (ADW_IS_SQUEEZER(child)) {
      exposeShownLayoutOnly(child);
      if (!g_object_get_data(G_OBJECT(child), "kestovar-shown-layout"))
        g_signal_connect(child, "notify::visible-child",
                         G_CALLBACK(+[](GtkWidget* squeezer, GParamSpec*, gpointer) { exposeShownLayoutOnly(squeezer); }),
                         nullptr);
      g_object_set_data(G_OBJECT(child), "kestovar-shown-layout", GINT_TO_POINTER(1));
    }
    GtkWidget* inside = GTK_IS_BUTTON(child) ? gtk_button_get_child(GTK_BUTTON(child)) : nullptr;
    if (inside && GTK_IS_LABEL(inside)) {
      gtk_accessible_reset_relation(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
      gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                     gtk_label_get_text(GTK_LABEL(inside)), -1);
      continue;
    }
    nameAlertButtons(child);
  }
}

/// From now on every alert, as it is shown, has its buttons named once (see nameAlertButtons).
inline void nameAlertButtonsAsShown() {
  g_signal_connect(gtk_window_get_toplevels(), "items-changed",
                   G_CALLBACK(+[](GListModel* toplevels, guint position, guint, guint added, gpointer) {
                     for (guint i = position; i < position + added; ++i) {
                       GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
                       if (ADW_IS_MESSAGE_DIALOG(window))
                         g_signal_connect(window, "map",
                                          G_CALLBACK(+[](GtkWidget* alert, gpointer) { nameAlertButtons(alert); }),
                                          nullptr);
                       g_object_unref(window);
                     }
                   }),
                   nullptr);
}

/// Control+Shift+D and Control+Shift+I do not lead into GTK's inspector (a developer's tool, whose
/// prompt a user meets by a key that is Send elsewhere): the window class's handler of those keys
/// reports them unhandled, so they go on to the window's own shortcuts. The window classes made
/// later copy it; those made already are given it too. GTK_DEBUG=interactive still opens it.
inline void keepTheInspectorOffTheKeys() {
  using Handler = gboolean (*)(GtkWindow*, gboolean);
  static constexpr Handler unhandled = +[](GtkWindow*, gboolean) -> gboolean { return FALSE; };
  auto* base = static_cast<GtkWindowClass*>(g_type_class_ref(GTK_TYPE_WINDOW));
  const Handler original = base->enable_debugging;
  std::vector<GType> types{GTK_TYPE_WINDOW};
  while (!types.empty()) {
    const GType type = types.back();
    types.pop_back();
    if (auto* made = static_cast<GtkWindowClass*>(g_type_class_peek(type)); made && made->enable_debugging == original)
      made->enable_debugging = unhandled;
    guint count = 0;
    GType* children = g_type_children(type, &count);
    types.insert(types.end(), children, children + count);
    g_free(children);
  }
}

/// An alert over `parent` with "Cancel" (also Escape and closing) and one confirming response,
/// destructive or the default; `answered` learns whether the confirming response was chosen.
/// `extra` (optional) goes below the text. Returns the alert, already presented.
inline GtkWidget* presentAlert(Gtk::Window* parent, const std::string& heading, const std::string& body,
                               const std::string& cancel, const std::string& confirm, bool destructive,
                               std::function<void(bool)> answered, Gtk::Widget* extra = nullptr) {
  auto* dialog = adw_message_dialog_new(parent ? parent->gobj() : nullptr, heading.c_str(), body.c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog);
  if (extra) adw_message_dialog_set_extra_child(alert, GTK_WIDGET(extra->gobj()));
  adw_message_dialog_add_response(alert, "cancel", cancel.c_str());
  adw_message_dialog_add_response(alert, "confirm", confirm.c_str());
  if (destructive)
    adw_message_dialog_set_response_appearance(alert, "confirm", ADW_RESPONSE_DESTRUCTIVE);
  else
    adw_message_dialog_set_default_response(alert, "confirm");
  adw_message_dialog_set_close_response(alert, "cancel");
  using Answer = std::function<void(bool)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
        (*static_cast<Answer*>(data))(std::string_view(response) == "confirm");
      }),
      new Answer(std::move(answered)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

/// An alert that only tells: its one button, "OK", closes it.
inline GtkWidget* presentMessage(Gtk::Window* parent, const std::string& heading, const std::string& body) {
  auto* dialog = adw_message_dialog_new(parent ? parent->gobj() : nullptr, heading.c_str(), body.c_str());
  auto* alert = ADW_MESSAGE_DIALOG(dialog);
  adw_message_dialog_add_response(alert, "close", quenvale::localized("OK").c_str());
  adw_message_dialog_set_default_response(alert, "close");
  adw_message_dialog_set_close_response(alert, "close");
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

/// Moves the keyboard focus from inside `list` to the window's stop after it (or before it), in
/// the order each container gives its children the focus (a leaflet keeps its pages in an order
/// of its own among its widgets: the list's widget siblings are not the stops beside it). With
/// the list unable to take the focus for a moment, the window's own focus chain moves on from
/// there. A list's rows are one stop, which the arrow keys move inside. False when nothing takes
/// the focus.
inline bool focusPast(Gtk::Widget& list, bool forward) {
  auto* root = dynamic_cast<Gtk::Widget*>(list.get_root());
  if (!root) return false;
  list.set_can_focus(false);
  const bool moved = root->child_focus(forward ? Gtk::DirectionType::TAB_FORWARD : Gtk::DirectionType::TAB_BACKWARD);
  list.set_can_focus(true);
  return moved;
}

/// Tab and Shift+Tab (without Control or Alt) leave `list` for the window's next or previous stop,
/// before its rows see them (a list view and a list box otherwise walk row by row).
inline void tabLeaves(Gtk::Widget& list) {
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [&list](guint keyval, guint, Gdk::ModifierType state) {
        if ((state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK)) != Gdk::ModifierType(0))
          return false;
        if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab) return focusPast(list, true);
        if (keyval == GDK_KEY_ISO_Left_Tab) return focusPast(list, false);
        return false;
      },
      false);
  list.add_controller(keys);
}

/// Escape anywhere in the window runs `cancel` (from an idle callback, since the focused widget
/// may be inside what it closes). Remove the returned controller from the window to stop it.
inline Glib::RefPtr<Gtk::ShortcutController> cancelOnEscape(Gtk::Window& window, std::function<void()> cancel) {
  auto keys = Gtk::ShortcutController::create();
  keys->set_scope(Gtk::ShortcutScope::GLOBAL);
  keys->add_shortcut(Gtk::Shortcut::create(
      Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
      Gtk::CallbackAction::create([cancel = std::move(cancel)](Gtk::Widget&, const Glib::VariantBase&) {
        Glib::signal_idle().connect_once(cancel);
        return true;
      })));
  window.add_controller(keys);
  return keys;
}

/// The keys (as GTK writes them: "Escape", "<Control>w") close the window, from an idle callback.
inline void closeOnKeys(Gtk::Window& window, std::initializer_list<const char*> triggers) {
  auto keys = Gtk::ShortcutController::create();
  keys->set_scope(Gtk::ShortcutScope::GLOBAL);
  for (const char* trigger : triggers) {
    keys->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(trigger),
                              Gtk::CallbackAction::create([&window](Gtk::Widget&, const Glib::VariantBase&) {
                                Glib::signal_idle().connect_once([ref = GTK_WINDOW(g_object_ref(window.gobj()))] {
                                  gtk_window_close(ref);
                                  g_object_unref(ref);
                                });
                                return true;
                              })));
  }
  window.add_controller(keys);
}

}  // namespace kestovar
