#pragma once
// Handing a request's work from a connection's thread to a strand of the server's pool. When the
// request's client leaves, the work is cancelled on that strand (Asio's cancellation slots are
// not safe to use across threads, so the connection's own cancellation is not passed through);
// work that has not begun by then never begins.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <system_error>

#include "api/http/client_presence.hpp"

namespace mailapi {

template <class T>
asio::awaitable<T> handOff(asio::any_io_executor strand, std::shared_ptr<ClientPresence> presence,
                           asio::awaitable<T> work) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  if (presence && !presence->whenLeft([strand, signal] {
        asio::post(strand, [signal] { signal->emit(asio::cancellation_type::all); });
      }))
    throw std::system_error(asio::error::operation_aborted);
  co_return co_await asio::co_spawn(strand, std::move(work),
                                    asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

}  // namespace mailapi
