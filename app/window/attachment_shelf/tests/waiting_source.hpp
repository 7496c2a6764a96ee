#pragma once
// The engine's cache as the display tests of the attachment files see it: files named in `onDisk`
// are there, and a download of any other waits until it is cancelled; it counts the downloads
// started and cancelled.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "app/model/messages/attachment_ops.hpp"

namespace kestovar::shelf::testing {

namespace fs = std::filesystem;
using quenvale::Attachment;

/// Completes only when its caller is cancelled.
template <class Token>
auto untilCancelled(Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto held = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
        slot.assign([held](asio::cancellation_type) {
          if (!*held) return;
          auto h = std::move(**held);
          held->reset();
          auto executor = asio::get_associated_executor(h);
          asio::post(executor,
                     [h = std::move(h)]() mutable { std::move(h)(std::error_code(asio::error::operation_aborted)); });
        });
      },
      token);
}

/// The engine's cache, as far as the shelf can tell: files listed in `onDisk` are there, a download
/// of any other waits until it is cancelled.
class WaitingSource : public AttachmentSource {
 public:
  explicit WaitingSource(fs::path folder) : folder_(std::move(folder)) {}
  std::optional<fs::path> downloaded(const Attachment& attachment) override {
    if (!attachment.id || !onDisk.contains(*attachment.id)) return std::nullopt;
    const auto file = folder_ / ("part-" + std::to_string(*attachment.id) + ".txt");
    std::ofstream(file) << "Text of " << attachment.filename;
    return file;
  }
  asio::awaitable<fs::path> download(std::int64_t id, std::function<void(double)>) override {
    ++started[id];
    std::error_code error;
    co_await untilCancelled(asio::redirect_error(asio::use_awaitable, error));
    ++cancelled[id];
    throw std::system_error(asio::error::operation_aborted);
  }
  std::set<std::int64_t> onDisk;
  std::map<std::int64_t, int> started;
  std::map<std::int64_t, int> cancelled;

 private:
  fs::path folder_;
};

}  // namespace kestovar::shelf::testing
