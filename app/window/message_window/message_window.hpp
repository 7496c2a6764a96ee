#pragma once
// A message in a window of its own: one message, or the conversation it belongs to, drawn by the
// reading pane over the window's own source. The window follows the mail underneath it: it reads
// the message and its conversation from the store, has the sync engine fetch a missing body and
// the attachment records, marks the shown message read, reads the conversation again when mail
// changes, moves on to a neighbouring message when the shown one disappears, and says so when
// nothing is left. Its toolbar archives, deletes, junks, answers, sizes the text, prints, flags
// and moves; the Message menu acts on it while it is active.
//
// It opens at a size fitted to the monitor, or at the size a message window last had when it was
// closed (the display server places it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/model/compose/compose_draft.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message.hpp"

namespace kestovar {

class AppModel;
class MailboxOps;
class MessageWindowMenus;

struct MessageWindowHooks {
  /// Opens a compose window for a reply, reply all or forward.
  std::function<void(ComposeDraft)> openCompose;
  /// The assistant's panel under the shown message (none: not offered; it may make none).
  std::function<Gtk::Widget*(const quenvale::Message&, bool enabled)> messageAssistant;
  /// Translates a message with that assistant (language "": the reader's own); none: the header
  /// offers no translate button.
  std::function<void(const quenvale::Message&, const std::string& language)> translate;
  /// Opens a stored draft of the conversation in a compose window (`send`: sends it once open);
  /// as ReadingPane::Hooks::openStoredDraft.
  std::function<bool(std::int64_t messageId, bool send, std::function<void()> finished)> openStoredDraft;
  /// What the mailing-list banner over a single message leaves a list with.
  std::shared_ptr<MailboxOps> mailboxes;
};

/// Opens a message window for the id (a window that finds no such message says so).
Gtk::Window* openMessageWindowFor(const Glib::RefPtr<Gtk::Application>& application,
                                  const std::shared_ptr<AppModel>& model, MessageWindowMenus& commands,
                                  std::int64_t messageId, MessageWindowHooks hooks);

}  // namespace kestovar
