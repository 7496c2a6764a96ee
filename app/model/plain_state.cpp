// The remaining plain state of the model: the assistant panel's closing, the view calendar and the address fields'
// labels.
#include <utility>

#include "app/model/app_model.hpp"

namespace kestovar {

void AppModel::resumeApprovalWaiters() {
  auto waiters = std::exchange(aiApprovalWaiters, {});
  for (auto& [id, waiter] : waiters) waiter->finish(false);
  // Every answer still working stops where it is: its text stays, its card goes.
  bool working = false;
  for (const auto& [key, turns] : aiChats.peek()) working = working || (!turns.empty() && turns.back().isWorking);
  if (!working) return;
  aiChats.patch([](auto& chats) {
    for (auto& [key, turns] : chats) {
      if (turns.empty() || !turns.back().isWorking) continue;
      turns.back().isWorking = false;
      turns.back().approval.reset();
    }
  });
}

void AppModel::aiPanelShownDidChange(bool previous) {
  settings().set("aiPanelShown", aiPanelShown.peek());
  if (!previous || aiPanelShown.peek()) return;
  // Closing the panel stops its turn: a tool call waiting for approval is refused, not left.
  if (stopAIWork)
    stopAIWork();
  else if (aiWork && !aiWork->isFinished())
    aiWork->cancel();
  resumeApprovalWaiters();
}

quenvale::Calendar AppModel::viewCalendar(quenvale::Calendar user) const {
  if (auto stored = settings().object("calendarFirstWeekday")) {
    const auto* number = stored->asInteger();
    if (number && *number >= 1 && *number <= 7) user.firstWeekday = static_cast<int>(*number);
  }
  return user;
}

AppModel::AddressFieldLabels AppModel::addressFieldLabels(const std::string& placeholder, const std::string& label) {
  AddressFieldLabels labels;
  if (!placeholder.empty()) labels.placeholder = placeholder;
  labels.accessibilityLabel = label.empty() ? placeholder : label;
  return labels;
}

std::optional<std::string> AppModel::addressFieldUpdate(const std::string& shown, const std::string& bound) {
  if (shown == bound) return std::nullopt;
  return bound;
}

}  // namespace kestovar
