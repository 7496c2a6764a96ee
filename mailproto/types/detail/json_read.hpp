#pragma once
// Strict readers for the coded forms. Internal to the types library.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mailproto/types/types_json.hpp"

namespace tarnwick::detail {

/// An integer (no fraction) in [min, max], else DecodingError on `key`.
std::int64_t readInteger(const nlohmann::json& j, const std::string& key, std::int64_t min, std::int64_t max);
std::uint64_t readUnsigned64(const nlohmann::json& j, const std::string& key);
std::uint32_t readUnsigned32(const nlohmann::json& j, const std::string& key);
std::string readString(const nlohmann::json& j, const std::string& key);
bool readBool(const nlohmann::json& j, const std::string& key);

/// The value under a required key; DecodingError when missing.
const nlohmann::json& required(const nlohmann::json& object, const std::string& key);
/// The value under an optional key; nothing when missing or null.
const nlohmann::json* optional(const nlohmann::json& object, const std::string& key);
void requireObject(const nlohmann::json& j, const std::string& what);

}  // namespace tarnwick::detail
