/*
 * Turns a choice of what a page may load into WebKit content rules and a name to keep the compiled
 * list under. The JSON depends on rule order, since each exception lifts only the rules before it.
 * The name of a per-frame list is derived from that JSON, so equal rules lead to the same compiled
 * list.
 */
#include "app/window/webview/block_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

namespace kestovar::web {

namespace {

nlohmann::json rule(const std::string& filter, const char* action) {
  return {{"trigger", {{"url-filter", filter}}}, {"action", {{"type", action}}}};
}

}  // namespace

BlockRules BlockRules::forFrames(std::vector<std::string> prefixes) {
  // Sorting makes the order of the caller's prefixes irrelevant to the JSON and the identifier,
  // and it brings duplicates together, as std::unique removes only adjacent ones.
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  if (prefixes.empty()) return blocked();
  return {Remote::someFrames, std::move(prefixes)};
}

std::string escapeRulePattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    // For example, "a.b?" becomes "a\.b\?", so the dot no longer matches just any character.
    if (std::string_view(".*+?^$()[]{}|\\/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string BlockRules::json() const {
  // The rules' patterns have no alternation, hence one rule per scheme let through.
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back(rule(".*", "block"));
  rules.push_back(rule(std::string("^") + partScheme + ":", "ignore-previous-rules"));
  rules.push_back(rule("^data:", "ignore-previous-rules"));
  rules.push_back(rule(std::string("^") + pageScheme + ":", "ignore-previous-rules"));
  switch (remote) {
    case Remote::blocked:
      break;
    case Remote::allowed:
      rules.push_back(rule("^https?://", "ignore-previous-rules"));
      break;
    case Remote::someFrames: {
      auto allow = rule("^https?://", "ignore-previous-rules");
      nlohmann::json patterns = nlohmann::json::array();
      // The anchor ties the prefix to the start of the frame's address; without it, an address
      // that merely contains the prefix would match too.
      for (const auto& prefix : frames) patterns.push_back("^" + escapeRulePattern(prefix));
      allow["trigger"]["if-frame-url"] = std::move(patterns);
      rules.push_back(std::move(allow));
      break;
    }
  }
  // A link's "ping" would tell its owner of the click whatever the page may load; never sent.
  auto ping = rule(".*", "block");
  ping["trigger"]["resource-type"] = nlohmann::json::array({"ping"});
  // This must stay last: placed before the http and https exception, it would be lifted along with
  // the first block.
  rules.push_back(std::move(ping));
  return rules.dump();
}

std::string BlockRules::identifier() const {
  switch (remote) {
    case Remote::blocked:
      return "kestovar.block-remote";
    case Remote::allowed:
      return "kestovar.allow-remote";
    case Remote::someFrames:
      break;
  }
  // Sixteen hexadecimal digits and the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(json()));
  // WebLayer removes stored lists by this "kestovar.frames-" prefix at its start, so both places
  // must change together.
  return std::string("kestovar.frames-") + hex;
}

}  // namespace kestovar::web
