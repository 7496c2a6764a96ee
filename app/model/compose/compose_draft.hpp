#pragma once
// The value that opens, identifies and restores a compose window. The compose window owns its
// meaning; the state object queues drafts to reopen, builds the drafts of stored messages and
// opened files, and reads the stored draft's place when a message is sent or saved.
//
// Its JSON form (`composeDraftJSON`, `composeDraftFromJSON`) is the one stored form of a draft:
// the local copy of an open compose window and a message waiting out its undo delay are kept on
// disk in it. Paths of attachments and inline files are written as "file://" URLs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

struct ComposeDraft {
  enum class Kind { newMessage, reply, replyAll, forward };

  std::string id;
  std::optional<std::int64_t> accountId;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::optional<Kind> kind;
  /// Files to attach (their local paths).
  std::vector<std::string> attachments;

  /// The quoted original of a reply or forward.
  struct Quote {
    /// The line above the quote: the attribution of a reply, the forwarded-message header block
    /// of a forward.
    std::string attribution;
    /// Every line prefixed with "> " for a reply; the original text unchanged for a forward.
    std::string plainText;
    /// The stored message quoted.
    std::optional<std::int64_t> messageId{};
    bool isForward = false;
    /// The quoted message has a non-empty HTML body.
    bool hasHTML = false;
    bool operator==(const Quote&) const = default;
  };
  /// An inline image of a draft, kept as a file in the compose attachments folder.
  struct InlineFile {
    std::string contentId;
    std::string mimeType;
    std::string path;
    bool operator==(const InlineFile&) const = default;
  };
  std::optional<Quote> quote;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  std::optional<std::int64_t> replyToMessageId;
  /// The stored message's HTML body when the draft reopens a stored draft.
  std::optional<std::string> restoredHTML;
  /// Where the stored copy of this draft lies on the server.
  std::optional<std::int64_t> draftUID;
  std::optional<std::int64_t> draftAccountId;
  /// The Message-ID the draft is saved under ("<local@domain>"), kept across its saves so that a
  /// save can replace what an interrupted earlier one stored.
  std::optional<std::string> draftMessageId;
  /// The stored message the draft's inline images come from.
  std::optional<std::int64_t> inlineSourceId;
  std::vector<InlineFile> inlineFiles;
  /// Content ids of images the stored draft already lacked.
  std::vector<std::string> missingImages;

  /// One-shot requests, cleared (set to none) once acted on so that saved copies do not repeat
  /// them: attach the attachments of the message the draft was made from; count as changed from
  /// the start; send as soon as the editor has loaded.
  std::optional<bool> attachesOriginals;
  std::optional<bool> startsUnsaved;
  std::optional<bool> sendsOnOpen;
  /// Whether the lists of inline files and missing images are there at all, where that is not
  /// told by their content: a draft made in code carries an empty list of inline files and no
  /// list of missing images; a decoded one what its JSON held ("inlineFiles" left out, or
  /// "missingImages": []). Each flag counts only while its list is empty.
  bool inlineFilesAbsent = false;
  bool missingImagesPresent = false;

  bool operator==(const ComposeDraft&) const = default;
};

/// "new", "reply", "replyAll", "forward".
std::string_view kindText(ComposeDraft::Kind kind);
/// Exactly one of the four texts (case-sensitive); none for any other.
std::optional<ComposeDraft::Kind> kindFromText(std::string_view text);

/// A decoding failure of the JSON form: a required key missing, a value of the wrong kind, an
/// unknown kind, an id that is not a UUID, a path that is not an absolute "file://" URL.
struct ComposeDraftDecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The keyed form, keys in declaration order: "id", "to", "cc", "bcc", "subject", "body",
/// "attachments" and "references" always; every optional key only when present (so a draft made in
/// code writes "inlineFiles": []).
std::string composeDraftJSON(const ComposeDraft& draft);
/// Reads the keyed form; unknown keys are ignored, a missing or null optional key gives an absent
/// field. Throws ComposeDraftDecodingError.
ComposeDraft composeDraftFromJSON(std::string_view json);

/// A hash over every field in declaration order (never stored).
std::size_t hashValue(const ComposeDraft& draft);

/// The "file://" URL of an absolute path, and back (none when the text is not such a URL).
std::string fileURL(std::string_view path);
std::optional<std::string> pathOfFileURL(std::string_view url);

}  // namespace kestovar
