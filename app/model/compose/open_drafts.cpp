// The open compose windows and the quit's passes over them.
#include "app/model/compose/open_drafts.hpp"

#include <limits>
#include <stdexcept>
#include <vector>

namespace kestovar {

// Keeps a map of callbacks per open window, keyed by quit token, and a second map from the same
// token to the UIDs its draft was stored under. A quit freezes the windows, then runs save passes
// until one finds nothing left to do, and the matching finish call thaws them when the application
// stays open. The quit flag, the opened-during-quit flag and the quit number tie the two halves
// together: a window registered mid-quit forces a further pass. The callbacks hold sessions
// weakly, so the registry never keeps a window alive.
void OpenDrafts::registerWindow(const std::shared_ptr<ComposeSession>& session) {
  std::weak_ptr<ComposeSession> weak = session;
  Window window;
  window.save = [weak]() -> asio::awaitable<DraftSaveResult> {
    auto held = weak.lock();
    if (!held) co_return DraftSaveResult::clean;
    co_return co_await held->saveForQuit(1);
  };
  window.freeze = [weak](bool f) -> asio::awaitable<void> {
    if (auto held = weak.lock()) co_await held->freeze(f);
  };
  window.isDirty = [weak] {
    auto held = weak.lock();
    return held && held->isDirty();
  };
  windows[session->quitToken] = std::move(window);
  if (!quitting || !spawn) return;
  openedWhileQuitting = true;
  // The task may run after this quit has ended. Comparing the captured number stops it from
  // freezing the window then, even if another quit has begun since.
  const std::int64_t number = quitNumber;
  spawn([this, weak, number]() -> asio::awaitable<void> {
    if (!quitting || quitNumber != number) co_return;
    if (auto held = weak.lock()) co_await held->freeze(true);
  });
}

void OpenDrafts::noteDraftLocation(const std::shared_ptr<ComposeSession>& session) {
  if (!session->draftAccountId || !session->draftUID) return;
  Continuing entry;
  // Earlier UIDs carry over only within the same account. Stored as 5 and then 9 in account 1, the
  // window is found by both; a later store as 3 in account 2 leaves just 3.
  if (auto found = continuing.find(session->quitToken);
      found != continuing.end() && found->second.account == *session->draftAccountId)
    entry.uids = found->second.uids;
  entry.account = *session->draftAccountId;
  entry.uids.insert(*session->draftUID);
  entry.window = session;
  continuing[session->quitToken] = std::move(entry);
}

void OpenDrafts::remove(const std::string& quitToken) {
  windows.erase(quitToken);
  continuing.erase(quitToken);
}

std::shared_ptr<ComposeSession> OpenDrafts::hasWindow(std::int64_t uid, std::int64_t accountId) const {
  for (const auto& [token, entry] : continuing) {
    // A match whose session is already gone gives null, the same answer as no match.
    if (entry.account == accountId && entry.uids.count(uid)) return entry.window.lock();
  }
  return nullptr;
}

asio::awaitable<bool> OpenDrafts::saveAll() {
  quitting = true;
  openedWhileQuitting = false;
  {
    // Iterates over a copy, because windows may be added or removed while a freeze is awaited.
    const auto current = windows;
    for (const auto& [token, window] : current) co_await window.freeze(true);
  }
  for (int pass = 0; pass < passes; ++pass) {
    const auto current = windows;
    bool savedSomething = false;
    for (const auto& [token, window] : current) {
      const DraftSaveResult result = co_await window.save();
      if (result == DraftSaveResult::failed) co_return false;
      if (result == DraftSaveResult::saved) savedSomething = true;
    }
    // A window that appeared during this pass was not in the copy, so the pass proves nothing and
    // another one must include it.
    if (openedWhileQuitting) {
      openedWhileQuitting = false;
      continue;
    }
    // Success needs a pass that saved nothing and left nothing dirty. One dirty window therefore
    // takes two passes: the first saves it, the second confirms it.
    if (!savedSomething) {
      bool anyDirty = false;
      for (const auto& [token, window] : windows) anyDirty = anyDirty || window.isDirty();
      if (!anyDirty) co_return true;
    }
  }
  co_return false;
}

asio::awaitable<void> OpenDrafts::finishQuit() {
  // The flag and the number change before the first await, so a window opened during the thaw is
  // not frozen and pending freeze tasks see that they are stale.
  quitting = false;
  if (quitNumber == std::numeric_limits<std::int64_t>::max()) throw std::overflow_error("quit number");
  ++quitNumber;
  const auto current = windows;
  for (const auto& [token, window] : current) co_await window.freeze(false);
}

}  // namespace kestovar
