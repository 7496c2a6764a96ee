#pragma once
// A long text translated chunk after chunk, each chunk in a conversation of its own, the reader
// shown the whole translation so far after every piece: the finished chunks' translations joined
// by blank lines, then the current one.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ai/ai_chat.hpp"

namespace kestovar::ai {

/// Which chunk is being translated (from 0) of how many.
struct TranslationProgress {
  std::size_t chunk = 0;
  std::size_t chunks = 0;
  bool operator==(const TranslationProgress&) const = default;
};

/// Receives each change of the whole translation so far (applied in order to an AnswerText they
/// give it), with the progress. Called on the caller's executor.
using TranslationUpdate = std::function<void(const quenvale::AnswerChange&, TranslationProgress)>;

/// Translates `chunks` one after another with `system` on `engine` (effort "low"). The reader's
/// text is the finished translations, each trimmed, joined by two line feeds, then the current
/// one; after the last chunk it is exactly their join, which is also returned. No chunk gives one
/// empty change. The first failure ends it (later chunks are not sent); cancelling the caller's
/// coroutine stops the request under way.
asio::awaitable<std::string> translateInChunks(std::vector<std::string> chunks, std::string system,
                                               quenvale::AIEngine engine,
                                               std::shared_ptr<const quenvale::AISession> session,
                                               TranslationUpdate update);

}  // namespace kestovar::ai
