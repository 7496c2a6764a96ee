#pragma once
// What a drag of message rows carries: the locations text of the dragged row, or of the selection
// it belongs to. The mailbox operations read it off the main thread; the drag's content offers
// plain text from the start, and a drop that asks for it before it is read waits for it.

#include <cstdint>
#include <memory>

#include "app/window/widgets/ui_pch.hpp"

namespace kestovar {

class AppModel;
class MailboxOps;

/// The content of a drag of the row `clicked`; the rows are those selected now. None without
/// the model's message operations or `mailboxes`. Main thread.
Glib::RefPtr<Gdk::ContentProvider> draggedRowsContent(AppModel& model, std::shared_ptr<MailboxOps> mailboxes,
                                                      std::int64_t clicked);
/// Whether `drop` is a drag of this program's message rows whose text is still being read: a
/// mailbox takes it for now, and the drop, which waits for the text, decides.
bool draggedRowsBeingRead(GdkDrop* drop);

}  // namespace kestovar
