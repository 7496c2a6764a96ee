// The addresses seen in mail that the address fields complete from: the store's correspondents,
// read away from the main thread at most once every five minutes.
#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"

namespace kestovar {

void AppModel::loadKnownAddressesIfNeeded() {
  if (readingAddresses) return;
  if (addressesReadAt) {
    // A read time ahead of the clock (the clock was set back) does not count as recent.
    const auto age = clock().now() - *addressesReadAt;
    if (age >= Clock::Duration::zero() && age <= addressesRefreshAge) return;
  }
  readingAddresses = true;
  std::weak_ptr<AppModel> weak = weak_from_this();
  spawn([weak]() -> asio::awaitable<void> { co_await loadKnownAddresses(weak); });
}

asio::awaitable<void> AppModel::loadKnownAddresses(std::weak_ptr<AppModel> weak) {
  using Addresses = std::vector<quenvale::EmailAddress>;
  std::shared_ptr<quenvale::AppDatabase> db;
  asio::any_io_executor background;
  if (auto model = weak.lock()) {
    db = model->db_;
    background = model->env_.background;
  } else {
    co_return;
  }
  std::function<std::optional<Addresses>()> read = [db]() -> std::optional<Addresses> {
    try {
      auto found = db->correspondents(std::nullopt, knownAddressLimit);
      Addresses addresses;
      addresses.reserve(found.size());
      for (auto& person : found) {
        if (!person.isAutomated()) addresses.emplace_back(std::move(person.name), std::move(person.address));
      }
      return addresses;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto addresses = co_await runOffMain<std::optional<Addresses>>(background, std::move(read));
  auto model = weak.lock();
  if (!model) co_return;
  model->readingAddresses = false;
  if (!addresses) co_return;
  model->addressesReadAt = model->clock().now();
  model->mailAddresses.modify([&](Addresses& list) { list = std::move(*addresses); });
}

}  // namespace kestovar
