#pragma once
// The local paths of the files a file chooser or a drop hands over. They are read through GIO's C
// interface: gtkmm 4.8 cannot wrap the private classes of a list's items (a chooser's
// Gio::ListModel::get_object() gives null for a GLocalFile, with "Failed to wrap object of type
// 'GLocalFile'"), and a file with no local path (a remote location) is left out.

#include <string>
#include <vector>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

/// The local paths of the GFile items of `files`, in order; items of another type are left out.
inline std::vector<std::string> localPaths(GListModel* files) {
  std::vector<std::string> paths;
  const guint count = files ? g_list_model_get_n_items(files) : 0;
  for (guint i = 0; i < count; ++i) {
    auto* item = static_cast<GObject*>(g_list_model_get_item(files, i));
    if (!item) continue;
    if (G_IS_FILE(item)) {
      if (char* path = g_file_get_path(G_FILE(item))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_object_unref(item);
  }
  return paths;
}

inline std::vector<std::string> localPaths(const Glib::RefPtr<Gio::ListModel>& files) {
  return localPaths(files ? files->gobj() : nullptr);
}

/// The chosen files of a file chooser (several when it selects many).
inline std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
  GListModel* files = chooser ? gtk_file_chooser_get_files(chooser) : nullptr;
  auto paths = localPaths(files);
  if (files) g_object_unref(files);
  return paths;
}

/// The files of a drop of GDK_TYPE_FILE_LIST.
inline std::vector<std::string> localPaths(const GdkFileList* list) {
  std::vector<std::string> paths;
  GSList* files = list ? gdk_file_list_get_files(const_cast<GdkFileList*>(list)) : nullptr;
  for (GSList* item = files; item; item = item->next) {
    if (char* path = g_file_get_path(G_FILE(item->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free(files);
  return paths;
}

}  // namespace kestovar
