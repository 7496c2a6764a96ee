#include "app/model/messages/reading_choices.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "app/model/start/settings.hpp"

namespace kestovar::reading {

namespace {

constexpr const char* sendersKey = "remoteContentSenders";

std::string normalised(const std::string& address) {
  std::string out;
  for (char c : address) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t\r\n");
  return out.substr(first, last - first + 1);
}

void store(Settings& settings, const std::set<std::string>& senders) {
  settings.set(sendersKey, textListValue(std::vector<std::string>(senders.begin(), senders.end())));
}

}  // namespace

bool loadsRemoteContent(const Settings& settings) { return settings.boolean("loadRemoteContent"); }

std::set<std::string> remoteContentSenders(const Settings& settings) {
  std::set<std::string> senders;
  if (auto list = settings.textList(sendersKey)) {
    for (const auto& address : *list)
      if (auto one = normalised(address); !one.empty()) senders.insert(std::move(one));
  }
  return senders;
}

bool allowRemoteContent(Settings& settings, const std::string& sender) {
  const std::string address = normalised(sender);
  if (address.empty()) return false;
  auto senders = remoteContentSenders(settings);
  if (senders.insert(address).second) store(settings, senders);
  return true;
}

void disallowRemoteContent(Settings& settings, const std::string& sender) {
  auto senders = remoteContentSenders(settings);
  if (senders.erase(normalised(sender)) > 0) store(settings, senders);
}

bool remoteContentAllowed(const Settings& settings, const quenvale::Message& message, bool allowedHere) {
  if (allowedHere || loadsRemoteContent(settings)) return true;
  const std::string sender = normalised(message.fromAddress);
  return !sender.empty() && remoteContentSenders(settings).count(sender) > 0;
}

double messageZoom(const Settings& settings) {
  if (!settings.has("messageZoom")) return 1.0;
  const double zoom = settings.number("messageZoom");
  if (!std::isfinite(zoom) || zoom <= 0) return 1.0;
  return std::clamp(zoom, 0.5, 3.0);
}

bool conversationNewestFirst(const Settings& settings) {
  const auto value = settings.object("conversationNewestFirst");
  return value && value->asBool() ? *value->asBool() : true;
}

}  // namespace kestovar::reading
