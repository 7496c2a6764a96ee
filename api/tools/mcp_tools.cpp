// The dispatch of the mail-reading tools.

#include "api/tools/mcp_tools.hpp"

#include "core/store/app_database.hpp"

#include <algorithm>
#include <limits>

#include "api/tools/argument_check.hpp"
#include "api/tools/tool_catalogue.hpp"
#include "mailproto/mime/base64.hpp"

namespace mailapi {

// Takes a tool call from its name and JSON arguments to the content items of its answer. call
// checks the arguments against the tool's schema, then sends attachments to attachmentContent and
// the rest to perform, which tries the calendar and contact tools before its own. Sending and
// deleting depend on confirmed and confirmationRequest, which redeem and issue values in one gate;
// copies of this object share it by pointer, so a value issued through one copy can be redeemed
// through another. storeRead is a second way in, for read_email alone.
MCPTools::MCPTools(MailService service, std::shared_ptr<ConfirmationGate> confirmations)
    : service_(std::move(service)),
      confirmations_(confirmations ? std::move(confirmations) : std::make_shared<ConfirmationGate>()) {}

nlohmann::json MCPTools::checkedArguments(const std::string& name, const nlohmann::json& arguments) {
  const auto* definition = catalogue::definition(name);
  // An unknown name passes unchecked; in call it then reaches the end of perform, which refuses it
  // by name.
  if (!definition) return arguments;
  auto checked = checkArguments(definition->description["inputSchema"], arguments);
  if (checked.problem) {
    // The colours are read by name in any letter case; the schema lists their lower-case names.
    const auto color = arguments.find("color");
    // Only a text colour of mark_emails gets a second chance; other problems are reported as the
    // schema check found them.
    if (name != "mark_emails" || color == arguments.end() || !color->is_string())
      throw ServiceError::invalid(*checked.problem);
    const auto named = tool_arguments::readFlagColor(color->get<std::string>());
    if (!named) throw ServiceError::invalid(*checked.problem);
    auto renamed = arguments;
    static constexpr const char* names[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};
    // The colour's raw value is the index, so the names must stay in the order of the enum's
    // values. "RED" becomes "red" and "Grey" becomes "gray".
    renamed["color"] = names[quenvale::rawValue(*named)];
    // The whole object is checked again because the first problem may have been in another
    // argument: "Red" together with a bad action is still refused.
    checked = checkArguments(definition->description["inputSchema"], renamed);
    if (checked.problem) throw ServiceError::invalid(*checked.problem);
  }
  return std::move(checked.arguments);
}

// A commit during the read must not leave old text looking current. If the count is 7 and a commit
// makes it 8 while read() runs, the text is kept under 7, so the next call sees 8 and reads again.
// Without a count the text is read each time and not kept.
std::string MCPTools::keptText(KeptAnswer& kept, const std::function<std::string()>& read) const {
  // Asked for at the start of most sessions and often between other calls; while nothing was
  // committed to the store, by this process or another (a second copy of the app, the SQLite
  // shell), it holds what the kept text was made from. The count is taken before the read.
  const auto count = service_.db()->dbWriter().commitCount();
  {
    // The lock is released before read(), so a slow read blocks nobody; two callers may then both
    // read, and the later one's text is kept.
    std::lock_guard lock(kept.mutex);
    if (count && kept.count == count) return kept.text;
  }
  std::string text = read();
  if (count) {
    std::lock_guard lock(kept.mutex);
    kept.count = count;
    kept.text = text;
  }
  return text;
}

// `name` and `arguments` are references, so whoever awaits this must keep them alive until it
// ends. `caller` is a copy because toolSet passes a temporary, which would be gone before the
// coroutine first runs.
asio::awaitable<nlohmann::json> MCPTools::call(const std::string& name, const nlohmann::json& arguments,
                                               std::string caller) const {
  const auto checked = checkedArguments(name, arguments);
  // An attachment's answer can hold several content items, while perform yields one text.
  if (name == "get_attachment") co_return co_await attachmentContent(checked);
  co_return textContent(co_await perform(name, checked, caller));
}

asio::awaitable<std::string> MCPTools::perform(const std::string& name, const nlohmann::json& arguments,
                                               std::string caller) const {
  using namespace tool_arguments;
  if (auto answer = performCalendarOrContact(name, arguments, caller)) co_return std::move(*answer);
  // The answer depends on no argument, so one kept text serves every caller.
  if (name == "list_accounts")
    co_return keptText(*keptAccounts_, [this] { return jsonText(nlohmann::json(service_.accounts())); });
  if (name == "search_emails") {
    MailService::SearchRequest request;
    request.limit = integer(arguments, "limit").value_or(25);
    request.query = text(arguments, "query");
    request.mailbox = text(arguments, "mailbox");
    request.accountId = integer(arguments, "account_id");
    request.mailboxId = integer(arguments, "mailbox_id");
    request.threaded = boolean(arguments, "conversations");
    if (auto category = text(arguments, "category")) request.category = quenvale::mailCategoryFromRawValue(*category);
    co_return jsonText(nlohmann::json(service_.search(request)));
  }
  if (name == "read_email") {
    const auto id = readId(arguments);
    co_return jsonText(co_await service_.message(id, integer(arguments, "max_chars").value_or(20000)));
  }
  if (name == "read_thread") {
    const auto id = readId(arguments);
    co_return jsonText(nlohmann::json(co_await service_.thread(id, integer(arguments, "max_chars").value_or(40000))));
  }
  if (name == "get_inbox_summary") co_return jsonText(nlohmann::json(service_.inboxSummary()));
  if (name == "list_signatures")
    co_return keptText(*keptSignatures_, [this] { return jsonText(nlohmann::json(service_.signatures())); });
  if (name == "set_classification") {
    std::optional<quenvale::MailCategory> category;
    std::optional<quenvale::MailPriority> priority;
    if (auto value = text(arguments, "category")) category = quenvale::mailCategoryFromRawValue(*value);
    if (auto value = text(arguments, "priority")) priority = quenvale::mailPriorityFromRawValue(*value);
    if (!category && !priority) throw ServiceError::invalid("Give a category and/or a priority.");
    const auto ids = readMessageIds(arguments);
    const auto count = service_.setClassification(ids, category, priority, text(arguments, "reason"),
                                                  boolean(arguments, "for_sender"));
    co_return "Updated " + std::to_string(count) + " message(s).";
  }
  if (name == "mark_emails") {
    std::optional<MailService::Mark> mark;
    if (auto value = text(arguments, "action")) mark = MailService::markFromRawValue(*value);
    const auto color = readFlagColor(text(arguments, "color")).value_or(quenvale::FlagColor::red);
    // An absent action fails here too, before the ids are read or anything is marked.
    if (!mark) throw ServiceError::invalid("`action` must be read, unread, flag or unflag.");
    const auto ids = readMessageIds(arguments);
    const auto count = co_await service_.mark(ids, *mark, color);
    co_return "Marked " + std::to_string(count) + " message(s) " + std::string(MailService::rawValue(*mark)) + ".";
  }
  if (name == "move_emails") {
    const auto to = text(arguments, "to");
    std::optional<quenvale::MailboxRole> role;
    // An absent `to` equals none of these names, so the role stays empty and the call is refused.
    // "trash" is refused as well; it has its own tool.
    if (to == "archive") role = quenvale::MailboxRole::archive;
    if (to == "junk") role = quenvale::MailboxRole::junk;
    if (to == "inbox") role = quenvale::MailboxRole::inbox;
    if (!role) throw ServiceError::invalid("`to` must be archive, junk or inbox.");
    const auto ids = readMessageIds(arguments);
    const auto count = co_await service_.move(ids, *role);
    co_return "Moved " + std::to_string(count) + " message(s) to " + std::string(quenvale::rawValue(*role)) + ".";
  }
  if (name == "trash_emails") {
    const auto ids = readMessageIds(arguments);
    const auto count = co_await service_.move(ids, quenvale::MailboxRole::trash);
    co_return "Moved " + std::to_string(count) + " message(s) to Trash.";
  }
  if (name == "find_duplicates") {
    const auto limit = integer(arguments, "limit").value_or(100);
    auto groups = service_.duplicates(boolean(arguments, "include_other_mailboxes"));
    // The size is cast so that both sides compare as signed numbers. With the default limit, 130
    // groups are cut to the first 100.
    if (static_cast<std::int64_t>(groups.size()) > limit) groups.resize(static_cast<std::size_t>(limit));
    co_return jsonText(nlohmann::json(groups));
  }
  if (name == "clean_duplicates") {
    std::optional<std::vector<std::string>> groups;
    // An absent list and an empty one differ: without a list the preview picks groups by kind,
    // with [] it picks none.
    if (const auto it = arguments.find("groups"); it != arguments.end() && it->is_array()) groups = readStrings(*it);
    const bool includeOther = boolean(arguments, "include_other_mailboxes");
    if (confirmed(name, caller, arguments)) {
      const auto moved = co_await service_.cleanDuplicates(groups, includeOther);
      co_return "Moved " + std::to_string(moved) + " duplicate copies to the Trash.";
    }
    // All groups are fetched whatever includeOther says, so that a group named by id is found even
    // when it spans other mailboxes; the flag matters only when no ids are given.
    auto chosen = selectDuplicateGroups(service_.duplicates(true), groups, includeOther);
    std::size_t copies = 0;
    for (const auto& group : chosen) copies += group.moves.size();
    // Copies and groups are counted before the cut, so the text gives the full figures: with 80
    // groups it says 80 and lists 50.
    const auto count = chosen.size();
    if (chosen.size() > 50) chosen.resize(50);
    co_return "Preview: " + std::to_string(copies) + " copies in " + std::to_string(count) +
        " groups would move to the Trash. Ask the user, then call again with confirm=true. " +
        confirmationRequest(name, caller, arguments) + "\n" + jsonText(nlohmann::json(chosen));
  }
  if (name == "create_draft") {
    MailService::Composition composition;
    // Missing recipients, subject or body become empty texts and are not refused here.
    composition.to = text(arguments, "to").value_or("");
    composition.cc = text(arguments, "cc");
    composition.subject = text(arguments, "subject").value_or("");
    composition.body = text(arguments, "body").value_or("");
    composition.accountId = integer(arguments, "account_id");
    composition.replyTo = integer(arguments, "reply_to_id");
    // A bad file throws here, before anything is saved.
    composition.extras = readExtras(arguments);
    const auto saved = co_await service_.createDraft(composition);
    std::string answer = "Draft saved in Drafts of " + saved.account + ".";
    // The id is mentioned only when the service returned one.
    if (saved.id) answer += " Its id is " + std::to_string(*saved.id) + " (read_email).";
    co_return answer + " The user can review and send it in Pelwyn.";
  }
  if (name == "send_email") {
    // The value is spent here, before the files are read and the message is sent. If either step
    // fails, the user has to agree to a new preview.
    const bool confirm = confirmed(name, caller, arguments);
    MailService::Composition composition;
    composition.to = text(arguments, "to").value_or("");
    composition.cc = text(arguments, "cc");
    composition.subject = text(arguments, "subject").value_or("");
    composition.body = text(arguments, "body").value_or("");
    composition.accountId = integer(arguments, "account_id");
    composition.replyTo = integer(arguments, "reply_to_id");
    composition.extras = readExtras(arguments);
    // Preview and sending take the same path with the same composition, and `confirm` alone tells
    // them apart.
    const auto preview = co_await service_.sendEmail(composition, confirm);
    if (confirm) {
      std::string to;
      for (const auto& entry : preview.to) to += (to.empty() ? "" : ", ") + entry;
      co_return "Sent from " + preview.from + " to " + to + ". A copy is in Sent.";
    }
    // The confirmation value is issued only after sendEmail has returned a preview, so a
    // composition it refuses gets none.
    co_return "Preview: nothing was sent. Show this to the user, then call again with the same arguments and "
              "confirm=true once they agree. " +
        confirmationRequest(name, caller, arguments) + "\n" + jsonText(nlohmann::json(preview));
  }
  throw ServiceError::invalid("Unknown tool " + name + ".");
}

// The metadata always comes first as a text item, followed by the attachment's text and its image
// where there are any.
asio::awaitable<nlohmann::json> MCPTools::attachmentContent(const nlohmann::json& arguments) const {
  using namespace tool_arguments;
  const auto id = readId(arguments);
  const auto content =
      co_await service_.attachment(id, integer(arguments, "max_chars").value_or(50000), boolean(arguments, "save"));
  // An attachment without an id is reported with id 0, so the key is present in each answer.
  nlohmann::json metadata{{"id", content.info.id.value_or(0)},
                          {"filename", content.info.filename},
                          {"mimeType", content.info.mimeType},
                          {"size", content.info.size}};
  if (content.savedTo) metadata["savedTo"] = *content.savedTo;
  if (content.note) metadata["note"] = *content.note;
  // The flag appears only along with a text; its absence means there is no text, not that the text
  // is complete.
  if (content.text) metadata["textTruncated"] = content.textTruncated;
  // Clients of this tool read its metadata with every "/" escaped; JSON allows it anywhere in a
  // string, and slashes occur nowhere else in the text.
  std::string metadataText;
  for (char c : jsonText(metadata)) {
    // "image/png" goes out as "image\/png", which a JSON parser reads back as the same string.
    if (c == '/') metadataText += '\\';
    metadataText += c;
  }
  auto items = textContent(metadataText);
  if (content.text) items.push_back({{"type", "text"}, {"text", *content.text}});
  // JSON strings can't carry raw bytes, so the image travels as Base64 with its type beside it.
  if (content.image)
    items.push_back({{"type", "image"},
                     {"data", tarnwick::base64Encode(content.image->data)},
                     {"mimeType", content.image->mimeType}});
  co_return items;
}

std::vector<MailService::DuplicateInfo> MCPTools::selectDuplicateGroups(
    const std::vector<MailService::DuplicateInfo>& groups, const std::optional<std::vector<std::string>>& ids,
    bool includeOtherMailboxes) {
  std::vector<MailService::DuplicateInfo> chosen;
  for (const auto& group : groups) {
    // Given ids decide alone, whatever a group's kind or the flag; an id that matches no group is
    // ignored. Without ids, a group within one mailbox is always kept and others only with the
    // flag. The order of the groups is preserved.
    const bool keep = ids ? std::find(ids->begin(), ids->end(), group.group) != ids->end()
                          : includeOtherMailboxes || group.kind == "sameMailbox";
    if (keep) chosen.push_back(group);
  }
  return chosen;
}

// Call this once per request: a successful redeem spends the value, so asking again would give
// false. Without confirm=true the gate isn't touched and a value sent along stays valid.
bool MCPTools::confirmed(const std::string& tool, const std::string& caller, const nlohmann::json& arguments) const {
  using namespace tool_arguments;
  if (!boolean(arguments, ConfirmationGate::confirmKey)) return false;
  const auto value = text(arguments, ConfirmationGate::valueKey);
  return value && confirmations_->redeem(tool, caller, arguments, *value);
}

std::string MCPTools::confirmationRequest(const std::string& tool, const std::string& caller,
                                          const nlohmann::json& arguments) const {
  using namespace tool_arguments;
  std::string why;
  if (boolean(arguments, ConfirmationGate::confirmKey)) {
    // The three causes share one sentence because redeem answers only true or false.
    why = text(arguments, ConfirmationGate::valueKey)
              ? "That confirmation value was used before, has expired or belongs to other arguments, so nothing was "
                "done. "
              : "confirm=true acts only with the confirmation value of a preview, so nothing was done. ";
  }
  // Each call issues another value. The 5 minutes are fixed text that matches the gate's default
  // lifetime, so change both together.
  return why + "Pass confirmation=\"" + confirmations_->issue(tool, caller, arguments) +
         "\" with it (valid for 5 minutes, once, for exactly these arguments).";
}

std::string MCPTools::callerName(const std::optional<quenvale::APIClient>& client) {
  // Client id 7 gives "client 7". Calls without a client or without an id share the empty name,
  // and so count as one caller to the gate.
  return client && client->id ? "client " + std::to_string(*client->id) : std::string();
}

std::optional<nlohmann::json> MCPTools::storeRead(const std::string& name, const nlohmann::json& arguments) const {
  if (name != "read_email") return std::nullopt;
  // The same check as in call, so bad arguments fail alike on both ways in.
  const auto checked = checkedArguments(name, arguments);
  // The default of 20000 has to equal the one in perform, or the same request would be cut at a
  // different length depending on the way it took.
  auto detail = service_.storedMessage(tool_arguments::readId(checked),
                                       tool_arguments::integer(checked, "max_chars").value_or(20000));
  // An empty result means that the store had no answer to give, not that the call failed.
  if (!detail) return std::nullopt;
  return textContent(jsonText(*detail));
}

ToolSet MCPTools::toolSet() const {
  ToolSet tools;
  tools.definitions = catalogue::definitions();
  // Each function holds its own copy of this object, so the set may outlive the original. The
  // coroutine refers to the copy inside the function, which must therefore exist until the call
  // has finished.
  tools.call = [self = *this](const std::string& name, const nlohmann::json& arguments,
                              const std::optional<quenvale::APIClient>& client) {
    return self.call(name, arguments, callerName(client));
  };
  tools.storeRead = [self = *this](const std::string& name, const nlohmann::json& arguments,
                                   const std::optional<quenvale::APIClient>&) {
    return self.storeRead(name, arguments);
  };
  return tools;
}

}  // namespace mailapi
