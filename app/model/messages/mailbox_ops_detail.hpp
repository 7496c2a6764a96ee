#pragma once
// MailboxOps' hop away from the main thread, for the files that implement it.
#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

template <class T>
asio::awaitable<T> MailboxOps::offMain(std::function<T()> body) {
  auto model = model_.lock();
  if (!model || !model->environment().background) co_return body();
  // Named: GCC 12 destroys temporaries of a call inside co_await twice.
  asio::any_io_executor executor = model->environment().background;
  detail::OffMainRead<T> task{std::move(body)};
  co_return co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
}

}  // namespace kestovar
