/*
 * Turns stored settings into display choices, with a fallback for absent or unusable values.
 */
#include "app/model/messages/reading_choices.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "app/model/start/settings.hpp"

namespace kestovar::reading {

namespace {

}  // namespace

bool loadsRemoteContent(const Settings& settings) { return settings.boolean("loadRemoteContent"); }

bool remoteContentAllowed(const Settings& settings, const quenvale::Message&, bool allowedHere) {
  return allowedHere || loadsRemoteContent(settings);
}

double messageZoom(const Settings& settings) {
  if (!settings.has("messageZoom")) return 1.0;
  const double zoom = settings.number("messageZoom");
  // Runs before the clamp, which NaN would pass through: NaN or -1 gives 1.0, while 0.2 gives 0.5.
  if (!std::isfinite(zoom) || zoom <= 0) return 1.0;
  return std::clamp(zoom, 0.5, 3.0);
}

bool conversationNewestFirst(const Settings& settings) {
  const auto value = settings.object("conversationNewestFirst");
  // Tests whether a Boolean is present, not its value, so a stored false stays false.
  return value && value->asBool() ? *value->asBool() : true;
}

}  // namespace kestovar::reading
