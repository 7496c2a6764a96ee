#pragma once
// The value that opens, identifies and restores a compose window. The compose window owns its
// meaning; the state object queues drafts to reopen, builds the drafts of stored messages and
// opened files, and reads the stored draft's place when a message is sent or saved.
// TODO(compose window): the JSON form comes with the compose work.

#include <cstdint>
#include <optional>
#include <string>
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
    std::string attribution;
    std::string plainText;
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
  /// The stored message the draft's inline images come from.
  std::optional<std::int64_t> inlineSourceId;
  std::vector<InlineFile> inlineFiles;
  /// Content ids of images the stored draft already lacked.
  std::vector<std::string> missingImages;

  bool operator==(const ComposeDraft&) const = default;
};

}  // namespace kestovar
