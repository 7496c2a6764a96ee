/*
 * Runs the user's actions on attachments: open, save, preview, context menu and drag, with the
 * file work handed to the model's attachment operations. A preview goes from togglePreview or
 * follow through preparePreview, which gathers the files, to presentPreview, which makes or
 * refills the window. previewTask_ holds the signal of the latest preparation; a new request, a
 * close or destruction emits it. Preview callbacks and the download coroutine reach the object
 * through a weak copy of self_, whose pointer the destructor nulls.
 */
#include "app/window/attachment_shelf/shelf_actions.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::shelf {

namespace fs = std::filesystem;
using quenvale::Attachment;
using quenvale::localized;

namespace {

// The private folder dragged files are offered from: made 0700, and refused when it is not a
// folder of ours (a link someone else put there, say).
std::optional<fs::path> privateDragFolder() {
  // The folder sits one level below the cache folder, which may not exist either, so the parent is
  // made first. Both mkdir results are ignored, as the folder usually exists; lstat below decides.
  const fs::path folder = dragFolder(g_get_user_cache_dir());
  ::mkdir(folder.parent_path().c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  // lstat does not follow links, so a link to a folder fails S_ISDIR here.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return std::nullopt;
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  // Copies of earlier drags go after an hour: the drop took its own copy long since.
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code inner;
    // is_directory follows links, hence the second test. Failures go to inner, not to the loop's
    // error, so an entry that can't be removed does not end the sweep.
    if (it->is_directory(inner) && !it->is_symlink(inner) && now - it->last_write_time(inner) > std::chrono::hours(1))
      fs::remove_all(it->path(), inner);
  }
  return folder;
}

}  // namespace

// The completion handler holds the signal because the bound slot belongs to it and must live as
// long as the coroutine. Dropping the returned pointer therefore does not stop the fetch; emitting
// on it does.
std::shared_ptr<asio::cancellation_signal> prefetch(AppModel& model, std::vector<Attachment> files) {
  auto ops = model.attachmentOps;
  if (!ops || files.empty()) return {};
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(
      asio::any_io_executor(model.executor()),
      [ops, files = std::move(files)]() -> asio::awaitable<void> { co_await ops->prefetchAttachments(files); },
      asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return signal;
}

ShelfActions::ShelfActions(std::shared_ptr<AppModel> model, Gtk::Widget& anchor)
    : model_(std::move(model)), anchor_(anchor) {
  menu_.set_has_arrow(false);
  menu_.set_parent(anchor_);
  unparentPopoversOnDestroy(anchor_);
  auto group = Gio::SimpleActionGroup::create();
  // The actions carry no files: they read menuTargets_ and menuAll_ when chosen, so showMenu fills
  // both before the popup.
  group->add_action("open", [this] { open(menuTargets_); });
  group->add_action("preview", [this] { togglePreview(menuTargets_); });
  group->add_action("save", [this] { save(menuTargets_); });
  group->add_action("save-all", [this] { save(menuAll_); });
  anchor_.insert_action_group("shelf", group);
  // The preview of the files goes with them (a conversation shown in their place, the window
  // closed).
  unmapped_ = anchor_.signal_unmap().connect([this] { closePreview(); });
}

// The pointer in self_ is nulled first, so a closed callback run while preview_ is deleted does
// not queue a second delete, and a download that resumes later ends. The unmap handler is cut
// because the anchor can outlive this object.
ShelfActions::~ShelfActions() {
  *self_ = nullptr;
  unmapped_.disconnect();
  if (previewTask_) previewTask_->emit(asio::cancellation_type::terminal);
  delete preview_;
  preview_ = nullptr;
  // The menu leaves its anchor here, when the anchor has not let it go already.
  if (menu_.get_parent()) menu_.unparent();
}

void ShelfActions::tell(const std::string& text) {
  if (say) say(text);
}

void ShelfActions::open(const std::vector<Attachment>& attachments) {
  auto ops = model_->attachmentOps;
  if (!ops) return;
  // Each runs on its own: the model saves instead of opening a file that could run a program.
  for (const auto& attachment : attachments)
    model_->spawn([ops, attachment]() -> asio::awaitable<void> { co_await ops->openAttachment(attachment); });
}

void ShelfActions::save(const std::vector<Attachment>& attachments) {
  auto ops = model_->attachmentOps;
  if (!ops || attachments.empty()) return;
  if (attachments.size() == 1) {
    auto attachment = attachments.front();
    model_->spawn([ops, attachment]() -> asio::awaitable<void> { co_await ops->saveAttachment(attachment); });
    return;
  }
  auto list = attachments;
  model_->spawn([ops, list]() -> asio::awaitable<void> { co_await ops->saveAllAttachments(list); });
}

void ShelfActions::showMenu(const std::vector<Attachment>& targets, const std::vector<Attachment>& all,
                            const Gdk::Rectangle& at) {
  if (targets.empty()) return;
  menuTargets_ = targets;
  menuAll_ = all;
  auto menu = Gio::Menu::create();
  auto section = Gio::Menu::create();
  // A separator closes the section built so far; the last section is appended after the loop.
  for (const auto& item : contextMenu(menuTargets_.size(), menuAll_.size())) {
    switch (item.action) {
      case MenuAction::open:
        section->append(item.title, "shelf.open");
        break;
      case MenuAction::preview:
        section->append(item.title, "shelf.preview");
        break;
      case MenuAction::separator:
        menu->append_section(section);
        section = Gio::Menu::create();
        break;
      case MenuAction::save:
        section->append(item.title, "shelf.save");
        break;
      case MenuAction::saveAll:
        section->append(item.title, "shelf.save-all");
        break;
    }
  }
  menu->append_section(section);
  menu_.set_menu_model(menu);
  menu_.set_pointing_to(at);
  menu_.popup();
}

// preview_ stays set here: the closed callback from presentPreview clears it and has the window
// deleted. The signal is emitted even without a window, which stops a preview still downloading.
void ShelfActions::closePreview() {
  if (previewTask_) previewTask_->emit(asio::cancellation_type::terminal);
  previewTask_.reset();
  if (preview_) preview_->close();
}

// The test is on the window, not on previewTask_: while the first files are downloading there is
// no window, so another call starts the preparation over.
void ShelfActions::togglePreview(const std::vector<Attachment>& attachments) {
  if (preview_) {
    closePreview();
    return;
  }
  if (attachments.empty()) return;
  preparePreview(attachments, true);
}

void ShelfActions::follow(const std::vector<Attachment>& selection) {
  if (!preview_ || selection.empty()) return;
  // With present false, files that arrive after the window has gone do not bring it back.
  preparePreview(selection, false);
}

void ShelfActions::presentPreview(std::vector<PreviewWindow::Item> items, bool present) {
  if (!preview_) {
    if (!present) return;
    auto* parent = dynamic_cast<Gtk::Window*>(anchor_.get_root());
    std::weak_ptr<ShelfActions*> back = self_;
    preview_ = new PreviewWindow(
        parent,
        [back](const Attachment& attachment) {
          if (auto s = back.lock(); s && *s) (*s)->open({attachment});
        },
        [back] {
          auto s = back.lock();
          if (!s || !*s) return;
          ShelfActions* self = *s;
          if (self->previewTask_) self->previewTask_->emit(asio::cancellation_type::terminal);
          self->previewTask_.reset();
          // The window is deleted once its close has run.
          PreviewWindow* gone = self->preview_;
          // Cleared at once, so a new window can be made before the idle call deletes this one.
          self->preview_ = nullptr;
          Glib::signal_idle().connect_once([gone] { delete gone; });
        });
  }
  preview_->show(std::move(items));
}

void ShelfActions::preparePreview(std::vector<Attachment> attachments, bool present) {
  auto ops = model_->attachmentOps;
  if (!ops) return;
  if (previewTask_) previewTask_->emit(asio::cancellation_type::terminal);
  previewTask_.reset();
  // Files already on disk are shown at once; others are downloaded first, one after another.
  std::vector<PreviewWindow::Item> ready;
  for (const auto& attachment : attachments)
    if (auto file = ops->downloadedFile(attachment)) ready.push_back({attachment, *file});
  // With two of three files on disk, ready is dropped and the coroutine goes through all three, so
  // the preview keeps the order of the list.
  if (ready.size() == attachments.size()) {
    presentPreview(std::move(ready), present);
    return;
  }
  auto signal = std::make_shared<asio::cancellation_signal>();
  previewTask_ = signal;
  std::weak_ptr<ShelfActions*> weak = self_;
  asio::co_spawn(
      asio::any_io_executor(model_->executor()),
      [ops, attachments, weak, present]() -> asio::awaitable<void> {
        std::vector<PreviewWindow::Item> items;
        std::string failure;
        for (const auto& attachment : attachments) {
          // Holding alive keeps the shared pointer cell, not the ShelfActions it points to. So the
          // pointer itself is tested too, here and after the last download, since the object can
          // go during a co_await.
          auto alive = weak.lock();
          if (!alive || !*alive) co_return;
          try {
            items.push_back({attachment, co_await ops->downloadAttachment(attachment)});
          } catch (const std::exception& error) {
            // A download that fails is left out of the preview; with nothing to show, the note
            // says why.
            if (failure.empty()) failure = ops->unavailableText(attachment, error);
          }
          // The catch above also takes the exception of a cancelled download; without this check
          // the loop would go on to the next file.
          auto state = co_await asio::this_coro::cancellation_state;
          if (state.cancelled() != asio::cancellation_type::none) co_return;
        }
        auto alive = weak.lock();
        if (!alive || !*alive) co_return;
        // If one of three downloads fails, the other two are shown without a note; when all fail,
        // the first failure is told.
        if (items.empty()) {
          if (!failure.empty()) (*alive)->tell(failure);
          co_return;
        }
        (*alive)->presentPreview(std::move(items), present);
      },
      asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

Glib::RefPtr<Gdk::ContentProvider> ShelfActions::dragContent(const std::vector<Attachment>& dragged) {
  auto ops = model_->attachmentOps;
  if (!ops || dragged.empty()) return {};
  // Files not on disk yet are fetched first; the drag is offered once every one is there.
  std::vector<Attachment> missing;
  std::vector<std::pair<Attachment, fs::path>> ready;
  for (const auto& attachment : dragged) {
    if (auto file = ops->downloadedFile(attachment))
      ready.emplace_back(attachment, *file);
    else
      missing.push_back(attachment);
  }
  if (!missing.empty()) {
    for (const auto& attachment : missing) {
      model_->spawn([ops, attachment]() -> asio::awaitable<void> {
        try {
          co_await ops->downloadAttachment(attachment);
        } catch (const std::exception&) {
        }
      });
    }
    tell(missing.size() == 1
             ? localized("Downloading “") + missing.front().filename + localized("”: drag it again when it is done.")
             : localized("Downloading the files: drag them again when they are done."));
    return {};
  }
  auto folder = privateDragFolder();
  if (!folder) return {};
  // mkdtemp writes the chosen name over the X's, so it needs a writable string. A folder for each
  // drag keeps equal names from different drags apart.
  std::string pattern = (*folder / "XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const fs::path drop(pattern);
  GSList* files = nullptr;
  std::string uris;
  for (const auto& [attachment, cached] : ready) {
    // Each copy is made before the next name is chosen, so two files that both come out as a.pdf
    // become "a.pdf" and "a 2.pdf".
    const fs::path target = uniqueDestination(drop, attachment.filename);
    try {
      AttachmentOps::copyFile(cached, target, false);
    } catch (const std::exception&) {
      continue;
    }
    GFile* file = g_file_new_for_path(target.c_str());
    gchar* uri = g_file_get_uri(file);
    uris += std::string(uri) + "\r\n";
    g_free(uri);
    files = g_slist_append(files, file);
  }
  if (!files) return {};
  GdkFileList* list = gdk_file_list_new_from_list(files);
  // The file list has its own references and the typed provider its own copy of the list, so ours
  // are released. The union takes over typed and text, so those are not.
  g_slist_free_full(files, g_object_unref);
  GdkContentProvider* typed = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
  g_boxed_free(GDK_TYPE_FILE_LIST, list);
  GBytes* bytes = g_bytes_new(uris.data(), uris.size());
  GdkContentProvider* text = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
  g_bytes_unref(bytes);
  GdkContentProvider* both[] = {typed, text};
  return Glib::wrap(gdk_content_provider_new_union(both, 2));
}

}  // namespace kestovar::shelf
