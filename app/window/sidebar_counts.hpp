#pragma once
// The counts the sidebar shows, read from the store off the main thread and applied on it.
// The model calls this through its refreshCountsAndList hook until its own count reload is
// built; a newer reload makes an older one's result stale, and a stale result is dropped.

#include <vector>

#include "app/model/model_types.hpp"
#include "core/model/mailbox.hpp"
#include "core/rules/smart_mailbox.hpp"
#include "core/store/app_database.hpp"

namespace kestovar {

class AppModel;

/// Unread counts of every mailbox, and the counts of the unified, smart and drafts scopes.
Counts readSidebarCounts(const quenvale::AppDatabase& db, const std::vector<quenvale::Account>& accounts,
                         const std::vector<quenvale::Mailbox>& mailboxes,
                         const std::vector<quenvale::SmartMailbox>& smartMailboxes);

/// Sets the model's refreshCountsAndList hook (when it has none) to a background count reload.
void installSidebarCounts(AppModel& model);

}  // namespace kestovar
