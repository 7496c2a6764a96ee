// The settings file's text, read and written.
#include "app/model/start/settings_file.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestovar {

namespace {

using Json = nlohmann::json;

// Nesting deeper than this in the file is treated as damage; the model writes one level of
// lists and dictionaries.
constexpr int maxDepth = 32;

// Converts one parsed value and its children, where the root has depth 0 and each level adds 1. A
// single unsupported element, such as null, makes every enclosing call return nothing, so {"a": 1,
// "b": null} is refused as a whole.
std::optional<SettingValue> fromJson(const Json& json, int depth) {
  if (depth > maxDepth) return std::nullopt;
  switch (json.type()) {
    case Json::value_t::boolean:
      return SettingValue(json.get<bool>());
    case Json::value_t::number_integer:
      return SettingValue(json.get<std::int64_t>());
    // The parser reports non-negative integers as unsigned. Those above 2^63 - 1 do not fit the
    // integer kind and become a double, losing precision: 18446744073709551615 is kept as about
    // 1.8e19.
    case Json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return SettingValue(static_cast<double>(value));
      return SettingValue(static_cast<std::int64_t>(value));
    }
    case Json::value_t::number_float:
      return SettingValue(json.get<double>());
    case Json::value_t::string:
      return SettingValue(json.get<std::string>());
    case Json::value_t::array: {
      SettingList list;
      for (const auto& element : json) {
        auto value = fromJson(element, depth + 1);
        if (!value) return std::nullopt;
        list.push_back(std::move(*value));
      }
      return SettingValue(std::move(list));
    }
    case Json::value_t::object: {
      SettingDictionary dictionary;
      for (const auto& [key, element] : json.items()) {
        auto value = fromJson(element, depth + 1);
        if (!value) return std::nullopt;
        dictionary.emplace(key, std::move(*value));
      }
      return SettingValue(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

// The inverse of fromJson, with one branch for each kind that needs its own handling.
Json toJson(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SettingList>) {
          // Created explicitly as an array: a default Json is null, which an empty list would then
          // be written as and which fromJson refuses.
          Json array = Json::array();
          for (const auto& element : v) array.push_back(toJson(element));
          return array;
        } else if constexpr (std::is_same_v<T, SettingDictionary>) {
          Json object = Json::object();
          for (const auto& [key, element] : v) object[key] = toJson(element);
          return object;
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no infinities or NaN.
          return std::isfinite(v) ? Json(v) : Json(0.0);
        } else {
          // Booleans, integers and texts map directly to their JSON types, so they read back as
          // the same kind.
          return Json(v);
        }
      },
      value.value);
}

}  // namespace

// Parsing is told not to throw and marks bad input as discarded instead. Valid JSON whose root is
// not an object, such as [1], is refused too.
std::optional<SettingDictionary> settingsFromText(std::string_view text) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto value = fromJson(json, 0);
  if (!value || !value->asDictionary()) return std::nullopt;
  // Goes through get_if because asDictionary() gives a pointer to const, which would force a copy
  // here.
  return std::move(*std::get_if<SettingDictionary>(&value->value));
}

// The map is ordered by key, so equal settings produce the same text each time.
std::string settingsText(const SettingDictionary& values) { return toJson(SettingValue(values)).dump(2) + "\n"; }

}  // namespace kestovar
