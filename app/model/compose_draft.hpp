#pragma once
// The value that opens, identifies and restores a compose window. The compose window owns its
// meaning; the state object only queues drafts to reopen and hands them on unchanged, so only
// the identity and the fields those queues and the tests need are declared here for now.
// TODO(compose window): the remaining fields (quote, inline files, restored HTML, draft UID...)
// and the JSON form come with the compose work.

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

  bool operator==(const ComposeDraft&) const = default;
};

}  // namespace kestovar
