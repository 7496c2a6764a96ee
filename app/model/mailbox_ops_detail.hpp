#pragma once
// MailboxOps' hop away from the main thread, for the files that implement it.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "app/model/app_model.hpp"
#include "app/model/mailbox_ops.hpp"

namespace kestovar {

namespace mailbox_ops_detail {

template <class T>
struct BackgroundBody {
  std::function<T()> body;
  asio::awaitable<T> operator()() const { co_return body(); }
};

}  // namespace mailbox_ops_detail

template <class T>
asio::awaitable<T> MailboxOps::offMain(std::function<T()> body) {
  auto model = model_.lock();
  if (!model || !model->environment().background) co_return body();
  // Named: GCC 12 destroys temporaries of a call inside co_await twice.
  asio::any_io_executor executor = model->environment().background;
  mailbox_ops_detail::BackgroundBody<T> task{std::move(body)};
  co_return co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
}

}  // namespace kestovar
