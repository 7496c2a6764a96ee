#pragma once
// What the chat layer reads from a provider's answers besides the event stream: the text of an
// error answer's body, read as it arrives, and a local server's list of models. No I/O here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

/// The text of an error answer's body: its lines joined without their breaks (LF, CR or CR LF),
/// read until they hold 4,001 characters or more, or their bytes reach `maxBytes`, or the body
/// ends. The rest of a long body need not be read.
class ErrorBodyText {
 public:
  explicit ErrorBodyText(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  /// Takes the next bytes of the body; true once enough is read.
  bool push(std::string_view piece);
  /// The text, once the body ended or push said enough.
  std::string finish();

  /// Enough characters to find the provider's message in any body.
  static constexpr std::size_t wantedCharacters = 4001;

 private:
  bool endLine();

  std::size_t maxBytes_;
  std::string text_;
  std::string line_;
  std::size_t characters_ = 0;
  bool afterCR_ = false;
  bool done_ = false;
};

/// The ids of a local server's "models" listing ("data", each entry's "id" when it is a text),
/// sorted. Throws the JSON reader's error (nlohmann::json::exception: a parse error, or a number
/// too large for one) for a body that is not readable JSON.
std::vector<std::string> modelIdsOfListing(std::string_view body);

}  // namespace quenvale
