#pragma once
// What IMAPServer knows of the mailbox selected on its primary connection: the name sent with
// SELECT, its UIDVALIDITY and its message count, kept as the server's EXISTS, EXPUNGE and VANISHED
// responses move it. It lets a caller that works on one mailbox batch after batch skip a SELECT
// that would change nothing (and that makes some servers re-read their index).
//
// Written on the server's actor (selection changes) and on the channel's event loop (responses);
// read from anywhere. The record belongs to one channel: a reopened channel has nothing selected.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mailproto/imap/response.hpp"
#include "mailproto/net/channel.hpp"
#include "mailproto/types/message_identifier.hpp"

namespace tarnwick {

/// The mailbox selected (read-write, by SELECT with or without QRESYNC) on the primary connection.
struct SelectedMailbox {
  std::string name;  ///< as sent on the wire (resolved against the namespaces)
  UIDValidity uidValidity;
  std::int64_t messageCount = 0;
  /// QRESYNC is enabled on the connection (the server then reports expunges as VANISHED).
  bool qresync = false;
  friend bool operator==(const SelectedMailbox&, const SelectedMailbox&) = default;
};

class SelectedMailboxRecord {
 public:
  /// After a successful SELECT on `channel`.
  void selected(SelectedMailbox mailbox, const std::shared_ptr<net::Channel>& channel);
  /// Before anything that may leave another mailbox (or none) selected.
  void clear();
  /// After ENABLE QRESYNC, or a QRESYNC SELECT, succeeded on `channel`: stays for its life.
  void qresyncEnabled(const std::shared_ptr<net::Channel>& channel);
  /// EXISTS sets the count, EXPUNGE lowers it by one, VANISHED (not EARLIER) by the UIDs it
  /// names; other responses change nothing.
  void responseReceived(const imap::Response& response);
  /// The record, while `channel` is the one it was made on.
  std::optional<SelectedMailbox> current(const std::shared_ptr<net::Channel>& channel) const;

  /// Kept apart from the record above and erring the other way: a mailbox counts as possibly
  /// selected from the moment any SELECT or EXAMINE of it is sent (QRESYNC or not, whatever its
  /// outcome) until CLOSE or UNSELECT succeeds, another one is sent, or the channel is replaced.
  void opening(std::string name, const std::shared_ptr<net::Channel>& channel);
  void closed();
  bool mayBeOpen(const std::string& name, const std::shared_ptr<net::Channel>& channel) const;

 private:
  static bool same(const std::weak_ptr<net::Channel>& kept, const std::shared_ptr<net::Channel>& channel);

  mutable std::mutex lock_;
  std::optional<SelectedMailbox> mailbox_;
  std::weak_ptr<net::Channel> channel_;
  std::optional<std::string> open_;
  std::weak_ptr<net::Channel> openChannel_;
  std::weak_ptr<net::Channel> qresyncChannel_;
};

}  // namespace tarnwick
