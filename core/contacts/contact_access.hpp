#pragma once
// Asking for access to the contacts without holding the caller's thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>

#include "core/contacts/contact_book.hpp"

namespace quenvale {

/// ContactBook::requestAccess() asked on `work`, an executor whose threads may wait (a
/// permission prompt, a round trip to the system's store), the caller resuming on its own
/// executor with the answer: the caller's thread is never held. Never fails: a book that cannot
/// ask answers false.
asio::awaitable<bool> requestAccessAsync(std::shared_ptr<ContactBook> book, asio::any_io_executor work);

}  // namespace quenvale
