/*
 * Asks language models for answers, either in rounds that may call tools or as a stream that the
 * reader pulls. AIChat::run sends the history, performs the calls the model asks for, appends
 * their results and repeats until a round settles the answer. AIChat::stream packs its input into
 * a producer, and the first call to next starts the request or the on-device worker thread. Both
 * paths use a ShownAnswer to turn growing text into changes, and finish by replacing the shown
 * text with the final one. The remaining functions fit a conversation into a character limit and
 * fetch a server's model list.
 */
#include "core/ai/ai_chat.hpp"

#include <algorithm>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "core/assistant/mail_assistant.hpp"

#include "core/ai/event_stream.hpp"
#include "core/ai/on_device.hpp"
#include "core/ai/provider_answers.hpp"
#include "core/ai/stream_parsers.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

using nlohmann::json;

namespace {

// A cancel request is just recorded in the coroutine's state; this turns it into an exception at
// the points where callers ask.
asio::awaitable<void> stopIfCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(make_error_code(asio::error::operation_aborted));
  }
}

// One round of the tool chat: the request sent, its events read into the engine's parser, the
// growing text reported once for each batch of events that arrived together, as the change
// that batch made.
asio::awaitable<RoundOutput> oneRound(const std::string& system, const json& history, const AIEngine& engine,
                                      const std::string& effort, const std::vector<AITool>& tools, bool withheld,
                                      const AISession& session, const std::string& answer, ShownAnswer& shown,
                                      AIChat::Update& update) {
  HTTPRequest request = AIChat::toolRequest(system, history, tools, withheld, engine, effort, session.endpoints);
  auto events = co_await EventStream::open(session, std::move(request), engine);
  auto parser = StreamParser::forEngine(engine, session.limits);
  shown.startRound(answer);
  // Byte offset into the parser's text up to which it has been reported: after "Hel" grows to
  // "Hello", seen is 3 and "lo" is appended.
  std::size_t seen = 0;
  bool grew = false;
  while (auto event = co_await events->next()) {
    if (parser->feed(*event)) grew = true;
    // The flag outlives events that add no text, so growth early in a batch is still reported when
    // the batch ends.
    if (grew && !events->hasBuffered()) {
      grew = false;
      auto change = shown.append(std::string_view(parser->text()).substr(seen));
      seen = parser->text().size();
      if (change) co_await update(std::move(*change));
    }
  }
  events.reset();  // the connection closes before the tools run
  RoundOutput out = parser->finish();
  // The live updates came from the unstripped text; the caller joins this stripped form into the
  // answer.
  out.text = AIChat::stripThinking(out.text);
  co_return out;
}

// The results of one round in the engine's history form.
void appendResults(json& history, const AIEngine& engine,
                   const std::vector<std::pair<AIToolCall, AIToolResult>>& sent) {
  // In this form the results of a round travel together in one user message; in the other, each
  // result is a message of its own. In both, the call's id ties a result to its request.
  if (engine.speaksMessages()) {
    json blocks = json::array();
    for (const auto& [call, result] : sent) {
      json block = {{"type", "tool_result"},
                    {"tool_use_id", call.id},
                    {"content", result.text.empty() ? std::string("(empty)") : result.text}};
      if (result.isError) block["is_error"] = true;
      blocks.push_back(std::move(block));
    }
    history.push_back({{"role", "user"}, {"content", std::move(blocks)}});
    return;
  }
  for (const auto& [call, result] : sent) {
    history.push_back({{"role", "tool"},
                       {"tool_call_id", call.id},
                       {"content", result.isError ? "Error: " + result.text : result.text}});
  }
}

std::string hostOf(const std::string& url) {
  std::string host = url;
  if (CURLU* parsed = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, CURLU_URLENCODE) == CURLUE_OK && part) {
      host = part;
      // The part was allocated by curl and has to be released by curl_free, separately from the
      // handle.
      curl_free(part);
    }
    curl_url_cleanup(parsed);
  }
  return host;
}

}  // namespace

asio::awaitable<std::string> AIChat::run(std::string system, std::vector<AIMessage> messages, AIEngine engine,
                                         std::string effort, std::vector<AITool> tools, int rounds,
                                         std::shared_ptr<const AISession> session, Perform perform, Update update) {
  co_await stopIfCancelled();
  const AISession& s = *session;
  json history = historyOf(messages);
  // Allowance for the tool results of the whole run, counted in characters, not renewed per round.
  // An input limit of 400000 leaves 100000.
  long budget = engine.inputLimit() / 4;
  int round = 1;
  std::string answer;
  ShownAnswer shown;
  while (true) {
    // A withheld round is the last one: its text is taken as the answer even if it contains calls.
    // With rounds at 3, tools can run after rounds 1 and 2, and round 3 must answer. A spent
    // budget brings this round forward.
    bool withheld = !tools.empty() && (round >= rounds || budget < 1);
    RoundOutput out;
    bool retry = false;
    try {
      out = co_await oneRound(system, history, engine, effort, tools, withheld, s, answer, shown, update);
    } catch (const AIFailure& failure) {
      // Some local servers refuse a request that offers tools; they get one more try without.
      if (failure.kind() != AIFailure::Kind::http || failure.status() != 400 || round != 1 || tools.empty() ||
          !engine.as<AIEngine::Local>()) {
        throw;
      }
      // A handler may not contain co_await, so the flag carries the decision out of the catch
      // block.
      retry = true;
    }
    if (retry) {
      // With the list empty, the condition above rethrows a second 400, so there is at most one
      // retry. The history is still untouched and the round number stays at 1.
      tools.clear();
      co_await stopIfCancelled();
      continue;
    }
    answer = joinText(answer, out.text);
    if (out.calls.empty() || withheld) {
      std::string final = trimmed(answer);
      if (final.empty()) throw out.refused ? AIFailure::refused(who(engine)) : AIFailure::empty(who(engine));
      // Thinking text and outer white space may have been shown while streaming; this brings the
      // display in line with the returned string.
      co_await update(shown.replace(final));
      co_return final;
    }
    // The model's own message has to come before the results, which refer to its calls by id.
    history.push_back(std::move(out.message));
    std::vector<std::pair<AIToolCall, AIToolResult>> sent;
    // Calls run one after another in the order given and draw on the same budget: if the first
    // result counts 800 of 1000 characters, the next is cut to 200.
    for (AIToolCall& call : out.calls) {
      co_await stopIfCancelled();
      AIToolResult result = co_await perform(call);
      CutResult cut = cutToBudget(result.text, budget);
      budget -= static_cast<long>(cut.characters);
      result.text = std::move(cut.text);
      // The call is moved away only after perform has finished with it; its id is still needed by
      // appendResults.
      sent.emplace_back(std::move(call), std::move(result));
    }
    co_await stopIfCancelled();
    appendResults(history, engine, sent);
    ++round;
    co_await stopIfCancelled();
  }
}

// Builds a single prompt whose last message is the question. Earlier messages are added from the
// newest backwards while they fit. The limit covers the question and the kept lines with their
// speaker labels, not the heading or separators. If no earlier line fits, the question stands
// alone, cut to the limit.
std::string AIChat::transcript(const std::vector<AIMessage>& messages, std::size_t limit) {
  if (messages.empty()) return {};
  const std::string& question = messages.back().text;
  if (messages.size() == 1) return unicode::prefixCharacters(question, limit);
  std::size_t used = std::min(limit, unicode::characterCount(question));
  std::vector<std::string> kept;
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) {
    std::string line = (it->role == AIMessage::Role::assistant ? "You: " : "User: ") + it->text;
    std::size_t length = unicode::characterCount(line);
    // Stopping here instead of skipping keeps the history without gaps. With a limit of 100 and a
    // question of 40, a line of 30 fits, a line of 50 before it does not, and anything older is
    // dropped too.
    if (used + length > limit) break;
    used += length;
    kept.push_back(std::move(line));
  }
  if (kept.empty()) return unicode::prefixCharacters(question, limit);
  std::string text = "Conversation so far:\n";
  // The lines were collected newest first, so they are written out in reverse.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it != kept.rbegin()) text += "\n\n";
    text += *it;
  }
  text += "\n\nUser: " + unicode::prefixCharacters(question, limit);
  return text;
}

asio::awaitable<std::vector<std::string>> AIChat::localModels(std::string baseURL, std::optional<std::string> key,
                                                              std::shared_ptr<const AISession> session) {
  HTTPRequest request;
  request.method = "GET";
  request.url = appendingPath(baseURL, "models");
  request.timeout = session->listTimeout;
  if (key && !key->empty()) request.headers.emplace_back("Authorization", "Bearer " + *key);
  long status = 0;
  std::string body, piece;
  bool tooLong = false;
  HTTPStream::Options options;  // named: see EventStream::open
  options.caFile = session->caFile;
  options.clock = session->clock;
  // The deadline is a point in time and must come from the same clock that the transfer is given.
  options.deadline = (session->clock ? session->clock() : std::chrono::steady_clock::now()) + session->listDeadline;
  try {
    auto http = co_await HTTPStream::open(std::move(request), options);
    status = http->status();
    while (co_await http->read(piece)) {
      // The body never exceeds the maximum, so the subtraction cannot wrap. With a maximum of 1000
      // and 900 read, a piece of 100 is accepted and one of 101 ends the reading.
      if (piece.size() > session->maxListBytes - body.size()) {
        tooLong = true;
        break;
      }
      body += piece;
    }
  } catch (const TransferError&) {
    throw AIFailure::unreachable(baseURL);
  }
  std::string host = hostOf(baseURL);
  // The status is examined before the length, so an oversized error page is reported as an HTTP
  // failure with the part that was read.
  if (status < 200 || status > 299) {
    // This engine is built just to carry the key into withoutSecret, which filters the server's
    // message.
    AIEngine engine = AIEngine::local(baseURL, "", key);
    throw AIFailure::http(host, static_cast<int>(status), withoutSecret(errorMessage(body), engine));
  }
  if (tooLong) throw AIFailure::tooLong(host, "model list");
  co_return modelIdsOfListing(body);
}

// What the system text leaves of the input limit, but at least 1000 characters: with a limit of
// 12000, a system text of 3000 leaves 9000 and one of 11500 still gives 1000. Adding on the left
// of the comparison avoids an unsigned wrap.
std::size_t AIChat::onDevicePromptLimit(std::string_view system) {
  std::size_t limit = static_cast<std::size_t>(AIEngine::onDevice().inputLimit());
  std::size_t used = unicode::characterCount(system);
  return used + 1000 >= limit ? 1000 : limit - used;
}

namespace aidetail {

// The on-device model answers on a thread of its own (its interface blocks); the stream's
// reader waits on a timer that the model's snapshots cancel. Only the newest snapshot is kept.
struct OnDeviceRun {
  explicit OnDeviceRun(asio::any_io_executor executor) : wake(executor, asio::steady_timer::time_point::max()) {}
  // Never expires by itself; a wait ends only by being cancelled.
  asio::steady_timer wake;
  // Guards latest, finished and failure, which the worker writes and the reader's coroutine reads.
  std::mutex mutex;
  std::optional<std::string> latest;
  bool finished = false;
  // Carries an exception over to the reader, since one leaving the thread function would end the
  // process.
  std::exception_ptr failure;
  std::jthread worker;

  // The timer must not be touched from two threads at once, so the worker posts the cancel to the
  // timer's executor. post does not run the handler inside the call, which allows calling this
  // with the mutex held. The captured pointer keeps the run alive until the handler has run.
  void notify(const std::shared_ptr<OnDeviceRun>& self) {
    asio::post(wake.get_executor(), [self] { self->wake.cancel(); });
  }
};

// Not inside the coroutine: a lambda kept in a coroutine frame has no linkage.
void startOnDevice(const std::shared_ptr<OnDeviceRun>& run, OnDeviceModel& model, std::string system,
                   std::string prompt) {
  // The model is captured by reference and has to outlive the thread; the producer ensures this by
  // joining while it still holds the session.
  run->worker =
      std::jthread([run, &model, system = std::move(system), prompt = std::move(prompt)](std::stop_token stop) {
        try {
          model.respond(
              system, prompt,
              [&](const std::string& snapshot) {
                std::lock_guard lock(run->mutex);
                run->latest = MailAssistant::tidy(snapshot);
                run->notify(run);
              },
              stop);
        } catch (...) {
          std::lock_guard lock(run->mutex);
          run->failure = std::current_exception();
        }
        // Reached after success and failure alike. The handler's lock has been released by then,
        // which matters because the mutex is not recursive.
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->notify(run);
      });
}

}  // namespace aidetail

// The state behind one AnswerStream. It lives on the heap, so moving the stream does not move the
// object that a running coroutine or the worker depends on.
struct AnswerStream::Producer {
  std::shared_ptr<aidetail::OnDeviceRun> onDevice;

  asio::awaitable<std::optional<AnswerChange>> nextOnDevice() {
    OnDeviceModel& model = session->onDevice ? *session->onDevice : systemOnDeviceModel();
    if (!onDevice) {
      if (model.unavailable()) AIChat::throwOnDeviceUnavailable();
      auto run = std::make_shared<aidetail::OnDeviceRun>(co_await asio::this_coro::executor);
      std::string prompt = AIChat::transcript(messages, AIChat::onDevicePromptLimit(system));
      aidetail::startOnDevice(run, model, system, std::move(prompt));
      onDevice = run;
    }
    while (true) {
      {
        std::lock_guard lock(onDevice->mutex);
        // Checked before finished, so the last snapshot is delivered even if the worker has
        // already ended; its end or failure is reported by the following call.
        if (onDevice->latest) {
          // The model gives whole snapshots: the reader gets what changed.
          AnswerChange change = shown.replace(*onDevice->latest);
          onDevice->latest.reset();
          ended = false;
          co_return change;
        }
        if (onDevice->finished) {
          if (onDevice->failure) std::rethrow_exception(onDevice->failure);
          co_return std::nullopt;
        }
      }
      // The lock is released before the wait, so the worker is never blocked by a suspended
      // reader. On an executor that runs one handler at a time, a posted cancel cannot slip in
      // between the check and the wait.
      std::error_code ignored;
      onDevice->wake.expires_at(asio::steady_timer::time_point::max());
      // Being cancelled is the normal wake-up here, so the error is dropped; stopIfCancelled then
      // tells a real cancellation apart. A stale wake-up merely repeats the check.
      co_await onDevice->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      co_await stopIfCancelled();
    }
  }

  ~Producer() {
    // The model is asked to stop and waited for: it must not outlive the stream it reports to.
    if (onDevice && onDevice->worker.joinable()) {
      onDevice->worker.request_stop();
      // Joining while onDevice still holds the run also keeps the worker from releasing the last
      // reference and destroying its own thread object.
      onDevice->worker.join();
    }
  }

  std::string system;
  std::vector<AIMessage> messages;
  AIEngine engine;
  std::string effort;
  std::shared_ptr<const AISession> session;
  std::unique_ptr<EventStream> events;
  std::optional<PlainAnswer> answer;
  ShownAnswer shown;
  std::size_t seen = 0;
  bool ended = false;

  // Returns the next change, or nothing once the stream is over. The request is sent by the first
  // call, and later calls continue reading where the previous one stopped.
  asio::awaitable<std::optional<AnswerChange>> next() {
    if (ended) co_return std::nullopt;
    ended = true;  // until a value is delivered: a failure ends the stream
    if (engine.as<AIEngine::OnDevice>()) co_return co_await nextOnDevice();
    if (!events) {
      HTTPRequest request = AIChat::request(system, messages, engine, effort, session->endpoints);
      events = co_await EventStream::open(*session, std::move(request), engine);
      answer.emplace(engine.speaksMessages(), session->limits);
    }
    bool grew = false;
    while (auto event = co_await events->next()) {
      if (answer->feed(*event)) grew = true;
      if (grew && !events->hasBuffered()) {
        grew = false;
        auto change = shown.append(std::string_view(answer->text).substr(seen));
        seen = answer->text.size();
        if (change) {
          ended = false;
          co_return change;
        }
      }
    }
    // Reopening is ruled out because ended stays true from here on, whether this call throws or
    // delivers the final text.
    events.reset();
    std::string provider = AIChat::who(engine);
    // A refusal that came with text is not an error at this point; the text goes on as the answer.
    if (answer->refused && answer->text.empty()) throw AIFailure::refused(provider);
    std::string final = AIChat::trimmed(AIChat::stripThinking(answer->text));
    if (final.empty()) throw AIFailure::empty(provider);
    co_return shown.replace(final);
  }
};

// These members are defined here because the unique_ptr can destroy a Producer only where its type
// is complete.
AnswerStream::AnswerStream(std::unique_ptr<Producer> producer) : producer_(std::move(producer)) {}
AnswerStream::AnswerStream(AnswerStream&&) noexcept = default;
AnswerStream& AnswerStream::operator=(AnswerStream&&) noexcept = default;
AnswerStream::~AnswerStream() = default;

// A moved-from stream has no producer, so next must not be called on it.
asio::awaitable<std::optional<AnswerChange>> AnswerStream::next() { return producer_->next(); }

// Does no network or model work itself; it just moves the arguments into the producer, which
// shares ownership of the session for the life of the stream.
AnswerStream AIChat::stream(std::string system, std::vector<AIMessage> messages, AIEngine engine, std::string effort,
                            std::shared_ptr<const AISession> session) {
  auto producer = std::make_unique<AnswerStream::Producer>();
  producer->system = std::move(system);
  producer->messages = std::move(messages);
  producer->engine = std::move(engine);
  producer->effort = std::move(effort);
  producer->session = std::move(session);
  return AnswerStream(std::move(producer));
}

}  // namespace quenvale
