// Asking for access to the contacts off the caller's thread.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "core/contacts/contact_access.hpp"

namespace quenvale {

namespace {

// A named type, not a lambda: a lambda kept in a coroutine frame has no linkage.
struct AskForAccess {
  std::shared_ptr<ContactBook> book;
  asio::awaitable<bool> operator()() const {
    try {
      co_return book->requestAccess();
    } catch (const std::exception&) {
      co_return false;
    }
  }
};

}  // namespace

asio::awaitable<bool> requestAccessAsync(std::shared_ptr<ContactBook> book, asio::any_io_executor work) {
  if (!book) co_return false;
  AskForAccess ask{std::move(book)};
  co_return co_await asio::co_spawn(work, std::move(ask), asio::use_awaitable);
}

}  // namespace quenvale
