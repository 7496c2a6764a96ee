#pragma once
// The tree of IMAP search conditions (RFC 3501 section 6.4.4, WITHIN of RFC 5032, MODSEQ of
// RFC 7162) and its rendering as one search key.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick {

/// The calendar the date keys are computed in: the Gregorian calendar in one time zone.
class SearchCalendar {
 public:
  /// An IANA time-zone identifier ("Europe/Berlin", "UTC", "GMT+02:00"); an unknown identifier
  /// behaves as UTC.
  explicit SearchCalendar(std::string timeZoneID) : timeZoneID_(std::move(timeZoneID)) {}
  static SearchCalendar utc() { return SearchCalendar("UTC"); }
  /// The system's current time zone.
  static SearchCalendar current();

  const std::string& timeZoneID() const { return timeZoneID_; }
  /// Offset of local time from UTC at the instant.
  std::chrono::seconds offsetAt(std::chrono::system_clock::time_point instant) const;

 private:
  std::string timeZoneID_;
};

/// A calendar day as the date keys send it (RFC 3501 date: "1-Mar-2026").
struct SearchDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  std::string text() const;
  friend bool operator==(const SearchDate&, const SearchDate&) = default;
};

/// The payload of MODSEQ: the value and optional metadata entries (RFC 7162 section 3.1.5).
struct SearchModSequence {
  enum class EntryType { priv, shared, all };
  struct Entry {
    std::string flag;
    EntryType type = EntryType::all;
  };
  std::uint64_t value = 1;
  std::vector<Entry> entries;
};

/// One piece of a rendered search key: protocol text written as it is, or a text that the
/// protocol layer writes as an IMAP string (quoted or literal, as its bytes require).
struct SearchKeyPart {
  enum class Kind { atoms, string };
  Kind kind = Kind::atoms;
  std::string text;
  friend bool operator==(const SearchKeyPart&, const SearchKeyPart&) = default;
};

/// True when the keyword can go on the wire as a flag keyword: not empty and every byte an
/// IMAP atom character (0x21-0x7E except " % ( ) * \ and {; "]" is allowed).
bool isValidFlagKeyword(std::string_view keyword);

class SearchCriteria {
 public:
  enum class Kind {
    all,
    answered,
    deleted,
    draft,
    flagged,
    new_,
    old,
    recent,
    seen,
    unanswered,
    undeleted,
    undraft,
    unflagged,
    unseen,
    bcc,
    body,
    cc,
    from,
    subject,
    text,
    to,
    header,
    keyword,
    unkeyword,
    larger,
    smaller,
    older,
    younger,
    before,
    on,
    since,
    sentBefore,
    sentOn,
    sentSince,
    uid,
    modSeq,
    not_,
    or_,
    and_,
  };

  static SearchCriteria all() { return SearchCriteria(Kind::all); }
  static SearchCriteria answered() { return SearchCriteria(Kind::answered); }
  static SearchCriteria deleted() { return SearchCriteria(Kind::deleted); }
  static SearchCriteria draft() { return SearchCriteria(Kind::draft); }
  static SearchCriteria flagged() { return SearchCriteria(Kind::flagged); }
  static SearchCriteria new_() { return SearchCriteria(Kind::new_); }
  static SearchCriteria old() { return SearchCriteria(Kind::old); }
  static SearchCriteria recent() { return SearchCriteria(Kind::recent); }
  static SearchCriteria seen() { return SearchCriteria(Kind::seen); }
  static SearchCriteria unanswered() { return SearchCriteria(Kind::unanswered); }
  static SearchCriteria undeleted() { return SearchCriteria(Kind::undeleted); }
  static SearchCriteria undraft() { return SearchCriteria(Kind::undraft); }
  static SearchCriteria unflagged() { return SearchCriteria(Kind::unflagged); }
  static SearchCriteria unseen() { return SearchCriteria(Kind::unseen); }

  static SearchCriteria bcc(std::string t) { return withText(Kind::bcc, std::move(t)); }
  static SearchCriteria body(std::string t) { return withText(Kind::body, std::move(t)); }
  static SearchCriteria cc(std::string t) { return withText(Kind::cc, std::move(t)); }
  static SearchCriteria from(std::string t) { return withText(Kind::from, std::move(t)); }
  static SearchCriteria subject(std::string t) { return withText(Kind::subject, std::move(t)); }
  static SearchCriteria text(std::string t) { return withText(Kind::text, std::move(t)); }
  static SearchCriteria to(std::string t) { return withText(Kind::to, std::move(t)); }
  static SearchCriteria header(std::string field, std::string value);
  static SearchCriteria keyword(std::string k) { return withText(Kind::keyword, std::move(k)); }
  static SearchCriteria unkeyword(std::string k) { return withText(Kind::unkeyword, std::move(k)); }

  static SearchCriteria larger(std::int64_t octets) { return withNumber(Kind::larger, octets); }
  static SearchCriteria smaller(std::int64_t octets) { return withNumber(Kind::smaller, octets); }
  static SearchCriteria older(std::int64_t seconds) { return withNumber(Kind::older, seconds); }
  static SearchCriteria younger(std::int64_t seconds) { return withNumber(Kind::younger, seconds); }
  static SearchCriteria uid(std::int64_t uid) { return withNumber(Kind::uid, uid); }

  using Instant = std::chrono::system_clock::time_point;
  static SearchCriteria before(Instant i) { return withInstant(Kind::before, i); }
  static SearchCriteria on(Instant i) { return withInstant(Kind::on, i); }
  static SearchCriteria since(Instant i) { return withInstant(Kind::since, i); }
  static SearchCriteria sentBefore(Instant i) { return withInstant(Kind::sentBefore, i); }
  static SearchCriteria sentOn(Instant i) { return withInstant(Kind::sentOn, i); }
  static SearchCriteria sentSince(Instant i) { return withInstant(Kind::sentSince, i); }

  static SearchCriteria modSeq(SearchModSequence m);
  static SearchCriteria not_(SearchCriteria c);
  static SearchCriteria or_(SearchCriteria a, SearchCriteria b);
  static SearchCriteria and_(std::vector<SearchCriteria> list);

  Kind kind() const { return kind_; }

  /// The search key as parts for the protocol layer. Throws IMAPError::invalidArgument for a
  /// criterion the wire cannot carry: a date outside the years 1900-2500 or a UID outside
  /// 0-4294967295. An invalid keyword is sent as CUSTOM (see isValidFlagKeyword).
  std::vector<SearchKeyPart> searchKey(const SearchCalendar& calendar) const;
  /// The key as command text, each string part written as a quoted string when it is 7-bit text
  /// without CR, LF or NUL, else as a literal ("{n}" CR LF and the bytes).
  std::string searchKeyText(const SearchCalendar& calendar) const;

  /// Throws IMAPError::invalidArgument for the first OLDER or YOUNGER with an interval of 0 or
  /// less, depth first.
  void validateWithin() const;
  /// True when the tree holds OLDER or YOUNGER at any depth.
  bool usesWithin() const;
  /// True when a text sent as a string (not a header field name, not a keyword) holds a byte of
  /// 0x80 or above.
  bool requiresUTF8() const;
  /// True when a KEYWORD or UNKEYWORD anywhere in the tree would be sent as CUSTOM.
  bool containsInvalidKeyword() const;

  /// "UTF-8" when any criterion requires it, else nothing.
  static std::optional<std::string> charset(const std::vector<SearchCriteria>& criteria);
  /// The calendar day of the instant in the calendar's local time.
  static SearchDate searchDate(Instant instant, const SearchCalendar& calendar);

 private:
  explicit SearchCriteria(Kind kind) : kind_(kind) {}
  static SearchCriteria withText(Kind kind, std::string t);
  static SearchCriteria withNumber(Kind kind, std::int64_t n);
  static SearchCriteria withInstant(Kind kind, Instant i);

  int weight() const;
  void render(const SearchCalendar& calendar, std::vector<SearchKeyPart>& out, bool nested) const;

  Kind kind_;
  std::string text_;
  std::string value_;  // header value
  std::int64_t number_ = 0;
  Instant instant_{};
  SearchModSequence modSeq_;
  // Sub-criteria are immutable and may be shared between copies.
  std::vector<std::shared_ptr<const SearchCriteria>> children_;
};

}  // namespace tarnwick
