#include "core/accounts/imap_session.hpp"

#include <algorithm>

namespace quenvale {

bool isConnectionError(const std::exception& error) {
  std::string text = error.what();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : {"connection", "closed", "timed out", "timeout", "channel", "not connected", "bye"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

bool isConnectionError(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isConnectionError(e);
  } catch (...) {
    return false;
  }
}

}  // namespace quenvale
