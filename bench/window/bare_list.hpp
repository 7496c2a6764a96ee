#pragma once
// The message list's control: a bare GtkListView of two-line rows (two labels in a vertical box)
// in the end pane of a GtkPaned, in a window of its own, scrolled the way the message list is. What
// the toolkit costs for a list of that size on this host, display and renderer, measured in the
// same process run as the list.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace kestovar::bench {

class BareList {
 public:
  /// A window of `width` by `height` with `rows` rows, not shown yet.
  BareList(int rows, int width, int height) {
    window_ = GTK_WINDOW(gtk_window_new());
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, "Bare list");
    gtk_window_set_default_size(window_, width, height);

    auto* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    auto* side = gtk_label_new("Mailboxes");
    gtk_widget_set_size_request(side, 260, -1);
    gtk_paned_set_start_child(GTK_PANED(paned), side);
    gtk_paned_set_shrink_start_child(GTK_PANED(paned), FALSE);

    auto* texts = gtk_string_list_new(nullptr);
    char line[96];
    for (int i = 0; i < rows; ++i) {
      std::snprintf(line, sizeof line, "A subject of some length for message number %d", i);
      gtk_string_list_append(texts, line);
    }
    selection_ = gtk_single_selection_new(G_LIST_MODEL(texts));
    auto* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(&BareList::setup), nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(&BareList::bind), nullptr);
    list_ = gtk_list_view_new(GTK_SELECTION_MODEL(g_object_ref(selection_)), factory);
    gtk_list_view_set_show_separators(GTK_LIST_VIEW(list_), TRUE);
    auto* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list_);
    gtk_widget_set_hexpand(scroller, TRUE);
    gtk_paned_set_end_child(GTK_PANED(paned), scroller);
    gtk_paned_set_position(GTK_PANED(paned), 260);
    gtk_window_set_child(window_, paned);
  }
  ~BareList() {
    gtk_window_destroy(window_);
    g_object_unref(window_);
    g_object_unref(selection_);
  }
  BareList(const BareList&) = delete;
  BareList& operator=(const BareList&) = delete;

  GtkWindow* window() const { return window_; }
  GtkWidget* list() const { return list_; }
  GtkSingleSelection* selection() const { return selection_; }
  /// The selected row's place (GTK_INVALID_LIST_POSITION: none).
  guint selected() const { return gtk_single_selection_get_selected(selection_); }
  /// Gives the keyboard to the first row, and selects it.
  void focusFirst() {
    gtk_widget_grab_focus(list_);
    gtk_single_selection_set_selected(selection_, 0);
    gtk_widget_activate_action(list_, "list.scroll-to-item", "u", 0u);
  }

 private:
  static void setup(GtkSignalListItemFactory*, GtkListItem* item) {
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    for (int i = 0; i < 2; ++i) {
      auto* label = gtk_label_new(nullptr);
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      gtk_box_append(GTK_BOX(box), label);
    }
    gtk_widget_add_css_class(gtk_widget_get_first_child(box), "heading");
    gtk_list_item_set_child(item, box);
  }
  static void bind(GtkSignalListItemFactory*, GtkListItem* item) {
    auto* box = gtk_list_item_get_child(item);
    auto* sender = gtk_widget_get_first_child(box);
    auto* subject = gtk_widget_get_next_sibling(sender);
    const std::string name = "Sender " + std::to_string(gtk_list_item_get_position(item) % 97);
    gtk_label_set_text(GTK_LABEL(sender), name.c_str());
    gtk_label_set_text(GTK_LABEL(subject),
                       gtk_string_object_get_string(GTK_STRING_OBJECT(gtk_list_item_get_item(item))));
  }

  GtkWindow* window_ = nullptr;
  GtkSingleSelection* selection_ = nullptr;
  GtkWidget* list_ = nullptr;
};

}  // namespace kestovar::bench
