#include "core/ai/event_stream.hpp"

#include "core/ai/provider_answers.hpp"

#include "core/support/logger.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

const Logger& aiLog() {
  static const Logger log("com.brennacott.kestovar", "ai");
  return log;
}

// The error body's text, read only as far as ErrorBodyText wants it.
asio::awaitable<std::string> errorText(HTTPStream& http, std::size_t maxBytes) {
  ErrorBodyText text(maxBytes);
  std::string piece;
  while (co_await http.read(piece)) {
    http.progressed();  // every byte of an error body is some of the message
    if (text.push(piece)) break;
  }
  co_return text.finish();
}

}  // namespace

std::string withoutSecret(std::string text, const AIEngine& engine) {
  auto secret = engine.secret();
  // Very short keys are no secret worth hiding and would mangle the message.
  if (!secret || secret->size() < 8) return text;
  for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
    text.replace(at, secret->size(), "[key]");
  }
  return text;
}

asio::awaitable<std::unique_ptr<EventStream>> EventStream::open(const AISession& session, HTTPRequest request,
                                                                const AIEngine& engine) {
  std::string provider = AIChat::who(engine);
  request.timeout = session.chatTimeout;
  std::unique_ptr<HTTPStream> http;
  // Named, not a temporary: GCC 12 destroys a temporary argument of a coroutine called inside a
  // co_await expression twice.
  HTTPStream::Options options;
  options.caFile = session.caFile;
  // A provider's keep-alive comments are not an answer: only events restart the idle time-out,
  // and the whole answer has a deadline however the provider keeps the stream open.
  options.idleUntilProgress = true;
  options.clock = session.clock;
  options.deadline = (session.clock ? session.clock() : std::chrono::steady_clock::now()) + session.answerDeadline;
  try {
    http = co_await HTTPStream::open(std::move(request), options);
  } catch (const TransferError& error) {
    aiLog().error("{} request failed: {}", {pub(provider), pub(error.what())});
    auto* local = engine.as<AIEngine::Local>();
    if (local && error.cause() != TransferError::Cause::other) throw AIFailure::unreachable(local->baseURL);
    throw;
  }
  long status = http->status();
  if (status != 200) {
    std::string message =
        withoutSecret(AIChat::errorMessage(co_await errorText(*http, session.limits.maxEventBytes)), engine);
    aiLog().error("{} answered with status {}: {}", {pub(provider), pub(status), priv(message)});
    throw AIFailure::http(provider, static_cast<int>(status), message);
  }
  co_return std::make_unique<EventStream>(std::move(http), engine, session.limits);
}

asio::awaitable<std::optional<nlohmann::json>> EventStream::next() {
  Push push{&queue_};
  while (queue_.empty()) {
    if (failed_) throw *failed_;
    if (decoder_.done()) co_return std::nullopt;
    bool more = co_await http_->read(piece_);
    try {
      if (more) {
        decoder_.feed(piece_, push);
      } else {
        decoder_.finish(push);
      }
      if (!queue_.empty() || decoder_.done()) http_->progressed();
    } catch (const AIFailure& failure) {
      if (failure.kind() != AIFailure::Kind::http) throw;
      std::string message = withoutSecret(failure.message(), engine_);
      aiLog().error("{} sent an error event: {}", {pub(failure.name()), priv(message)});
      // Text that came in the same read before the error still reaches the reader first.
      failed_ = AIFailure::http(failure.name(), failure.status(), message);
    }
  }
  std::optional<nlohmann::json> event(std::move(queue_.front()));
  queue_.pop_front();
  co_return event;
}

}  // namespace quenvale
