// The screenshot scenes: in screenshot mode the state object is put into one chosen screen,
// once, by a main-thread task. Only observable fields change; the windows show them.
#include "app/model/app_model.hpp"
#include "app/model/start/factory.hpp"
#include "app/model/main_task.hpp"
#include "core/support/crypto.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

// Prefers the first row whose thread has several messages and falls back to the first row: thread
// counts 1, 3, 2 give the second row, counts 1, 1 the first. Nothing only for an empty list.
std::optional<std::int64_t> firstConversation(const std::vector<quenvale::MessageSummary>& rows) {
  for (const auto& row : rows) {
    if (row.threadCount > 1) return row.id;
  }
  return rows.empty() ? std::nullopt : std::optional<std::int64_t>(rows.front().id);
}

// Returns the first row that passes the test, or the first row of all when none does. A result
// therefore does not prove that the test matched.
std::optional<std::int64_t> firstWhere(const std::vector<quenvale::MessageSummary>& rows,
                                       const std::function<bool(const quenvale::MessageSummary&)>& test) {
  for (const auto& row : rows) {
    if (test(row)) return row.id;
  }
  return rows.empty() ? std::nullopt : std::optional<std::int64_t>(rows.front().id);
}

// The prefix is compared exactly, including case and the colon. Without such a subject this yields
// the first row, through firstWhere's fallback.
std::optional<std::int64_t> invitation(const std::vector<quenvale::MessageSummary>& rows) {
  return firstWhere(rows, [](const quenvale::MessageSummary& row) { return row.subject.starts_with("Invitation:"); });
}

std::optional<std::int64_t> firstMessage(const std::vector<quenvale::MessageSummary>& rows) {
  return rows.empty() ? std::nullopt : std::optional<std::int64_t>(rows.front().id);
}

}  // namespace

// Brings the store up to date, then runs the one branch that matches the scene name. The branches
// that open a message share an order that matters: set scope and category, pause, read the list
// again, and only then select a row. The shared pointer keeps the model alive across every
// suspension, and with it the launch facts held by reference.
asio::awaitable<void> AppModel::applyScreenshotScene() {
  auto self = shared_from_this();
  const auto& facts = launch.screenshot;
  if (auto service = classifier()) co_await service->classify(0, 5);
  co_await reloadStore();
  if (hooks.reloadVisibleEvents) hooks.reloadVisibleEvents();

  // The wait goes through the environment's clock, so whichever clock is set there decides how
  // long it lasts. This lambda is a coroutine that reads its capture from the closure, so it has
  // to be awaited while this function's frame still exists, as all uses here do.
  auto pause = [self](double seconds) -> asio::awaitable<void> {
    auto clock = self->env_.clock;
    co_await clock->sleep(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
  };
  auto select = [self](std::optional<std::int64_t> id) { self->selectedMessageId = id; };
  auto inbox = [self] { self->selectedScope = MailboxScope::role(MailboxRole::inbox); };
  // The list follows the scope and category a scene sets only once it is read again: a row is
  // chosen from the list read after them, not from the one before.
  auto relisted = [self]() -> asio::awaitable<void> {
    // Turns the callback of reloadList into something that can be awaited. The callback shares
    // ownership of the work object, so it stays valid for whichever side finishes last.
    auto loaded = std::make_shared<MainWork>(*self->env_.main);
    self->reloadList(false, [loaded] { loaded->finish({}); });
    co_await loaded->result();
  };

  const std::string scene = LaunchOptions::read(env_.arguments).screenshotScene;
  if (scene == "calendar") {
    selectedScope = MailboxScope::calendar();
  } else if (scene == "message") {
    inbox();
    co_await pause(0.3);
    co_await relisted();
    select(firstConversation(messages.peek()));
  } else if (scene == "assistant" || scene == "assistant-reply") {
    inbox();
    co_await pause(0.3);
    co_await relisted();
    select(firstConversation(messages.peek()));
    // Selecting only sets the id, while the assistant needs the message itself. If selectedMessage
    // is still empty after this second, the assistant is not started.
    co_await pause(1.0);
    const std::string again = LaunchOptions::read(env_.arguments).screenshotScene;
    if (const auto& message = selectedMessage.peek(); message && facts.runAssistant) {
      // The plain scene passes no text; the reply scene passes a ready-made sentence as the second
      // argument.
      facts.runAssistant(*message,
                         again == "assistant"
                             ? std::nullopt
                             : std::optional<std::string>("Thursday at 10:00 works; I'll bring the updated timeline"));
    }
  } else if (scene == "search") {
    inbox();
    searchText = "attachments from " + facts.featuredGivenName + " this week";
    // The search text is set before this longer pause, and the list is read again after it, so the
    // row is picked from the later list.
    co_await pause(2.0);
    co_await relisted();
    select(firstConversation(messages.peek()));
  } else if (scene == "invite") {
    inbox();
    co_await pause(0.3);
    co_await relisted();
    select(invitation(messages.peek()));
  } else if (scene == "contacts") {
    selectedScope = MailboxScope::contacts();
    std::vector<std::pair<std::string, std::string>> cards;
    if (facts.contactCards) cards = facts.contactCards();
    Opt<std::string> chosen;
    // The first card with the featured given name wins, even when several share it. Without a
    // match the first card is taken, and without cards the selection is cleared.
    for (const auto& [id, given] : cards) {
      if (given == facts.featuredGivenName) {
        chosen = id;
        break;
      }
    }
    if (!chosen && !cards.empty()) chosen = cards.front().first;
    selectedContactId = chosen;
    co_await pause(0.6);
    co_await relisted();
    select(invitation(messages.peek()));
  } else if (scene == "compose" || scene == "signature") {
    if (facts.demoSignature) {
      std::optional<quenvale::Signature> saved;
      // A failed save puts its text in errorMessage and leaves the result empty, so no default is
      // set, but the scene still goes on to select its message.
      try {
        saved = db_->saveSignature(facts.demoSignature(clock().now()));
      } catch (const std::exception& error) {
        errorMessage = std::string(error.what());
      }
      if (saved && saved->id) {
        for (const auto& account : accounts.peek()) {
          if (!account.id) continue;
          // Each account has its own try block, so a failure for one does not keep the others from
          // getting the signature. With several failures the last text stays.
          try {
            db_->setDefaultSignature(*saved->id, *account.id);
          } catch (const std::exception& error) {
            errorMessage = std::string(error.what());
          }
          reloadSignatures();
        }
      }
    }
    inbox();
    co_await pause(0.3);
    co_await relisted();
    const auto chosen = invitation(messages.peek());
    select(chosen);
    if (scene == "signature") {
      screenshotSignatureEditor = true;
    } else if (chosen) {
      std::optional<quenvale::MessageSummary> row = summary(*chosen);
      std::optional<quenvale::Message> original;
      // A failed read is swallowed: the message stays selected and no compose draft is made.
      try {
        if (row) original = db_->message(row->messageId);
      } catch (const std::exception&) {
      }
      if (original) {
        ComposeDraft draft;
        draft.id = quenvale::randomUUIDString();
        draft.kind = ComposeDraft::Kind::reply;
        draft.accountId = original->accountId;
        draft.to = original->fromAddress;
        // An existing prefix is not doubled: "Re: Plan" stays as it is and "Plan" becomes "Re:
        // Plan". The test is case-sensitive, so "RE: Plan" becomes "Re: RE: Plan".
        draft.subject = original->subject.starts_with("Re: ") ? original->subject : "Re: " + original->subject;
        draft.body = "Hi " + facts.featuredGivenName +
                     ",\n\nThursday at 10:00 works for me. I'll bring the updated timeline.\n\n" + facts.userFirstName;
        screenshotCompose = std::move(draft);
      }
    }
  } else if (scene == "settings") {
    inbox();
    co_await pause(0.3);
    co_await relisted();
    select(firstMessage(messages.peek()));
    screenshotSettings = true;
  } else if (scene == "image-editor") {
    inbox();
    co_await pause(0.3);
    co_await relisted();
    select(firstMessage(messages.peek()));
    if (facts.writeDemoImage) {
      if (auto picture = facts.writeDemoImage()) screenshotImage = EditedAttachment{*picture};
    }
  } else if (scene == "ai") {
    inbox();
    co_await pause(0.3);
    co_await relisted();
    select(firstMessage(messages.peek()));
    showAIPanel = true;
  } else if (scene == "newsletter") {
    inbox();
    // Set before the list is read again, so that the row below is sought in the list for this
    // category.
    inboxCategory = quenvale::MailCategory::updates;
    co_await pause(0.3);
    co_await relisted();
    select(firstWhere(messages.peek(), [](const quenvale::MessageSummary& row) {
      return row.subject.find("AI agents") != std::string::npos;
    }));
  } else if (scene == "list") {
    inbox();
  } else if (scene == "mailboxes") {
    selectedScope = std::nullopt;
  } else if (scene == "promotions") {
    inbox();
    inboxCategory = quenvale::MailCategory::updates;
  } else {
    // Any name not matched above, an empty one included, ends here with the inbox and its first
    // message.
    inbox();
    co_await pause(0.3);
    co_await relisted();
    select(firstMessage(messages.peek()));
  }
}

}  // namespace kestovar
