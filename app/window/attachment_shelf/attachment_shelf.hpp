#pragma once
// The attachment shelf under a message body: a header (paperclip, count, total size, "Save All")
// over a grid of tiles (icon, name, size, a ring while the file downloads), at most three rows
// high. While it is on screen it fetches its files ahead, one at a time; off screen (hidden, or out
// of its window) it stops, and closes its preview window. A double click, Return
// or Control+O opens the selection (a file that could run a program is saved instead, by the
// model's rule), Space previews it in our own window, the context menu (right click, Shift+F10,
// Menu) opens, previews and saves. A tile dragged out offers its file as a text/uri-list, copied
// under its safe name into a private folder (0700) of the user's cache; a file still to download
// is fetched first and the shelf says so: the drag is offered again once it is on disk.

#include <asio/cancellation_signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/attachment_shelf/shelf_actions.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/attachment.hpp"

namespace kestovar {
class AppModel;
class Watch;
}  // namespace kestovar

namespace kestovar::shelf {

class AttachmentShelf : public Gtk::Box {
 public:
  explicit AttachmentShelf(std::shared_ptr<AppModel> model);
  ~AttachmentShelf() override;

  /// All attachment records of one message; inline ones are left out. The same ids in the same
  /// order keep the tiles, their selection and the fetching ahead.
  void show(const std::vector<quenvale::Attachment>& attachments);

  /// The attachments of the selected tiles, in shelf order.
  std::vector<quenvale::Attachment> selection() const;
  void open(const std::vector<quenvale::Attachment>& attachments);
  void save(const std::vector<quenvale::Attachment>& attachments);
  /// Shows the preview window for the attachments (after any download), or closes it when open.
  void togglePreview(const std::vector<quenvale::Attachment>& attachments);

 private:
  struct TileWidgets;
  void rebuild();
  void buildTiles(std::size_t count);
  void addTile(std::size_t index);
  void refreshTiles();
  void configure(std::size_t index);
  void startPrefetch();
  void stopPrefetch();
  std::optional<std::size_t> tileAt(double x, double y);
  std::vector<std::size_t> selectedIndices() const;
  void selectOnly(std::size_t index);
  void showMenu(const std::vector<std::size_t>& indices, std::optional<Gdk::Rectangle> at);
  bool onKey(guint key, Gdk::ModifierType state);
  Glib::RefPtr<Gdk::ContentProvider> prepareDrag(double x, double y);
  void say(const std::string& text);

  std::shared_ptr<AppModel> model_;
  std::vector<quenvale::Attachment> shown_;
  std::map<std::int64_t, double> progress_;
  Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Label count_;
  Gtk::Label total_;
  Gtk::Label status_;
  Gtk::Button saveAll_;
  Gtk::ScrolledWindow scroller_;
  Gtk::FlowBox grid_;
  std::vector<std::unique_ptr<TileWidgets>> tiles_;
  // Open, save, the menu and the preview (made with the grid, which holds the menu).
  std::unique_ptr<ShelfActions> actions_;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<asio::cancellation_signal> prefetch_;
  sigc::connection statusTimer_;
  sigc::connection building_;
  sigc::connection mapped_;
  sigc::connection unmapped_;
  // Three rows of up to six tiles are built at once; later ones twelve at a time.
  static constexpr std::size_t firstTiles = 18;
  static constexpr std::size_t laterTiles = 12;
  std::shared_ptr<AttachmentShelf*> self_ = std::make_shared<AttachmentShelf*>(this);
};

}  // namespace kestovar::shelf
