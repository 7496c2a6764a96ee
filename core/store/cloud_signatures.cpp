/*
 * Converts between the signature payload and its JSON text. Encoding cannot refuse a payload,
 * while decoding is strict: small checking helpers throw a private exception on the first value of
 * the wrong shape, and the decoder turns that into an empty result, so a caller gets a whole
 * payload or none. Dates pass through a pair of functions that move between the clock's epoch and
 * the 2001 reference date. Whether positions lie within the items is left to the importer.
 */
#include "core/store/cloud_signatures.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/support/store_json.hpp"

namespace quenvale {
namespace {

using nlohmann::json;
// Thrown by the helpers below and caught in decodeCloudSignatures, so it does not leave this code.
struct Unreadable {};

// Unix time 978307210 is written as 10; dates before 2001 come out negative.
double secondsSinceReferenceDate(Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceDateOffsetSeconds;
}

Date dateFromReferenceSeconds(double seconds) {
  const double unix = seconds + referenceDateOffsetSeconds;
  // The clock's range (a 64-bit count of its ticks) bounds the dates it can hold.
  const double limit = std::chrono::duration<double>(Date::duration::max()).count() * 0.99;
  // Converting a value beyond the clock's range to its integer ticks would be undefined. The one
  // percent margin keeps rounding in the double from reaching that edge.
  if (!std::isfinite(unix) || std::fabs(unix) > limit) throw Unreadable{};
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(unix)));
}

// Treats a null member like an absent one. The pointer refers into `object`, so it is valid only
// as long as that document lives.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& required(const json& object, const char* key) {
  if (const json* value = member(object, key)) return *value;
  throw Unreadable{};
}

std::string text(const json& value) {
  if (!value.is_string()) throw Unreadable{};
  return value.get<std::string>();
}

std::int64_t integer(const json& value) {
  // The parser stores non-negative integers as unsigned, so this is the usual branch.
  // 9223372036854775808, one above the signed maximum, is refused instead of wrapping to a
  // negative position; 1.0 is a float and fails the integer check below.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw Unreadable{};
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (!value.is_number_integer()) throw Unreadable{};
  return value.get<std::int64_t>();
}

const json& object(const json& value) {
  if (!value.is_object()) throw Unreadable{};
  return value;
}

const json& array(const json& value) {
  if (!value.is_array()) throw Unreadable{};
  return value;
}

}  // namespace

std::string encodeCloudSignatures(const CloudSignatures& value) {
  json items = json::array();
  for (const auto& item : value.items) {
    items.push_back(
        {{"name", item.name}, {"html", item.html}, {"createdAt", secondsSinceReferenceDate(item.createdAt)}});
  }
  // `defaults` is written even when empty, because decoding requires it.
  json document = {{"items", std::move(items)}, {"defaults", json::object()}};
  for (const auto& [syncId, position] : value.defaults) document["defaults"][syncId] = position;
  if (value.accounts) {
    document["accounts"] = json::object();
    for (const auto& [syncId, positions] : *value.accounts) document["accounts"][syncId] = positions;
  }
  if (value.known) document["known"] = *value.known;
  return storeJsonText(document);
}

std::optional<CloudSignatures> decodeCloudSignatures(std::string_view text) {
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  try {
    CloudSignatures out;
    object(document);
    for (const json& item : array(required(document, "items"))) {
      object(item);
      const json& createdAt = required(item, "createdAt");
      if (!createdAt.is_number()) throw Unreadable{};
      // The parameter `text` hides the helper of that name, hence the qualified call.
      out.items.push_back({quenvale::text(required(item, "name")), quenvale::text(required(item, "html")),
                           dateFromReferenceSeconds(createdAt.get<double>())});
    }
    for (const auto& [syncId, position] : object(required(document, "defaults")).items()) {
      out.defaults[syncId] = integer(position);
    }
    if (const json* accounts = member(document, "accounts")) {
      out.accounts.emplace();
      for (const auto& [syncId, positions] : object(*accounts).items()) {
        // Creates the entry before reading its positions, so an account with an empty array stays
        // in the map with an empty list.
        auto& list = (*out.accounts)[syncId];
        for (const json& position : array(positions)) list.push_back(integer(position));
      }
    }
    if (const json* known = member(document, "known")) {
      out.known.emplace();
      for (const json& syncId : array(*known)) out.known->push_back(quenvale::text(syncId));
    }
    return out;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

}  // namespace quenvale
