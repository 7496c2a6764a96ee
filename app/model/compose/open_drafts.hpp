#pragma once
// The registry of open compose windows: the quit asks each to save its draft, in passes that
// repeat while windows keep changing or appearing, and lets the application end only when all
// are clean or saved; the message list asks it whether a stored draft is already open in a
// window. Main thread only.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/model/compose/compose_session.hpp"

namespace kestovar {

class OpenDrafts {
 public:
  /// One open window's part in the quit.
  struct Window {
    std::function<asio::awaitable<DraftSaveResult>()> save;
    std::function<asio::awaitable<void>(bool)> freeze;
    std::function<bool()> isDirty;
  };
  struct Continuing {
    std::int64_t account = 0;
    std::set<std::int64_t> uids;
    std::weak_ptr<ComposeSession> window;
  };

  /// By window (its quit token).
  std::map<std::string, Window> windows;
  std::map<std::string, Continuing> continuing;
  bool quitting = false;
  bool openedWhileQuitting = false;
  std::int64_t quitNumber = 0;
  /// Starts a main-thread task (the operations object sets it).
  std::function<void(std::function<asio::awaitable<void>()>)> spawn;

  /// The window appeared: it takes part in quits from now on (frozen at once during one).
  void registerWindow(const std::shared_ptr<ComposeSession>& session);
  /// The window stored its draft (or was given one): it is found by every UID it stored in
  /// that account.
  void noteDraftLocation(const std::shared_ptr<ComposeSession>& session);
  void remove(const std::string& quitToken);
  /// The open window editing the stored draft, or none.
  std::shared_ptr<ComposeSession> hasWindow(std::int64_t uid, std::int64_t accountId) const;
  /// The quit: true when every window is clean or saved. Leaves every window frozen; when the
  /// application does not end after all, `finishQuit` must follow.
  asio::awaitable<bool> saveAll();
  asio::awaitable<void> finishQuit();
  static constexpr int passes = 5;
};

}  // namespace kestovar
