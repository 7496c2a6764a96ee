#pragma once
// One unsolicited server event: delivered while idling, after NOOP, or when responses that
// arrived between commands are drained.
//
// The FETCH cases carry the protocol codec's message attributes; the codec layer names the
// concrete type with an alias such as
//   using IMAPServerEvent = tarnwick::BasicIMAPServerEvent<codec::MessageAttribute>;

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mailproto/types/flag.hpp"
#include "mailproto/types/message_identifier.hpp"
#include "mailproto/types/message_identifier_set.hpp"

namespace tarnwick {

template <class MessageAttribute>
struct BasicIMAPServerEvent {
  /// The selected mailbox now holds this many messages (EXISTS).
  struct Exists {
    std::int64_t count = 0;
  };
  /// The message with this sequence number was removed (EXPUNGE).
  struct Expunge {
    SequenceNumber sequenceNumber;
  };
  /// These UIDs were removed (VANISHED, RFC 7162).
  struct Vanished {
    MessageIdentifierSet<UID> uids;
  };
  /// The RECENT count.
  struct Recent {
    std::int64_t count = 0;
  };
  /// The mailbox's FLAGS list.
  struct Flags {
    std::vector<Flag> flags;
  };
  /// An unsolicited FETCH that names its message by sequence number.
  struct Fetch {
    SequenceNumber sequenceNumber;
    std::vector<MessageAttribute> attributes;
  };
  /// An unsolicited FETCH that names its message only by UID (RFC 9586).
  struct FetchUID {
    UID uid;
    std::vector<MessageAttribute> attributes;
  };
  /// The text of a response carrying the ALERT code.
  struct Alert {
    std::string text;
  };
  /// A CAPABILITY list, one text per capability as the server wrote it.
  struct Capability {
    std::vector<std::string> capabilities;
  };
  /// The server is closing the connection (BYE), with its text when it gave one.
  struct Bye {
    std::optional<std::string> text;
  };

  using Value = std::variant<Exists, Expunge, Vanished, Recent, Flags, Fetch, FetchUID, Alert, Capability, Bye>;
  Value value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

}  // namespace tarnwick
