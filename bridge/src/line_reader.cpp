#include "bridge/src/line_reader.hpp"

namespace kestovar::bridge {

void IdScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (phase_ == Phase::notObject) return;
    if (phase_ == Phase::start) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c != '{') {
        phase_ = Phase::notObject;
        return;
      }
      phase_ = Phase::inObject;
      depth_ = 1;
      continue;
    }
    if (depth_ == 0) continue;  // after the object: the text's rest does not change its id

    const auto keep = [&](char k) {
      if (readingKey_) {
        // Only whether the name is "id" matters.
        if (key_.size() < 3) key_.push_back(k);
      } else if (inIdValue_) {
        if (idText_.size() < maxIdBytes)
          idText_.push_back(k);
        else
          idTooLong_ = true;
      }
    };
    const auto endIdValue = [&] {
      lastId_ = idTooLong_ ? std::string("{}") : idText_;  // "{}" is no id
      inIdValue_ = false;
      idText_.clear();
      idTooLong_ = false;
    };

    if (inString_) {
      if (escaped_) {
        escaped_ = false;
        // An escaped character makes a name other than the plain "id".
        if (readingKey_) key_ = "---";
        if (inIdValue_) keep(c);
      } else if (c == '\\') {
        escaped_ = true;
        if (inIdValue_) keep(c);
      } else if (c == '"') {
        inString_ = false;
        if (readingKey_) {
          readingKey_ = false;
          expectingKey_ = false;
        } else {
          keep(c);
        }
      } else {
        keep(c);
      }
      continue;
    }

    switch (c) {
      case '"':
        inString_ = true;
        if (depth_ == 1 && expectingKey_ && !inIdValue_) {
          readingKey_ = true;
          key_.clear();
        } else {
          keep(c);
        }
        break;
      case '{':
      case '[':
        keep(c);
        ++depth_;
        break;
      case '}':
      case ']':
        if (depth_ == 1) {
          if (inIdValue_) endIdValue();
        } else {
          keep(c);
        }
        --depth_;
        break;
      case ':':
        if (depth_ == 1 && !expectingKey_ && !inIdValue_) {
          inIdValue_ = key_ == "id";
        } else {
          keep(c);
        }
        break;
      case ',':
        if (depth_ == 1) {
          if (inIdValue_) endIdValue();
          expectingKey_ = true;
        } else {
          keep(c);
        }
        break;
      default:
        keep(c);
    }
  }
}

std::optional<nlohmann::json> IdScanner::id() const {
  // Only a whole object says for sure which id it carries.
  if (phase_ != Phase::inObject || depth_ != 0 || !lastId_) return std::nullopt;
  auto value = nlohmann::json::parse(*lastId_, nullptr, false);
  if (value.is_string() || value.is_number() || value.is_null()) return value;
  return std::nullopt;
}

void LineReader::take(std::string_view bytes) {
  if (!bytes.empty()) any_ = true;
  if (!oversized_ && pending_.size() + bytes.size() > limit_) {
    // Past the limit the line is only scanned for its id, never kept.
    oversized_ = true;
    scanner_.feed(pending_);
    std::string().swap(pending_);
  }
  if (oversized_) {
    scanner_.feed(bytes);
  } else {
    pending_.append(bytes);
  }
}

LineReader::Line LineReader::complete() {
  Line line;
  if (oversized_) {
    line.oversized = true;
    line.id = scanner_.id();
    scanner_ = IdScanner();
    oversized_ = false;
  } else {
    line.text = std::move(pending_);
    pending_.clear();
  }
  any_ = false;
  return line;
}

std::vector<LineReader::Line> LineReader::push(std::string_view bytes) {
  std::vector<Line> lines;
  // Only the new bytes are searched for line ends: a long message arrives in many reads.
  for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
    take(bytes.substr(0, end));
    lines.push_back(complete());
  }
  take(bytes);
  return lines;
}

std::optional<LineReader::Line> LineReader::finish() {
  if (!any_) return std::nullopt;
  return complete();
}

}  // namespace kestovar::bridge
