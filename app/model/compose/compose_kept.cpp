// What is kept of compose windows and of sends on this computer until it is safe elsewhere: the
// local copy of each open window, each message waiting out its undo delay, both in a private
// folder, and what is done with them at the next start. Also the draft save with a time limit
// and the servers' size limits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/model/app_model.hpp"
#include "app/model/compose/compose_ops.hpp"
#include "app/model/compose/compose_replies.hpp"
#include "core/accounts/url_text.hpp"
#include "core/support/crypto.hpp"
#include "core/support/data_folder.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view windowPrefix = "window-";
constexpr std::string_view sendPrefix = "send-";

/// Only names this code made are used as file names.
bool isSafeKey(const std::string& key) {
  return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

/// Written whole or not at all, and kept through a power cut: a private temporary file, flushed
/// to disk, renamed, then the folder flushed (the rename lives in the folder).
void writeAtomically(const fs::path& file, const std::string& text) {
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw fs::filesystem_error("open", temporary, std::error_code(errno, std::generic_category()));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw fs::filesystem_error("write", temporary, std::error_code(error, std::generic_category()));
    }
    written += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(temporary.c_str(), file.c_str()) != 0)
    throw fs::filesystem_error("rename", temporary, file, std::error_code(errno, std::generic_category()));
  const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json addressesJSON(const std::vector<quenvale::EmailAddress>& list) {
  json out = json::array();
  for (const auto& a : list) out.push_back({{"name", a.name ? json(*a.name) : json(nullptr)}, {"address", a.address}});
  return out;
}

std::vector<quenvale::EmailAddress> addressesFrom(const json& list) {
  std::vector<quenvale::EmailAddress> out;
  for (const auto& a : list) {
    std::optional<std::string> name;
    if (a.at("name").is_string()) name = a.at("name").get<std::string>();
    out.emplace_back(name, a.at("address").get<std::string>());
  }
  return out;
}

json messageJSON(const quenvale::OutgoingMessage& m) {
  json parts = json::array();
  for (const auto& p : m.inlineParts)
    parts.push_back(
        {{"contentId", p.contentId}, {"mimeType", p.mimeType}, {"data", quenvale::urltext::base64(p.data)}});
  json files = json::array();
  for (const auto& f : m.attachments) files.push_back(f.string());
  return {{"accountId", m.accountId},
          {"to", addressesJSON(m.to)},
          {"cc", addressesJSON(m.cc)},
          {"bcc", addressesJSON(m.bcc)},
          {"subject", m.subject},
          {"textBody", m.textBody},
          {"htmlBody", m.htmlBody ? json(*m.htmlBody) : json(nullptr)},
          {"inlineParts", parts},
          {"attachments", files},
          {"inReplyTo", m.inReplyTo ? json(*m.inReplyTo) : json(nullptr)},
          {"references", m.references},
          {"replyToMessageId", m.replyToMessageId ? json(*m.replyToMessageId) : json(nullptr)}};
}

quenvale::OutgoingMessage messageFrom(const json& j) {
  std::vector<fs::path> files;
  for (const auto& f : j.at("attachments")) files.emplace_back(f.get<std::string>());
  std::optional<std::string> inReplyTo;
  if (j.at("inReplyTo").is_string()) inReplyTo = j.at("inReplyTo").get<std::string>();
  std::optional<std::int64_t> replyTo;
  if (j.at("replyToMessageId").is_number_integer()) replyTo = j.at("replyToMessageId").get<std::int64_t>();
  quenvale::OutgoingMessage m(j.at("accountId").get<std::int64_t>(), addressesFrom(j.at("to")),
                              addressesFrom(j.at("cc")), addressesFrom(j.at("bcc")), j.at("subject").get<std::string>(),
                              j.at("textBody").get<std::string>(), std::move(files), inReplyTo,
                              j.at("references").get<std::vector<std::string>>(), replyTo);
  if (j.at("htmlBody").is_string()) m.htmlBody = j.at("htmlBody").get<std::string>();
  for (const auto& p : j.at("inlineParts")) {
    auto data = quenvale::urltext::base64Decoded(p.at("data").get<std::string>());
    if (!data) throw std::runtime_error("A kept inline image cannot be read.");
    m.inlineParts.push_back(
        {p.at("contentId").get<std::string>(), p.at("mimeType").get<std::string>(), std::move(*data)});
  }
  return m;
}

}  // namespace

std::optional<std::int64_t> ComposeOps::serverSizeLimit(std::int64_t accountId) {
  // What the account's last session with its server announced replaces what was known before.
  if (auto model = model_.lock(); model && model->mailServer) {
    const auto& accounts = model->accounts.peek();
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [accountId](const quenvale::Account& a) { return a.id == accountId; });
    if (account != accounts.end())
      if (auto learned = model->mailServer->messageSizeLimit(*account)) serverSizeLimits[accountId] = *learned;
  }
  if (auto found = serverSizeLimits.find(accountId); found != serverSizeLimits.end() && found->second > 0)
    return found->second;
  return std::nullopt;
}

asio::awaitable<ComposeOps::DraftLocation> ComposeOps::saveDraftWithin(quenvale::OutgoingMessage message,
                                                                       DraftLocation previous,
                                                                       std::chrono::steady_clock::duration limit) {
  auto model = model_.lock();
  if (!model) throw std::runtime_error(quenvale::localized("The application is closing."));
  struct Outcome {
    std::optional<DraftLocation> saved;
    std::string failure;
  };
  auto task = std::make_shared<MainTask<Outcome>>(*model->environment().main);
  std::weak_ptr<AppModel> weak = model;
  model->spawn([weak, task, message, previous]() -> asio::awaitable<void> {
    auto held = weak.lock();
    if (!held) {
      task->finish({std::nullopt, quenvale::localized("The application is closing.")});
      co_return;
    }
    try {
      const auto saved = co_await held->saveDraft(message, AppModel::DraftLocation{previous.uid, previous.accountId});
      task->finish({DraftLocation{saved.uid, saved.accountId}, {}});
    } catch (const std::exception& error) {
      task->finish({std::nullopt, error.what()});
    }
  });
  const auto timer = model->clock().schedule(limit, [task] {
    task->finish({std::nullopt, quenvale::localized("The mail server did not answer in time.")});
  });
  Clock* clock = &model->clock();
  model.reset();
  const Outcome outcome = co_await task->result();
  if (weak.lock()) clock->cancel(timer);
  if (!outcome.saved) throw std::runtime_error(outcome.failure);
  co_return *outcome.saved;
}

fs::path ComposeOps::keptFolderMade() {
  if (keptFolder.empty()) keptFolder = quenvale::applicationSupportFolder("Kestovar") / "Unsent Messages";
  fs::create_directories(keptFolder);
  fs::permissions(keptFolder, fs::perms::owner_all, fs::perm_options::replace);
  return keptFolder;
}

void ComposeOps::writeLocalCopy(const std::string& draftId, const ComposeDraft& draft) {
  if (!isSafeKey(draftId)) return;
  try {
    writeAtomically(keptFolderMade() / (std::string(windowPrefix) + draftId + ".json"), composeDraftJSON(draft));
  } catch (const std::exception&) {
    // The window still holds the text; the next change tries again.
  }
}

void ComposeOps::removeLocalCopy(const std::string& draftId) {
  if (!isSafeKey(draftId)) return;
  std::error_code error;
  fs::remove(keptFolderMade() / (std::string(windowPrefix) + draftId + ".json"), error);
}

std::vector<ComposeDraft> ComposeOps::keptLocalCopies() {
  std::vector<std::pair<fs::file_time_type, ComposeDraft>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(keptFolderMade(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(windowPrefix, 0) != 0 || entry.path().extension() != ".json") continue;
    const auto text = readText(entry.path());
    if (!text) continue;
    try {
      ComposeDraft draft = composeDraftFromJSON(*text);
      draft.startsUnsaved = true;
      found.emplace_back(fs::last_write_time(entry.path(), error), std::move(draft));
    } catch (const std::exception&) {
      // A copy that cannot be read is left where it is.
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ComposeDraft> drafts;
  for (auto& [time, draft] : found) drafts.push_back(std::move(draft));
  return drafts;
}

std::set<std::string> ComposeOps::keptComposeFolders(const fs::path& kept, const fs::path& root) {
  std::set<std::string> names;
  const fs::path base = root.lexically_normal();
  auto note = [&](const std::string& file) {
    const fs::path relative = fs::path(file).lexically_normal().lexically_relative(base);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return;
    if (std::distance(relative.begin(), relative.end()) >= 2) names.insert(relative.begin()->string());
  };
  auto noteDraft = [&](const ComposeDraft& draft) {
    for (const auto& file : draft.attachments) note(file);
    for (const auto& file : draft.inlineFiles) note(file.path);
  };
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kept, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const auto text = readText(entry.path());
    if (!text) continue;
    // A part that cannot be read names nothing; the rest of its record still counts.
    try {
      if (name.rfind(windowPrefix, 0) == 0) {
        noteDraft(composeDraftFromJSON(*text));
      } else if (name.rfind(sendPrefix, 0) == 0) {
        const json record = json::parse(*text);
        if (record.contains("message"))
          for (const auto& file : record.at("message").at("attachments")) note(file.get<std::string>());
        try {
          if (record.contains("draft")) noteDraft(composeDraftFromJSON(record.at("draft").dump()));
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
    }
  }
  return names;
}

void ComposeOps::keepSend(const std::string& key, const PendingSend& pending, const std::string& state) {
  if (!isSafeKey(key)) return;
  const json kept = {{"state", state},
                     {"draft", json::parse(composeDraftJSON(pending.draft))},
                     {"message", messageJSON(pending.outgoing)}};
  try {
    writeAtomically(keptFolderMade() / (std::string(sendPrefix) + key + ".json"),
                    kept.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const std::exception&) {
    // Kept in memory as before; only a crash in the delay could lose it.
  }
}

MailServerService::SendProgress ComposeOps::recordProgress(const std::string& key, const PendingSend& pending) {
  if (!isSafeKey(key)) return {};
  fs::path record;
  try {
    record = keptFolderMade() / (std::string(sendPrefix) + key + ".json");
  } catch (const std::exception&) {
    return {};
  }
  // Everything but the step and the bytes submitted is made now, on the main thread.
  auto kept = std::make_shared<const json>(
      json{{"draft", json::parse(composeDraftJSON(pending.draft))}, {"message", messageJSON(pending.outgoing)}});
  MailServerService::SendProgress progress;
  progress.contentStarting = [record, kept] {
    json step = *kept;
    step["state"] = "uploading";
    try {
      writeAtomically(record, step.dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (const std::exception&) {
      // The record says "connecting": after a crash now the message would go again, which is
      // sound while its end has not gone (the server discards content without it).
    }
  };
  // Once the end of the content is out the server may hold the message: the record says so first,
  // or the end does not go (a throw here fails the send before it).
  progress.contentEnding = [record, kept] {
    json step = *kept;
    step["state"] = "submitting";
    writeAtomically(record, step.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  progress.delivered = [record, kept](const std::string& messageId, const std::string& bytes) {
    json step = *kept;
    step["state"] = "delivered";
    step["messageId"] = messageId;
    step["submitted"] = quenvale::urltext::base64(bytes);
    writeAtomically(record, step.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  return progress;
}

void ComposeOps::finishDelivered(fs::path record, std::int64_t accountId, std::string messageId, std::string bytes,
                                 ComposeDraft draft) {
  auto model = model_.lock();
  if (!model) return;
  filing_.insert(record.string());
  std::weak_ptr<ComposeOps> weak = weak_from_this();
  model->spawn([weak, record, accountId, messageId, bytes, draft]() -> asio::awaitable<void> {
    auto self = weak.lock();
    auto held = self ? self->model_.lock() : nullptr;
    auto server = held ? held->mailServer : nullptr;
    held.reset();
    self.reset();
    bool filed = false;
    if (server) {
      try {
        co_await server->fileSentCopy(accountId, messageId, bytes);
        filed = true;
      } catch (const std::exception&) {
        // The record stays: the next start looks for the copy again and files it then.
      }
    }
    if (auto ops = weak.lock()) ops->filing_.erase(record.string());
    if (!filed) co_return;
    std::error_code error;
    fs::remove(record, error);
    const std::optional<std::int64_t> storedIn = draft.draftUID ? draft.draftAccountId : draft.accountId;
    if (storedIn && (draft.draftUID || draft.draftMessageId)) {
      try {
        co_await server->deleteSentDraft(draft.draftUID, *storedIn, draft.draftMessageId);
      } catch (const std::exception&) {
        // The old copy stays in Drafts; the message went out.
      }
      if (auto model = weak.lock() ? weak.lock()->model_.lock() : nullptr) model->refreshDrafts(*storedIn);
    }
  });
}

void ComposeOps::forgetSend(const std::string& key) {
  if (!isSafeKey(key)) return;
  std::error_code error;
  fs::remove(keptFolderMade() / (std::string(sendPrefix) + key + ".json"), error);
}

ComposeOps::Resumed ComposeOps::resumeAtStart() {
  Resumed resumed;
  auto model = model_.lock();
  if (!model) return resumed;
  std::error_code error;
  std::vector<fs::path> sends;
  for (const auto& entry : fs::directory_iterator(keptFolderMade(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(sendPrefix, 0) != 0 || entry.path().extension() != ".json") continue;
    // The sends of this process are its own to finish.
    const std::string key = entry.path().stem().string().substr(sendPrefix.size());
    if (!pendingSends.count(key) && !filing_.count(entry.path().string())) sends.push_back(entry.path());
  }
  std::sort(sends.begin(), sends.end());
  for (const auto& file : sends) {
    const auto text = readText(file);
    if (!text) continue;
    std::optional<quenvale::OutgoingMessage> message;
    std::optional<ComposeDraft> draft;
    bool submitting = false;
    bool uploading = false;
    bool connecting = false;
    std::optional<std::pair<std::string, std::string>> delivered;  // its Message-ID and bytes
    try {
      const json kept = json::parse(*text);
      submitting = kept.at("state") == "submitting";
      uploading = kept.at("state") == "uploading";
      connecting = kept.at("state") == "connecting";
      if (kept.at("state") == "delivered") {
        auto bytes = quenvale::urltext::base64Decoded(kept.at("submitted").get<std::string>());
        if (!bytes) continue;
        delivered.emplace(kept.at("messageId").get<std::string>(), std::move(*bytes));
      }
      message = messageFrom(kept.at("message"));
      try {
        draft = composeDraftFromJSON(kept.at("draft").dump());
      } catch (const std::exception&) {
        // The message is what was sent; a draft that cannot be read is made again from it.
      }
    } catch (const std::exception&) {
      // Left where it is: a later version may read it; nothing is sent that cannot be read.
      continue;
    }
    if (!draft) {
      draft = ComposeDraft{};
      draft->id = quenvale::randomUUIDString();
      draft->accountId = message->accountId;
      draft->to = addressListText(message->to);
      draft->cc = addressListText(message->cc);
      draft->bcc = addressListText(message->bcc);
      draft->subject = message->subject;
      draft->body = message->textBody;
      draft->restoredHTML = message->htmlBody;
    }
    if (delivered) {
      // The server took it: it went out. Only its Sent copy may be missing; the record goes once
      // that is filed.
      finishDelivered(file, message->accountId, std::move(delivered->first), std::move(delivered->second),
                      std::move(*draft));
      model->updateNotice(Notice::make(
          Notice::Kind::success, quenvale::localized("Message sent"),
          quenvale::localized("“") + message->subject + quenvale::localized("” was sent before Pelwyn ended."), false));
      ++resumed.delivered;
      continue;
    }
    if (connecting) {
      // Its submission had begun, but its content had not gone out: the server cannot have it.
      // It goes now, as the user last saw it going.
      send(std::move(*message), 0, std::move(*draft));
      ++resumed.resent;
    } else if (submitting || uploading) {
      // Not sent again on its own; the user sees it and decides, told what is known. All of its
      // content had gone out without an answer: the server may have taken it, and its Sent copy
      // is filed only once the server confirms. Part of it had gone, but not its end: the server
      // does not keep such a message.
      draft->startsUnsaved = true;
      model->reopenDraft(*draft);
      const std::string subject = quenvale::localized("“") + message->subject + quenvale::localized("”");
      Notice notice =
          submitting
              ? Notice::make(Notice::Kind::failure, quenvale::localized("A message may have been sent"),
                             quenvale::localized("Pelwyn ended before the server confirmed ") + subject +
                                 quenvale::localized(". It may have been delivered, but Sent has no copy of it."),
                             false)
              : Notice::make(Notice::Kind::failure, quenvale::localized("A message was not sent"),
                             quenvale::localized("Pelwyn ended before all of ") + subject +
                                 quenvale::localized(" reached the server, so it was not delivered. It's open for "
                                                     "you to send."),
                             false);
      model->updateNotice(std::move(notice));
      ++resumed.reopened;
    } else {
      // It was waiting out its undo delay: it waits again, behind its countdown with Undo and
      // Send, as the user last saw it.
      send(std::move(*message), std::max<std::int64_t>(AppModel::undoSendDelay(model->settings()), 0),
           std::move(*draft));
      ++resumed.waiting;
    }
    fs::remove(file, error);
  }
  // The local copies are offered once, at the start: later in the run the folder also holds the
  // copies of the windows open now.
  if (offeredKeptCopies_) return resumed;
  offeredKeptCopies_ = true;
  const auto copies = keptLocalCopies();
  resumed.offered = static_cast<int>(copies.size());
  if (!copies.empty()) {
    Notice notice = Notice::make(
        Notice::Kind::info,
        quenvale::localizedCount("%lld message you were writing was kept", "%lld messages you were writing were kept",
                                 static_cast<long long>(copies.size())),
        quenvale::localized("Pelwyn ended before they were saved."), false);
    std::weak_ptr<ComposeOps> weak = weak_from_this();
    notice.actionTitle = quenvale::localized("Open");
    notice.action = [weak, copies] {
      auto ops = weak.lock();
      auto held = ops ? ops->model_.lock() : nullptr;
      if (!held) return;
      for (const auto& draft : copies) held->reopenDraft(draft);
    };
    model->updateNotice(std::move(notice));
  }
  return resumed;
}

}  // namespace kestovar
