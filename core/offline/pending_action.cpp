/*
 * Turns a queued action and its payload into JSON text and back. An action becomes an object with
 * one key, its case name, whose value holds the argument under "_0"; the payload wraps that action
 * with its locations and an optional copying list. Encoding and decoding share one name table, so
 * the two directions agree on the keys. Text that doesn't parse or fit this shape ends in
 * PendingDecodingError.
 */
#include "core/offline/pending_action.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/model/json_forms.hpp"
#include "core/support/store_json.hpp"

namespace quenvale {

namespace {

using json = nlohmann::json;

// Indexed by the numeric value of PendingAction::Case, so the order here must follow the enum; a
// swapped pair would write and read actions under the wrong name.
constexpr std::array<std::string_view, 6> caseNames = {"seen",      "flagged",       "move",
                                                       "flagColor", "moveToMailbox", "erase"};

constexpr std::string_view invalidKeyCount = "Invalid number of keys found, expected one.";

std::optional<PendingAction::Case> caseNamed(std::string_view name) {
  for (std::size_t i = 0; i < caseNames.size(); ++i)
    if (caseNames[i] == name) return static_cast<PendingAction::Case>(i);
  return std::nullopt;
}

}  // namespace

std::string_view PendingAction::caseName() const { return caseNames[static_cast<std::size_t>(case_)]; }

// Differs from caseName() for flagged alone: kind() gives "flag" while the JSON key stays
// "flagged", so the two aren't interchangeable.
std::string_view PendingAction::kind() const { return case_ == Case::flagged ? "flag" : caseName(); }

void to_json(json& j, const PendingAction& action) {
  json value = json::object();
  switch (action.which()) {
    case PendingAction::Case::seen:
    case PendingAction::Case::flagged:
      value["_0"] = action.flag();
      break;
    case PendingAction::Case::move:
      value["_0"] = action.role();
      break;
    case PendingAction::Case::flagColor:
      value["_0"] = action.color();
      break;
    case PendingAction::Case::moveToMailbox:
      value["_0"] = action.mailboxId();
      break;
    // Takes no argument, so the result is {"erase":{}}; the empty object is still needed, as
    // decoding rejects a value that isn't an object.
    case PendingAction::Case::erase:
      break;
  }
  j = json::object();
  j[std::string(action.caseName())] = std::move(value);
}

void from_json(const json& j, PendingAction& action) {
  if (!j.is_object()) throw PendingDecodingError("The action is not an object.");
  std::optional<PendingAction::Case> found;
  const json* value = nullptr;
  int count = 0;
  // Unknown keys are skipped and don't count: {"seen":{"_0":true},"x":1} decodes as seen, while
  // "seen" beside "erase" gives a count of 2 and is refused, as is an object with no known key.
  for (const auto& [name, member] : j.items()) {
    if (auto c = caseNamed(name)) {
      ++count;
      found = c;
      value = &member;
    }
  }
  if (count != 1) throw PendingDecodingError(std::string(invalidKeyCount));
  if (!value->is_object())
    throw PendingDecodingError("The value of action \"" + std::string(caseNames[static_cast<std::size_t>(*found)]) +
                               "\" is not an object.");
  switch (*found) {
    case PendingAction::Case::seen:
      action = PendingAction::seen(value->at("_0").get<bool>());
      break;
    case PendingAction::Case::flagged:
      action = PendingAction::flagged(value->at("_0").get<bool>());
      break;
    case PendingAction::Case::move:
      action = PendingAction::move(value->at("_0").get<MailboxRole>());
      break;
    case PendingAction::Case::flagColor:
      action = PendingAction::flagColor(value->at("_0").get<FlagColor>());
      break;
    case PendingAction::Case::moveToMailbox: {
      const auto& id = value->at("_0");
      // Checked first because get would silently truncate a fraction, turning 3.7 into mailbox 3.
      if (!id.is_number_integer()) throw PendingDecodingError("The mailbox id is not an integer.");
      action = PendingAction::moveToMailbox(id.get<std::int64_t>());
      break;
    }
    case PendingAction::Case::erase:
      action = PendingAction::erase();
      break;
  }
}

void to_json(json& j, const PendingPayload& payload) {
  j = json::object();
  j["action"] = payload.action;
  j["locations"] = payload.locations;
  if (!payload.copying.empty()) j["copying"] = payload.copying;
}

void from_json(const json& j, PendingPayload& payload) {
  from_json(j.at("action"), payload.action);
  payload.locations = j.at("locations").get<std::vector<ServerLocation>>();
  // Cleared first so a reused payload keeps no old ids when the key is absent, as it is for an
  // empty list, or null.
  payload.copying.clear();
  if (auto copying = j.find("copying"); copying != j.end() && !copying->is_null())
    payload.copying = copying->get<std::vector<std::int64_t>>();
}

std::string encodePendingPayload(const PendingPayload& payload) { return storeJsonText(json(payload)); }

PendingPayload decodePendingPayload(std::string_view text) {
  try {
    return json::parse(text).get<PendingPayload>();
  } catch (const PendingDecodingError&) {
    throw;
  } catch (const json::exception& error) {
    throw PendingDecodingError(error.what());
  }
}

}  // namespace quenvale
