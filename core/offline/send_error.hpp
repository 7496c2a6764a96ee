#pragma once
// The failures particular to sending and drafts.

#include <stdexcept>
#include <string>

namespace quenvale {

class SendError : public std::runtime_error {
 public:
  enum class Kind { rejected, noRecipients, noDraftsMailbox, deliveryUncertain };

  /// "The server did not accept the message: <text>"
  static SendError rejected(const std::string& text);
  /// "Add at least one recipient."
  static SendError noRecipients();
  /// "This account has no Drafts mailbox yet. Try again after it has synced."
  static SendError noDraftsMailbox();
  /// The message went out but the server's confirmation did not come back, so it may have been
  /// delivered. Never repeated automatically: the user decides.
  static SendError deliveryUncertain(const std::string& detail);

  Kind kind() const { return kind_; }
  /// The server's text (rejected) or the failure behind it (deliveryUncertain).
  const std::string& detail() const { return detail_; }

 private:
  SendError(Kind kind, std::string detail, const std::string& description)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace quenvale
