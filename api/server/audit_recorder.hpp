#pragma once
// Writes the local API's audit entries. Entries older than 90 days are deleted at most once a
// minute (by the index on the time), not with every entry: a busy client's calls stay one
// insert each.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/api_client.hpp"

namespace quenvale {
class AppDatabase;
}

namespace mailapi {

class AuditRecorder {
 public:
  using Clock = std::function<quenvale::Date()>;
  AuditRecorder(std::shared_ptr<quenvale::AppDatabase> db, Clock clock = {});

  /// Records one entry; the client's name, else `name`, else "—". Failures of the store are
  /// ignored: an audit entry never fails the call it describes.
  void record(const std::optional<quenvale::APIClient>& client, const std::optional<std::string>& name,
              std::string_view action, std::string_view detail, bool succeeded);
  /// How many times old entries were deleted.
  std::size_t prunes() const { return prunes_; }

 private:
  std::shared_ptr<quenvale::AppDatabase> db_;
  Clock clock_;
  std::atomic<std::int64_t> lastPrune_{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::size_t> prunes_{0};
};

}  // namespace mailapi
