#pragma once
// What a server says about mailboxes: one LIST entry (Mailbox::Info) with its attributes and the
// folder finders, and the results of SELECT/EXAMINE, SELECT with QRESYNC, and STATUS.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mailproto/types/flag.hpp"
#include "mailproto/types/message_identifier.hpp"
#include "mailproto/types/message_identifier_set.hpp"

namespace tarnwick::Mailbox {

class Info {
 public:
  /// LIST attributes (RFC 3501, RFC 5258) and special-use attributes (RFC 6154) as bits.
  struct Attributes {
    std::uint16_t rawValue = 0;

    static constexpr std::uint16_t noSelect = 1;
    static constexpr std::uint16_t hasChildren = 2;
    static constexpr std::uint16_t hasNoChildren = 4;
    static constexpr std::uint16_t marked = 8;
    static constexpr std::uint16_t unmarked = 16;
    static constexpr std::uint16_t archive = 32;
    static constexpr std::uint16_t drafts = 64;
    static constexpr std::uint16_t flagged = 128;
    static constexpr std::uint16_t junk = 256;
    static constexpr std::uint16_t sent = 512;
    static constexpr std::uint16_t trash = 1024;
    static constexpr std::uint16_t inbox = 2048;
    static constexpr std::uint16_t all = 4096;
    static constexpr std::uint16_t important = 8192;
    /// The nine special-use members, archive through important.
    static constexpr std::uint16_t specialUseMask = 16352;

    constexpr Attributes() = default;
    constexpr explicit Attributes(std::uint16_t raw) : rawValue(raw) {}
    /// The bitwise OR of the members.
    constexpr Attributes(std::initializer_list<std::uint16_t> members) {
      for (auto m : members) rawValue = static_cast<std::uint16_t>(rawValue | m);
    }
    /// The recognised attributes of one LIST response, compared without regard to case;
    /// unknown attributes (\Subscribed, \Remote ...) are ignored.
    static Attributes fromListAttributes(const std::vector<std::string>& texts);

    constexpr bool contains(std::uint16_t member) const { return (rawValue & member) == member; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr void insert(std::uint16_t members) { rawValue = static_cast<std::uint16_t>(rawValue | members); }
    constexpr void remove(std::uint16_t members) { rawValue = static_cast<std::uint16_t>(rawValue & ~members); }
    constexpr Attributes unionWith(Attributes o) const {
      return Attributes(static_cast<std::uint16_t>(rawValue | o.rawValue));
    }
    constexpr Attributes intersection(Attributes o) const {
      return Attributes(static_cast<std::uint16_t>(rawValue & o.rawValue));
    }
    constexpr Attributes symmetricDifference(Attributes o) const {
      return Attributes(static_cast<std::uint16_t>(rawValue ^ o.rawValue));
    }
    constexpr Attributes subtracting(Attributes o) const {
      return Attributes(static_cast<std::uint16_t>(rawValue & ~o.rawValue));
    }
    constexpr bool isSubset(Attributes o) const { return (rawValue & ~o.rawValue) == 0; }
    constexpr bool isDisjoint(Attributes o) const { return (rawValue & o.rawValue) == 0; }

    /// "[hasNoChildren, \Sent]": the members in bit order; bits without a member are not shown.
    std::string description() const;

    friend constexpr bool operator==(Attributes a, Attributes b) { return a.rawValue == b.rawValue; }
  };

  Info(std::string name, Attributes attributes, std::optional<std::string> hierarchyDelimiter)
      : name_(std::move(name)), attributes_(attributes), hierarchyDelimiter_(std::move(hierarchyDelimiter)) {}

  const std::string& name() const { return name_; }
  Attributes attributes() const { return attributes_; }
  const std::optional<std::string>& hierarchyDelimiter() const { return hierarchyDelimiter_; }

  bool isSelectable() const { return !attributes_.contains(Attributes::noSelect); }
  bool hasChildren() const { return attributes_.contains(Attributes::hasChildren); }
  bool hasNoChildren() const { return attributes_.contains(Attributes::hasNoChildren); }
  bool isMarked() const { return attributes_.contains(Attributes::marked); }
  bool isUnmarked() const { return attributes_.contains(Attributes::unmarked); }

  /// "Info(INBOX, attributes: [...], delimiter: /)"; empty attributes and an absent delimiter
  /// are left out.
  std::string description() const;

 private:
  std::string name_;
  Attributes attributes_;
  std::optional<std::string> hierarchyDelimiter_;
};

// Folder finders over a LIST result: the first entry with the role's special-use attribute,
// else the first whose name is a well-known name for the role (whole name, last path piece, or
// the last two pieces joined by a space; "/" and "." both separate). Nothing when none fits.
std::optional<Info> inbox(const std::vector<Info>& list);
std::optional<Info> trash(const std::vector<Info>& list);
/// Falls back to all() when no archive folder is found.
std::optional<Info> archive(const std::vector<Info>& list);
std::optional<Info> sent(const std::vector<Info>& list);
std::optional<Info> drafts(const std::vector<Info>& list);
std::optional<Info> junk(const std::vector<Info>& list);
std::optional<Info> all(const std::vector<Info>& list);
std::optional<Info> flagged(const std::vector<Info>& list);
/// The entries with at least one special-use attribute, in list order.
std::vector<Info> specialFolders(const std::vector<Info>& list);

/// The largest modification sequence the protocol carries (RFC 7162: 63 bits).
inline constexpr std::uint64_t maxModSequence = 9223372036854775807ULL;

/// The result of SELECT or EXAMINE.
struct Selection {
  std::int64_t messageCount = 0;
  std::int64_t recentCount = 0;
  /// Sequence number of the first unseen message; 0 or less: the server did not say.
  std::int64_t firstUnseen = 0;
  UIDValidity uidValidity;
  UID uidNext;
  bool isReadOnly = false;
  std::vector<Flag> availableFlags;
  std::vector<Flag> permanentFlags;
  /// HIGHESTMODSEQ (at most maxModSequence); absent without CONDSTORE.
  std::optional<std::uint64_t> highestModSequence;

  /// The sequence numbers of the newest n messages, or nothing for an empty mailbox.
  /// Preconditions: n >= 1 and messageCount <= 4294967295 (std::out_of_range otherwise).
  std::optional<MessageIdentifierSet<SequenceNumber>> latest(std::int64_t n) const;

  /// "Selection(messages=42, firstUnseen=7, recent=2, readonly)".
  std::string description() const;
};

/// The result of SELECT with QRESYNC (RFC 7162 section 3.2.5).
class ResyncSelection {
 public:
  ResyncSelection(Selection selection, MessageIdentifierSet<UID> vanishedEarlier,
                  std::unordered_map<UID, std::vector<Flag>> changedFlags, MessageIdentifierSet<UID> vanished)
      : selection_(std::move(selection)),
        vanishedEarlier_(std::move(vanishedEarlier)),
        vanished_(std::move(vanished)),
        changedFlags_(std::move(changedFlags)) {}

  const Selection& selection() const { return selection_; }
  /// UIDs of VANISHED (EARLIER): expunged since the client's modification sequence.
  const MessageIdentifierSet<UID>& vanishedEarlier() const { return vanishedEarlier_; }
  /// UIDs of VANISHED without EARLIER, received during the selection.
  const MessageIdentifierSet<UID>& vanished() const { return vanished_; }
  /// Current flags of each message changed since the client's modification sequence.
  const std::unordered_map<UID, std::vector<Flag>>& changedFlags() const { return changedFlags_; }

 private:
  Selection selection_;
  MessageIdentifierSet<UID> vanishedEarlier_;
  MessageIdentifierSet<UID> vanished_;
  std::unordered_map<UID, std::vector<Flag>> changedFlags_;
};

/// The result of STATUS; every item absent unless the server returned it.
struct Status {
  std::optional<std::int64_t> messageCount;
  std::optional<std::int64_t> recentCount;
  std::optional<std::int64_t> unseenCount;
  std::optional<UID> uidNext;
  std::optional<UIDValidity> uidValidity;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> highestModSequence;
};

}  // namespace tarnwick::Mailbox
