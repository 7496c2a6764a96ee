#pragma once
// What the bridge reads of the JSON-RPC messages it forwards and of the answers it writes.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestovar::bridge {

// Whether the message is a JSON object whose "method" is one of the methods the application lets
// through without a bearer token: "initialize", "notifications/initialized", "tools/list", "ping".
bool isOpenMethod(std::string_view message);

// Whether the message is a JSON object whose "method" only reads what the application holds
// (the start of a session, the lists of tools, resources and prompts, reading one of these, a
// ping): sent twice, it changes nothing there. "tools/call" is not among them, whatever the tool.
bool isReadOnlyMethod(std::string_view message);

// A JSON-RPC error answer (code -32000, `text` as its message) to `message`, carrying the message's
// "id" as received, null included. None when the message is not a JSON object with an "id"
// (a notification, a batch, unparsable text): those get no answer.
std::optional<std::string> jsonRPCError(std::string_view message, std::string_view text);

// A JSON-RPC error answer with this id, code and message.
std::string jsonRPCErrorWithId(const nlohmann::json& id, int code, std::string_view text);

// What the assistant gets for `message` when the application answered it with `status` and
// `body`: a JSON-RPC response as it came (an error with a null id given the message's id, so
// that the client can match it); any other body, an HTTP error's included, as a JSON-RPC error
// for the message's id carrying the body's text. None when there is nothing to answer (a
// notification's refusal, or an empty body).
std::optional<std::string> answerFor(std::string_view message, int status, std::string_view body);

// The bytes of one output line for an answer body: a body that spans several lines is written
// again compactly when it is JSON (the stdio transport frames one message a line); anything else
// is kept as received. Ends with one line feed.
std::string outputLine(std::string_view answer);

}  // namespace kestovar::bridge
