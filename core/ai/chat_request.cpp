/*
 * Builds the HTTP request for an engine and conversation, and cleans the text of answers.
 * request() picks address, headers and body by engine; toolRequest() starts from its result and
 * swaps in the tool chat's history and tools. Two body shapes run through both: the messages
 * format keeps the system text in a field of its own, the chat-completions format sends it as the
 * first message. For answers, stripThinking() takes a whole text, while ThinkingFilter takes
 * pieces and carries its state from one to the next.
 */
#include "core/ai/chat_request.hpp"

#include <algorithm>

#include "core/ai/on_device.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale::AIChat {

using nlohmann::json;

namespace {

constexpr std::chrono::seconds chatTimeout{300};

// A schema that is not valid JSON becomes an object schema without properties, so one bad tool
// doesn't spoil the whole request.
json schemaOf(const AITool& tool) {
  auto schema = json::parse(tool.inputSchema, nullptr, false);
  if (schema.is_discarded()) return json{{"type", "object"}, {"properties", json::object()}};
  return schema;
}

json toolDefinitions(const std::vector<AITool>& tools, bool messagesFormat) {
  json list = json::array();
  for (const AITool& tool : tools) {
    if (messagesFormat) {
      list.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", schemaOf(tool)}});
    } else {
      list.push_back(
          {{"type", "function"},
           {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", schemaOf(tool)}}}});
    }
  }
  return list;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string who(const AIEngine& engine) {
  if (engine.as<AIEngine::Claude>()) return "Claude";
  if (engine.as<AIEngine::OpenAI>()) return "ChatGPT";
  if (engine.as<AIEngine::Local>()) return localized("The local model");
  // The same literal is compared in AIFailure::errorDescription() to show the relay's messages
  // unchanged; keep the two equal, and this one untranslated.
  if (engine.as<AIEngine::Cloud>()) return "Pelwyn Cloud AI";
  return localized("The on-device model");
}

bool supportsTools(const AIEngine& engine) { return !engine.as<AIEngine::OnDevice>(); }

// The first two names match as prefixes, so longer names that begin with them count too; the last
// must match exactly.
bool usesFallback(std::string_view model) {
  return model.starts_with("claude-opus-5") || model.starts_with("claude-fable-5") || model == "claude-sonnet-5-5";
}

std::string appendingPath(std::string_view base, std::string_view path) {
  std::string url(base);
  if (url.empty() || url.back() != '/') url += '/';
  url += path;
  return url;
}

// Bytes that are not valid UTF-8 become replacement characters; with the default handler dump()
// would throw on them.
std::string compactJSON(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json historyOf(const std::vector<AIMessage>& messages) {
  json list = json::array();
  for (const AIMessage& message : messages) {
    list.push_back({{"role", AIMessage::rawValue(message.role)}, {"content", message.text}});
  }
  return list;
}

HTTPRequest request(const std::string& system, const std::vector<AIMessage>& messages, const AIEngine& engine,
                    const std::string& effort, const AIEndpoints& endpoints) {
  HTTPRequest request;
  request.method = "POST";
  request.timeout = chatTimeout;
  json body;
  if (auto* e = engine.as<AIEngine::Claude>()) {
    request.url = appendingPath(endpoints.anthropic, "v1/messages");
    request.headers = {{"x-api-key", e->key}, {"anthropic-version", "2026-10-21"}};
    body = {{"model", e->model}, {"max_tokens", 32000},
            {"stream", true},    {"output_config", {{"effort", effort}}},
            {"system", system},  {"messages", historyOf(messages)}};
    if (usesFallback(e->model)) {
      request.headers.emplace_back("anthropic-beta", "server-side-fallback-2026-07-01");
      body["fallbacks"] = "default";
    }
  } else if (auto* e = engine.as<AIEngine::Cloud>()) {
    request.url = appendingPath(e->server, "ai/messages");
    request.headers = {{"Authorization", "Bearer " + e->token}};
    body = {{"task", e->task}, {"system", system}, {"messages", historyOf(messages)}};
  } else if (auto* e = engine.as<AIEngine::OpenAI>()) {
    request.url = appendingPath(endpoints.openAI, "v1/chat/completions");
    request.headers = {{"Authorization", "Bearer " + e->key}};
  } else if (auto* e = engine.as<AIEngine::Local>()) {
    request.url = appendingPath(e->baseURL, "chat/completions");
    if (e->key && !e->key->empty()) request.headers = {{"Authorization", "Bearer " + *e->key}};
  } else {
    // Must not return: the code below takes any engine that is neither OpenAI nor messages-style
    // for Local and would dereference a null pointer.
    throwOnDeviceUnavailable();
  }
  if (!engine.speaksMessages()) {
    const std::string& model =
        engine.as<AIEngine::OpenAI>() ? engine.as<AIEngine::OpenAI>()->model : engine.as<AIEngine::Local>()->model;
    json list = json::array({{{"role", "system"}, {"content", system}}});
    for (auto& entry : historyOf(messages)) list.push_back(std::move(entry));
    body = {{"model", model}, {"stream", true}, {"messages", std::move(list)}};
  }
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = compactJSON(body);
  return request;
}

HTTPRequest toolRequest(const std::string& system, const json& history, const std::vector<AITool>& tools, bool withheld,
                        const AIEngine& engine, const std::string& effort, const AIEndpoints& endpoints) {
  // The empty message list is a placeholder, replaced below; address, headers and the remaining
  // body fields are kept as request() made them.
  HTTPRequest plain = request(system, {}, engine, effort, endpoints);
  json body = json::parse(plain.body, nullptr, false);
  if (!body.is_object()) return plain;
  bool messagesFormat = engine.speaksMessages();
  if (messagesFormat) {
    body["messages"] = history;
  } else {
    // Replacing "messages" also drops the system entry request() put there, so it is added again
    // ahead of the history.
    json list = json::array({{{"role", "system"}, {"content", system}}});
    for (const auto& entry : history) list.push_back(entry);
    body["messages"] = std::move(list);
  }
  if (!tools.empty()) {
    body["tools"] = toolDefinitions(tools, messagesFormat);
    // The tools stay listed when withheld; only the choice forbids calling them. It is an object
    // in one format and a plain string in the other.
    if (withheld) body["tool_choice"] = messagesFormat ? json{{"type", "none"}} : json("none");
  }
  plain.body = compactJSON(body);
  return plain;
}

std::string trimmed(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  // White space beyond ASCII (no-break and other spaces, line and paragraph separators).
  std::string result(text.substr(b, e - b));
  // After the ASCII pass, an ASCII byte at both ends proves nothing is left to trim, so the
  // Unicode pass runs only when an end byte belongs to a longer character.
  if (result.empty() ||
      (static_cast<unsigned char>(result.front()) < 0x80 && static_cast<unsigned char>(result.back()) < 0x80)) {
    return result;
  }
  return unicode::trimmedWhiteSpace(result);
}

// Works on a whole text and drops each closed block, so "a<think>x</think>b" gives "ab". Outer
// white space is kept unless nothing else remains, in which case the result is empty.
std::string stripThinking(std::string_view text) {
  static constexpr std::string_view open = "<think>", close = "</think>";
  std::string kept;
  kept.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    std::size_t start = text.find(open, at);
    if (start == std::string_view::npos) {
      kept.append(text.substr(at));
      break;
    }
    // The search starts behind the opening tag and takes the first closing one, so blocks do not
    // nest.
    std::size_t end = text.find(close, start + open.size());
    if (end == std::string_view::npos) {
      // A block still open (a partial answer): keep what came before it.
      kept.append(text.substr(at, start - at));
      break;
    }
    kept.append(text.substr(at, start - at));
    at = end + close.size();
  }
  // Removing blocks can join the pieces of a new opening tag.
  if (std::size_t left = kept.find(open); left != std::string::npos) kept.resize(left);
  if (trimmed(kept).empty()) return {};
  return kept;
}

// Tags may be split between pieces. With "a<thi" then "nk>b", the first call keeps "a" and holds
// "<thi" in pending_; the second joins it to "<think>b", finds the tag and treats "b" as thinking.
void ThinkingFilter::append(std::string_view piece) {
  static constexpr std::string_view open = "<think>", close = "</think>";
  std::string text = std::move(pending_);
  pending_.clear();
  text.append(piece);
  std::string_view rest(text);
  while (!rest.empty()) {
    std::string_view tag = inside_ ? close : open;
    std::size_t at = rest.find(tag);
    if (at != std::string_view::npos) {
      if (!inside_) kept_.append(rest.substr(0, at));
      rest.remove_prefix(at + tag.size());
      inside_ = !inside_;
      continue;
    }
    // Hold back an end that may be the start of the tag.
    std::size_t hold = 0;
    // Tries the longest end first, so the whole possible tag start is held. One byte less than the
    // tag is enough, since a complete tag was found above.
    for (std::size_t n = std::min(rest.size(), tag.size() - 1); n > 0; --n) {
      if (tag.starts_with(rest.substr(rest.size() - n))) {
        hold = n;
        break;
      }
    }
    // Inside a block the text is dropped, but its end is still held, as it may begin the closing
    // tag.
    if (!inside_) kept_.append(rest.substr(0, rest.size() - hold));
    pending_.assign(rest.substr(rest.size() - hold));
    break;
  }
}

std::string ThinkingFilter::visible() const {
  std::string text = kept_;
  // Outside a block the held bytes may prove to be plain text, such as a lone "<", so they are
  // shown; inside one they belong to the thinking.
  if (!inside_) text += pending_;
  std::size_t first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return {};
  // A first byte beyond ASCII may begin a Unicode space, so only then is the costlier full trim
  // needed to tell whether anything is visible.
  if (static_cast<unsigned char>(text[first]) >= 0x80 && trimmed(text).empty()) return {};
  return text;
}

// Both parts are trimmed first, so exactly one blank line separates them and an empty part leaves
// no separator behind.
std::string joinText(std::string_view first, std::string_view second) {
  std::string a = trimmed(first), b = trimmed(second);
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\n\n" + b;
}

}  // namespace quenvale::AIChat
