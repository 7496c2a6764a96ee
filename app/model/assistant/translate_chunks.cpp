#include "app/model/assistant/translate_chunks.hpp"

#include "core/support/unicode_text.hpp"

namespace kestovar::ai {

using quenvale::AnswerChange;
using quenvale::AnswerText;

namespace {

/// The change that turns `shown` into `wanted`, keeping what both begin with.
AnswerChange changeTo(const std::string& shown, const std::string& wanted) {
  std::size_t keep = 0;
  while (keep < shown.size() && keep < wanted.size() && shown[keep] == wanted[keep]) ++keep;
  return {keep, wanted.substr(keep)};
}

}  // namespace

asio::awaitable<std::string> translateInChunks(std::vector<std::string> chunks, std::string system,
                                               quenvale::AIEngine engine,
                                               std::shared_ptr<const quenvale::AISession> session,
                                               TranslationUpdate update) {
  // What the reader shows, kept in step with the changes handed to it.
  AnswerText shown;
  auto hand = [&](const AnswerChange& change, TranslationProgress progress) {
    shown.apply(change);
    if (update) update(change, progress);
  };
  const TranslationProgress none{0, 0};
  if (chunks.empty()) {
    hand({0, ""}, none);
    co_return std::string();
  }
  std::string finished;  // the finished translations joined
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    const TranslationProgress progress{index, chunks.size()};
    const std::size_t base = finished.size() + (index > 0 ? 2 : 0);
    // (The conversation is built without a braced list: GCC 12 mishandles those in coroutines.)
    std::vector<quenvale::AIMessage> conversation;
    conversation.emplace_back(quenvale::AIMessage::Role::user, std::move(chunks[index]));
    auto stream = quenvale::AIChat::stream(system, std::move(conversation), engine, "low", session);
    AnswerText current;
    bool started = false;
    while (auto change = co_await stream.next()) {
      const std::size_t before = current.text().size();
      current.apply(*change);
      if (!started && index > 0) {
        // The blank line before this chunk's translation comes with its first piece.
        hand({finished.size(), "\n\n" + current.text()}, progress);
      } else {
        hand({base + std::min(change->keep, before), change->added}, progress);
      }
      started = true;
    }
    if (index > 0) finished += "\n\n";
    finished += quenvale::unicode::trimmedWhiteSpace(current.text());
    if (shown.text() != finished) hand(changeTo(shown.text(), finished), progress);
  }
  co_return finished;
}

}  // namespace kestovar::ai
