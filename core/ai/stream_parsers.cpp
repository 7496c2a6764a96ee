/*
 * Turns a provider's streamed JSON events into one finished model turn. A parser is fed the events
 * in order and collects text, tool calls and a refusal flag under size limits; finish then builds
 * the history message and the calls, moving the collected data out, so it belongs after the last
 * event. The lookup helpers answer null or nullopt for a missing or wrongly typed field, so events
 * of an unexpected shape are passed over, while going past a limit throws. PlainAnswer uses the
 * same helpers but keeps only text and refusal.
 */
#include "core/ai/stream_parsers.hpp"

#include <algorithm>

#include "core/ai/chat_request.hpp"

namespace quenvale {

using nlohmann::json;

namespace {

// Accepts any JSON value, so lookups can be chained without checking each level first. A key that
// is present with a JSON null gives a pointer to that null, not nullptr, which is why callers
// still test the type.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The pointer leads into `object` itself, so it holds only while that JSON value lives unchanged.
const std::string* stringMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::int64_t> integerMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

// The piece is compared with the limit first, so `limit - piece.size()` cannot wrap below zero.
// With a limit of 10 and 8 bytes held, 2 more bytes pass and 3 throw, leaving `into` as it was.
void appendWithin(std::string& into, std::string_view piece, std::size_t limit, const char* which) {
  if (piece.size() > limit || into.size() > limit - piece.size()) throw StreamLimitError(which);
  into.append(piece);
}

}  // namespace

std::unique_ptr<StreamParser> StreamParser::forEngine(const AIEngine& engine, const StreamLimits& limits) {
  if (engine.speaksMessages()) return std::make_unique<AnthropicParser>(limits);
  return std::make_unique<OpenAIParser>(limits);
}

// A delta may name an index that had no start event; it then gets an empty text block, which
// counts towards `maxBlocks` like any other.
json& AnthropicParser::blockAt(std::int64_t index) {
  auto found = blocks_.find(index);
  if (found != blocks_.end()) return found->second;
  if (blocks_.size() >= limits_.maxBlocks) throw StreamLimitError("blocks");
  return blocks_.emplace(index, json{{"type", "text"}, {"text", ""}}).first->second;
}

// Text, thinking and signatures all count against the answer's bound.
void AnthropicParser::grow(std::string& into, std::string_view piece, std::size_t& counter, std::size_t limit,
                           const char* which) {
  // `counter` runs across all blocks of the answer, so many small blocks together reach the limit
  // just as one large block does.
  if (piece.size() > limit || counter > limit - piece.size()) throw StreamLimitError(which);
  counter += piece.size();
  into.append(piece);
}

bool AnthropicParser::feed(const json& event) {
  const std::string* type = stringMember(event, "type");
  if (!type) return false;
  if (*type == "content_block_start") {
    auto index = integerMember(event, "index");
    const json* block = member(event, "content_block");
    if (!index || !block || !block->is_object()) return false;
    // Only a new index needs room. A second start for a known index replaces its block and is
    // accepted even when `maxBlocks` blocks are held.
    if (!blocks_.contains(*index) && blocks_.size() >= limits_.maxBlocks) throw StreamLimitError("blocks");
    // A started block is charged by its size as JSON, keys and quotes included: an empty text
    // block, {"text":"","type":"text"}, costs 25 bytes. A replaced block's charge is not given
    // back.
    std::size_t size = block->dump().size();
    if (size > limits_.maxAnswerBytes || answerBytes_ > limits_.maxAnswerBytes - size) {
      throw StreamLimitError("answer");
    }
    answerBytes_ += size;
    blocks_[*index] = *block;
    const std::string* text = stringMember(*block, "text");
    if (stringMember(*block, "type") && *stringMember(*block, "type") == "text" && text && !text->empty()) {
      // Needs no check of its own: this text is part of the block charged just above, so `text_`
      // stays no longer than `answerBytes_`.
      text_.append(*text);
      return true;
    }
    return false;
  }
  if (*type == "content_block_delta") {
    auto index = integerMember(event, "index");
    const json* delta = member(event, "delta");
    if (!index || !delta || !delta->is_object()) return false;
    const std::string* deltaType = stringMember(*delta, "type");
    if (!deltaType) return false;
    auto field = [&](const char* key) -> std::string_view {
      const std::string* value = stringMember(*delta, key);
      return value ? std::string_view(*value) : std::string_view();
    };
    // Grows a text field of the block in place; a missing or non-text field starts empty.
    auto growField = [&](const char* key, std::string_view piece) {
      // Indexing by key needs a JSON object, and every stored block is one: the start event
      // refuses other values and `blockAt` creates an object.
      json& block = blockAt(*index);
      json& slot = block[key];
      if (!slot.is_string()) slot = "";
      grow(*slot.get_ptr<std::string*>(), piece, answerBytes_, limits_.maxAnswerBytes, "answer");
    };
    if (*deltaType == "text_delta") {
      std::string_view piece = field("text");
      growField("text", piece);
      appendWithin(text_, piece, limits_.maxAnswerBytes, "answer");
      return true;
    }
    if (*deltaType == "thinking_delta") {
      growField("thinking", field("thinking"));
      return false;
    }
    if (*deltaType == "signature_delta") {
      growField("signature", field("signature"));
      return false;
    }
    if (*deltaType == "input_json_delta") {
      // Argument pieces are kept apart from the blocks because a single piece is rarely valid
      // JSON; finish parses them once joined. The byte limit here applies to each index
      // separately, not to the answer as a whole.
      if (!json_.contains(*index) && json_.size() >= limits_.maxBlocks) throw StreamLimitError("blocks");
      appendWithin(json_[*index], field("partial_json"), limits_.maxArgumentBytes, "tool arguments");
      return false;
    }
    return false;
  }
  if (*type == "message_delta") {
    const json* delta = member(event, "delta");
    if (delta && delta->is_object()) {
      const std::string* reason = stringMember(*delta, "stop_reason");
      // Once set, the flag stays set; text already collected is kept beside it.
      if (reason && *reason == "refusal") refused_ = true;
    }
    return false;
  }
  return false;
}

// Walks the blocks in ascending index order, whatever order they arrived in, and moves each one
// into the message. Calls and their `tool_use` blocks therefore appear in the same order.
RoundOutput AnthropicParser::finish() {
  RoundOutput out;
  json content = json::array();
  for (auto& [index, block] : blocks_) {
    const std::string* type = stringMember(block, "type");
    if (type && *type == "text") {
      const std::string* text = stringMember(block, "text");
      if (!text || text->empty()) continue;
      block.erase("citations");
      content.push_back(std::move(block));
    } else if (type && *type == "tool_use") {
      json input = json::object();
      if (auto found = json_.find(index); found != json_.end() && !found->second.empty()) {
        // With exceptions turned off, broken JSON gives a discarded value, which is not an object.
        // Cut-off arguments such as {"a": and a valid non-object such as [1] both leave the input
        // as {}.
        auto parsed = json::parse(found->second, nullptr, false);
        if (parsed.is_object()) input = std::move(parsed);
      }
      AIToolCall call;
      const std::string* id = stringMember(block, "id");
      call.id = id ? *id : "call_" + std::to_string(index);
      const std::string* name = stringMember(block, "name");
      call.name = name ? *name : std::string();
      // The text must be written before the next line moves `input` into the block. That move also
      // replaces any input the start event carried.
      call.arguments = AIChat::compactJSON(input);
      block["input"] = std::move(input);
      content.push_back(std::move(block));
      out.calls.push_back(std::move(call));
    } else {
      // Other blocks, such as thinking with its signature, go back into the history with all their
      // fields.
      content.push_back(std::move(block));
    }
  }
  blocks_.clear();
  json_.clear();
  out.message = {{"role", "assistant"}, {"content", std::move(content)}};
  out.text = std::move(text_);
  out.refused = refused_;
  return out;
}

// Only the first choice is read. Text and tool calls may share a chunk, and the result speaks for
// the text alone: a chunk with nothing but tool calls returns false.
bool OpenAIParser::feed(const json& event) {
  const json* choices = member(event, "choices");
  if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return false;
  const json* delta = member((*choices)[0], "delta");
  if (!delta || !delta->is_object()) return false;
  bool grew = false;
  if (const std::string* content = stringMember(*delta, "content"); content && !content->empty()) {
    appendWithin(text_, *content, limits_.maxAnswerBytes, "answer");
    grew = true;
  }
  if (stringMember(*delta, "refusal")) refused_ = true;
  const json* toolCalls = member(*delta, "tool_calls");
  if (toolCalls && toolCalls->is_array()) {
    std::int64_t position = 0;
    for (const json& element : *toolCalls) {
      // The place in the array stands in for a missing "index". It advances for skipped elements
      // too, so in [5, {...}] the object gets key 1.
      std::int64_t p = position++;
      if (!element.is_object()) continue;
      std::int64_t key = integerMember(element, "index").value_or(p);
      if (!calls_.contains(key) && calls_.size() >= limits_.maxBlocks) throw StreamLimitError("tool calls");
      Call& call = calls_[key];
      // A non-empty id or name replaces the earlier one instead of extending it, so later pieces
      // that leave it out or send it empty do not erase it.
      if (const std::string* id = stringMember(element, "id"); id && !id->empty()) {
        if (id->size() > limits_.maxArgumentBytes) throw StreamLimitError("tool arguments");
        call.id = *id;
      }
      const json* function = member(element, "function");
      if (function && function->is_object()) {
        if (const std::string* name = stringMember(*function, "name"); name && !name->empty()) {
          if (name->size() > limits_.maxArgumentBytes) throw StreamLimitError("tool arguments");
          call.name = *name;
        }
        const json* arguments = member(*function, "arguments");
        if (arguments && arguments->is_string()) {
          // Text arguments arrive in fragments and are joined: {"a": and then 1} give {"a":1}.
          // Arguments sent as an object are taken as complete and replace what was collected.
          appendWithin(call.arguments, arguments->get_ref<const std::string&>(), limits_.maxArgumentBytes,
                       "tool arguments");
        } else if (arguments && arguments->is_object()) {
          std::string written = AIChat::compactJSON(*arguments);
          if (written.size() > limits_.maxArgumentBytes) throw StreamLimitError("tool arguments");
          call.arguments = std::move(written);
        }
      }
    }
  }
  return grew;
}

RoundOutput OpenAIParser::finish() {
  RoundOutput out;
  json toolCalls = json::array();
  for (auto& [key, record] : calls_) {
    // A call that never received a name is left out of both the calls and the message.
    if (record.name.empty()) continue;
    AIToolCall call;
    // The made-up id, "call_0" for key 0, goes into both the message and the returned call, so the
    // two still match.
    call.id = record.id.empty() ? "call_" + std::to_string(key) : record.id;
    call.name = record.name;
    // Arguments that are empty or only spaces and tabs become "{}"; anything else is passed on as
    // received, without parsing.
    std::size_t first = record.arguments.find_first_not_of(" \t");
    call.arguments = first == std::string::npos ? "{}" : record.arguments;
    toolCalls.push_back(
        {{"id", call.id}, {"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    out.calls.push_back(std::move(call));
  }
  calls_.clear();
  // Reads `text_`, so it must come before the move into `out.text`. A turn with no text gets a
  // null content.
  out.message = {{"role", "assistant"}, {"content", text_.empty() ? json(nullptr) : json(text_)}};
  if (!toolCalls.empty()) out.message["tool_calls"] = std::move(toolCalls);
  out.text = std::move(text_);
  out.refused = refused_;
  return out;
}

bool PlainAnswer::feed(const json& event) {
  if (messagesFormat) {
    const std::string* type = stringMember(event, "type");
    if (!type) return false;
    const json* delta = member(event, "delta");
    if (!delta || !delta->is_object()) return false;
    if (*type == "content_block_delta") {
      const std::string* deltaType = stringMember(*delta, "type");
      const std::string* piece = stringMember(*delta, "text");
      if (deltaType && *deltaType == "text_delta" && piece) {
        appendWithin(text, *piece, limits.maxAnswerBytes, "answer");
        return true;
      }
    } else if (*type == "message_delta") {
      const std::string* reason = stringMember(*delta, "stop_reason");
      if (reason && *reason == "refusal") refused = true;
    }
    return false;
  }
  const json* choices = member(event, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return false;
  // `member` returns null when the first choice is not an object, so no separate check is needed
  // here.
  const json* delta = member((*choices)[0], "delta");
  if (!delta || !delta->is_object()) return false;
  bool grew = false;
  if (const std::string* content = stringMember(*delta, "content")) {
    appendWithin(text, *content, limits.maxAnswerBytes, "answer");
    grew = true;
  }
  if (stringMember(*delta, "refusal")) refused = true;
  return grew;
}

}  // namespace quenvale
