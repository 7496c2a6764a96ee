#pragma once
// The lines of the stdio transport, from bytes as they arrive on standard input. No I/O.
//
// A line longer than the application takes as one message is not kept: its bytes are passed by
// as they come (so memory stays bounded whatever an assistant writes), and only the id of the
// JSON-RPC message is looked for in them, so that the message can still be answered.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestovar::bridge {

/// The largest body the application's MCP endpoint takes (its route's body limit); a message
/// the bridge could not forward whole is answered by the bridge itself.
inline constexpr std::size_t maxMessageBytes = 41'943'040;

/// Finds the "id" member of a JSON object given in pieces, without keeping the object: only the
/// top-level members' names and the id's own text are held. An id is a string, a number or null
/// (JSON-RPC 2.0 section 4) of at most `maxIdBytes`; anything else is no id.
class IdScanner {
 public:
  void feed(std::string_view bytes);
  /// The id, after the whole text was fed: the last top-level "id" member, when the text is an
  /// object and that member's value is an id.
  std::optional<nlohmann::json> id() const;

  static constexpr std::size_t maxIdBytes = 1024;

 private:
  enum class Phase { start, inObject, notObject };
  Phase phase_ = Phase::start;
  std::size_t depth_ = 0;  // 1 inside the top-level object
  bool inString_ = false;
  bool escaped_ = false;
  bool expectingKey_ = true;  // at depth 1: the next string is a member's name
  bool readingKey_ = false;   // that name is being read
  std::string key_;           // the top-level name being read (cut after a few bytes)
  bool inIdValue_ = false;    // the value of a top-level "id" is being read
  std::string idText_;        // its text
  bool idTooLong_ = false;
  std::optional<std::string> lastId_;  // the text of the last complete "id" value
};

class LineReader {
 public:
  /// One line: a message to forward, or one too long, of which only its id may be known.
  struct Line {
    std::string text;                    ///< without its line feed; empty when oversized
    bool oversized = false;              ///< longer than the limit
    std::optional<nlohmann::json> id{};  ///< for an oversized line: its message's id, if found
  };

  explicit LineReader(std::size_t limit = maxMessageBytes) : limit_(limit) {}

  /// Takes the next bytes; the lines they complete, in order.
  std::vector<Line> push(std::string_view bytes);
  /// The end of input: the last line when it had no line feed.
  std::optional<Line> finish();

 private:
  void take(std::string_view bytes);
  Line complete();

  std::size_t limit_;
  std::string pending_;
  bool oversized_ = false;
  IdScanner scanner_;
  bool any_ = false;  // bytes of a line were read since the last line feed
};

}  // namespace kestovar::bridge
