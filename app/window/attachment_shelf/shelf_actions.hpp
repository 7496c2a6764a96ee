#pragma once
// What is done with a message's attachment files, wherever they are shown (the shelf under a
// message, the files of a conversation's cards): open, save, the preview window that follows the
// selection, the context menu, and the content a drag out of them offers. Each shower gives the
// widget the menu points from and the preview window stands over, and says where its short notes
// go (a file still downloading when it is dragged, a preview with nothing to show).

#include <asio/cancellation_signal.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/attachment_shelf/preview_window.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/attachment.hpp"

namespace kestovar {
class AppModel;
}

namespace kestovar::shelf {

/// Starts fetching the files ahead, one at a time (none: no attachment operations, or no file);
/// the signal stops it.
std::shared_ptr<asio::cancellation_signal> prefetch(AppModel& model, std::vector<quenvale::Attachment> files);

class ShelfActions {
 public:
  /// `anchor` holds the context menu (and its actions, as "shelf.*"); the preview window stands over
  /// its window. Once `anchor` leaves the screen the preview closes.
  ShelfActions(std::shared_ptr<AppModel> model, Gtk::Widget& anchor);
  ~ShelfActions();
  ShelfActions(const ShelfActions&) = delete;
  ShelfActions& operator=(const ShelfActions&) = delete;

  /// Short notes for the user (empty: none).
  std::function<void(const std::string&)> say;

  void open(const std::vector<quenvale::Attachment>& attachments);
  /// One through the save panel, several into a folder.
  void save(const std::vector<quenvale::Attachment>& attachments);
  /// Shows the preview window for the attachments (after any download), or closes it when open.
  void togglePreview(const std::vector<quenvale::Attachment>& attachments);
  bool previewing() const { return preview_ != nullptr; }
  /// The selection changed: an open preview shows it (an empty one leaves the preview as it is).
  void follow(const std::vector<quenvale::Attachment>& selection);
  /// Closes the preview window and drops a preview still being prepared.
  void closePreview();

  /// The context menu for `targets` of the `all` shown together, pointing at `at` (in the anchor's
  /// coordinates).
  void showMenu(const std::vector<quenvale::Attachment>& targets, const std::vector<quenvale::Attachment>& all,
                const Gdk::Rectangle& at);
  bool menuShown() const { return menu_.get_visible(); }

  /// What a drag of the attachments offers: the files, copied under their safe names into a fresh
  /// private folder, as a file list and a text/uri-list. Files not on disk yet are fetched and the
  /// note says to drag again: none then.
  Glib::RefPtr<Gdk::ContentProvider> dragContent(const std::vector<quenvale::Attachment>& attachments);

 private:
  void preparePreview(std::vector<quenvale::Attachment> attachments, bool present);
  void presentPreview(std::vector<PreviewWindow::Item> items, bool present);
  void tell(const std::string& text);

  std::shared_ptr<AppModel> model_;
  Gtk::Widget& anchor_;
  Gtk::PopoverMenu menu_;
  std::vector<quenvale::Attachment> menuTargets_;
  std::vector<quenvale::Attachment> menuAll_;
  std::shared_ptr<asio::cancellation_signal> previewTask_;
  PreviewWindow* preview_ = nullptr;
  sigc::connection unmapped_;
  std::shared_ptr<ShelfActions*> self_ = std::make_shared<ShelfActions*>(this);
};

}  // namespace kestovar::shelf
