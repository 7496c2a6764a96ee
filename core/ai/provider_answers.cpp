/*
 * Gathers an error body line by line until it has enough characters or bytes, joining lines
 * without their breaks, and takes the sorted model ids from a listing, skipping entries without a
 * string id.
 */
#include "core/ai/provider_answers.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/support/unicode_text.hpp"

namespace quenvale {

bool ErrorBodyText::endLine() {
  characters_ += unicode::characterCount(line_);
  text_ += line_;
  line_.clear();
  return characters_ >= wantedCharacters || text_.size() >= maxBytes_;
}

bool ErrorBodyText::push(std::string_view piece) {
  if (done_) return true;
  for (char c : piece) {
    // The "\r" of a "\r\n" has already ended the line, so its "\n" is skipped, even when it opens
    // the next piece.
    if (c == '\n' && afterCR_) {
      afterCR_ = false;
      continue;
    }
    afterCR_ = c == '\r';
    if (c == '\n' || c == '\r') {
      if (endLine()) return done_ = true;
    } else {
      line_ += c;
      // Keeps a body without line breaks from growing past maxBytes_.
      if (text_.size() + line_.size() >= maxBytes_ && endLine()) return done_ = true;
    }
  }
  return false;
}

std::string ErrorBodyText::finish() {
  if (!done_) {
    endLine();
    done_ = true;
  }
  // Moves the text out, so call it once.
  return std::move(text_);
}

std::vector<std::string> modelIdsOfListing(std::string_view body) {
  const nlohmann::json parsed = nlohmann::json::parse(body);  // a body that is not JSON fails with the reader's error
  std::vector<std::string> ids;
  if (parsed.is_object()) {
    auto data = parsed.find("data");
    if (data != parsed.end() && data->is_array()) {
      for (const nlohmann::json& model : *data) {
        if (!model.is_object()) continue;
        auto id = model.find("id");
        if (id != model.end() && id->is_string()) ids.push_back(id->get<std::string>());
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace quenvale
