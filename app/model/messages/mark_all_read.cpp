// "Mark All Messages as Read" on a mailbox row: the scope's unread locations are read away from
// the main thread, then marked read as any other read change is (store, list, servers).
#include "app/model/app_model.hpp"
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/mailbox_ops_detail.hpp"
#include "app/model/messages/message_ops.hpp"

namespace kestovar {

asio::awaitable<bool> MailboxOps::markAllRead(quenvale::MailboxScope scope) {
  auto self = shared_from_this();
  auto model = model_.lock();
  auto messages = services_.messages;
  if (!model || !messages) co_return false;
  std::function<std::vector<std::int64_t>()> read = [db = model->db(), scope] {
    try {
      return db->unreadLocationIds(scope);
    } catch (const std::exception&) {
      return std::vector<std::int64_t>{};  // nothing read, nothing to say
    }
  };
  ++running_;
  std::vector<std::int64_t> ids = co_await offMain(std::move(read));
  const bool any = !ids.empty();
  if (any) co_await messages->setSeen(std::move(ids), true);
  --running_;
  co_return any;
}

}  // namespace kestovar
