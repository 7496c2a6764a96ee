// The notice banner and the drafts to reopen: one field each, with a queue behind it that runs
// after every assignment of the field.
#include "app/model/app_model.hpp"
#include "core/support/crypto.hpp"

namespace kestovar {

Notice Notice::make(Kind kind, std::string title, std::optional<std::string> message, bool isSticky) {
  Notice notice;
  notice.id = quenvale::randomUUIDString();
  notice.kind = kind;
  notice.title = std::move(title);
  notice.message = std::move(message);
  notice.isSticky = isSticky;
  return notice;
}

void AppModel::noticeDidChange(const Opt<Notice>& previous) {
  if (reshowingNotice) return;
  const Opt<Notice>& current = notice.peek();
  if (previous && previous->isSticky && current && current->id != previous->id) {
    if (current->isSticky) {
      // A sticky notice gives way to another; it comes back after it, unless it was the
      // countdown of a send, which is over by then.
      if (!previous->countdown) waitingNotices.insert(waitingNotices.begin(), *previous);
      return;
    }
    // A passing notice waits until the sticky one has been answered.
    waitingNotices.push_back(*current);
    reshowingNotice = true;
    notice = previous;
    reshowingNotice = false;
    return;
  }
  if (!current && !waitingNotices.empty()) {
    Notice next = std::move(waitingNotices.front());
    waitingNotices.erase(waitingNotices.begin());
    reshowingNotice = true;
    notice = std::move(next);
    reshowingNotice = false;
  }
}

void AppModel::draftToReopenDidChange() {
  if (draftToReopen.peek() || draftsToReopen.empty()) return;
  ComposeDraft next = std::move(draftsToReopen.front());
  draftsToReopen.erase(draftsToReopen.begin());
  draftToReopen = std::move(next);
}

}  // namespace kestovar
