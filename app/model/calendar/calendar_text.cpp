// Splitting a typed line ("Lunch with Ana tomorrow at 12:30") into a title and a date. The
// detector reads English day and time phrases: relative days and weekdays, month names with a
// day, numeric dates (day.month.year, year-month-day, month/day), clock times with a colon, a dot
// or am/pm, noon and midnight, and a span of two times joined by "-", "to" or "until". The first
// phrase found is the date; the rest of the line is the title.

#include <array>
#include <cctype>

#include "app/model/calendar/calendar_model.hpp"

namespace kestovar {

using quenvale::Instant;

namespace {

struct Token {
  enum class Kind { word, number, punctuation };
  Kind kind;
  std::string text;  ///< words lower-cased
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Words, runs of digits and single punctuation characters; spaces only separate. Multi-byte
// characters are words of their own, so a title in any script passes through untouched.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    if (std::isdigit(c)) {
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      tokens.push_back({Token::Kind::number, std::string(text.substr(begin, i - begin)), begin, i});
    } else if (std::isalpha(c) || c >= 0x80) {
      std::string word;
      while (i < text.size()) {
        const unsigned char d = static_cast<unsigned char>(text[i]);
        if (!(std::isalpha(d) || d >= 0x80)) break;
        word.push_back(static_cast<char>(std::tolower(d)));
        ++i;
      }
      tokens.push_back({Token::Kind::word, std::move(word), begin, i});
    } else if (text.substr(i).starts_with("\u2013")) {
      i += 3;
      tokens.push_back({Token::Kind::punctuation, "-", begin, i});
    } else {
      ++i;
      tokens.push_back({Token::Kind::punctuation, std::string(1, static_cast<char>(c)), begin, i});
    }
  }
  return tokens;
}

constexpr std::array<std::string_view, 7> weekdayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                          "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 12> monthNames = {"january",   "february", "march",    "april",
                                                         "may",       "june",     "july",     "august",
                                                         "september", "october",  "november", "december"};

// 1...7 (Sunday first) for a weekday's full name; short forms ("sun", "sat", "wed") are ordinary
// words too often to be read as days.
int weekdayOf(std::string_view word) {
  for (std::size_t i = 0; i < weekdayNames.size(); ++i) {
    if (word == weekdayNames[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

int monthOf(std::string_view word) {
  for (std::size_t i = 0; i < monthNames.size(); ++i) {
    if (word == monthNames[i] || (word.size() == 3 && monthNames[i].starts_with(word)) || (word == "sept" && i == 8))
      return static_cast<int>(i) + 1;
  }
  return 0;
}

int number(const Token& token, int most) {
  if (token.kind != Token::Kind::number || token.text.size() > 4) return -1;
  const int value = std::stoi(token.text);
  return value <= most ? value : -1;
}

struct Day {
  enum class Kind { offset, weekday, date } kind;
  int value = 0;                     ///< days from today, or the weekday
  bool following = false;            ///< "next Friday"
  int year = 0, month = 0, day = 0;  ///< a date; year 0: the next such day from today
};

struct Time {
  int hour = 0;
  int minute = 0;
  std::optional<bool> afternoon;  ///< am (false) or pm (true) when written
};

class PhraseReader {
 public:
  explicit PhraseReader(const std::vector<Token>& tokens) : t_(tokens) {}

  // A day at `i`; moves `i` past it.
  std::optional<Day> day(std::size_t& i) const {
    if (i >= t_.size()) return std::nullopt;
    const Token& token = t_[i];
    if (token.kind == Token::Kind::word) {
      if (token.text == "today") return advance(i, 1, Day{Day::Kind::offset, 0});
      if (token.text == "tomorrow") return advance(i, 1, Day{Day::Kind::offset, 1});
      if (token.text == "next" && i + 1 < t_.size()) {
        if (const int weekday = weekdayOf(t_[i + 1].text); weekday && t_[i + 1].kind == Token::Kind::word)
          return advance(i, 2, Day{Day::Kind::weekday, weekday, true});
      }
      if (const int weekday = weekdayOf(token.text)) return advance(i, 1, Day{Day::Kind::weekday, weekday});
      if (const int month = monthOf(token.text); month && i + 1 < t_.size()) {
        // "March 12", "March 12th", "March 12, 2027"
        if (const int d = number(t_[i + 1], 31); d >= 1) {
          std::size_t j = i + 2;
          skipOrdinal(j);
          Day found{Day::Kind::date, 0, false, yearAt(j), month, d};
          i = j;
          return found;
        }
      }
      return std::nullopt;
    }
    if (token.kind != Token::Kind::number) return std::nullopt;
    // "12 March", "12th of March 2027"
    if (const int d = number(token, 31); d >= 1) {
      std::size_t j = i + 1;
      skipOrdinal(j);
      if (j < t_.size() && t_[j].text == "of") ++j;
      if (j < t_.size() && t_[j].kind == Token::Kind::word) {
        if (const int month = monthOf(t_[j].text)) {
          ++j;
          Day found{Day::Kind::date, 0, false, yearAt(j), month, d};
          i = j;
          return found;
        }
      }
    }
    // 2027-03-12
    if (token.text.size() == 4 && joined(i, '-') && joined(i + 2, '-')) {
      const int m = number(t_[i + 2], 12), d = number(t_[i + 4], 31);
      if (m >= 1 && d >= 1) return advance(i, 5, Day{Day::Kind::date, 0, false, std::stoi(token.text), m, d});
    }
    // 12.03.2027 and 12.03. (day first); 3/12 and 3/12/2027 (month first)
    for (const char separator : {'.', '/'}) {
      if (!joined(i, separator) || i + 2 >= t_.size() || t_[i + 2].kind != Token::Kind::number ||
          t_[i + 2].begin != t_[i + 1].end)
        continue;
      const bool dayFirst = separator == '.';
      const int a = number(token, 31), b = number(t_[i + 2], 31);
      const int d = dayFirst ? a : b, m = dayFirst ? b : a;
      if (d < 1 || m < 1 || m > 12) continue;
      // With a dot, "9.30" is a time unless a year or a closing dot follows.
      std::size_t j = i + 3;
      int year = 0;
      if (joined(i + 2, separator) && i + 4 < t_.size() && t_[i + 4].kind == Token::Kind::number &&
          t_[i + 4].begin == t_[i + 3].end) {
        year = number(t_[i + 4], 9999);
        if (year >= 0 && year < 100) year += 2000;
        j = i + 5;
      } else if (joined(i + 2, separator) && dayFirst) {
        j = i + 4;
      } else if (dayFirst) {
        continue;
      }
      if (year < 0) continue;
      i = j;
      return Day{Day::Kind::date, 0, false, year, m, d};
    }
    return std::nullopt;
  }

  // A time at `i` ("at" before it is taken along); moves `i` past it. `bareStartsSpan`: a bare
  // hour counts when a clock time ends its span (looked at one step ahead, never further).
  std::optional<Time> time(std::size_t& i, bool bareStartsSpan = true) const {
    std::size_t j = i;
    const bool at = j < t_.size() && (t_[j].text == "at" || t_[j].text == "@");
    if (at) ++j;
    if (j >= t_.size()) return std::nullopt;
    if (t_[j].text == "noon" || t_[j].text == "midday") return advance(i, j + 1 - i, Time{12, 0, true});
    if (t_[j].text == "midnight") return advance(i, j + 1 - i, Time{0, 0, false});
    const int hour = number(t_[j], 24);
    if (hour < 0 || t_[j].text.size() > 2) return std::nullopt;
    Time found{hour, 0, std::nullopt};
    std::size_t k = j + 1;
    bool written = false;  // a clock time, not just a number
    if (k + 1 < t_.size() && (t_[k].text == ":" || t_[k].text == ".") && t_[k].begin == t_[j].end &&
        t_[k + 1].kind == Token::Kind::number && t_[k + 1].begin == t_[k].end && t_[k + 1].text.size() == 2) {
      found.minute = number(t_[k + 1], 59);
      if (found.minute < 0) return std::nullopt;
      k += 2;
      written = true;
    }
    if (k < t_.size() && t_[k].kind == Token::Kind::word) {
      std::string_view suffix = t_[k].text;
      if (suffix == "am" || suffix == "a" || suffix == "pm" || suffix == "p") {
        found.afternoon = suffix.front() == 'p';
        if (suffix.size() == 1 && k + 2 < t_.size() && t_[k + 1].text == "." && t_[k + 2].text == "m") {
          k += 2;
          if (k + 1 < t_.size() && t_[k + 1].text == ".") ++k;
        } else if (suffix.size() == 1) {
          return std::nullopt;
        }
        ++k;
        written = true;
      }
    }
    // A bare hour starts a span that ends in a clock time ("3-5pm", "10 to 11:30").
    if (!written && !at && bareStartsSpan && k + 1 < t_.size() && isSpanJoiner(t_[k])) {
      std::size_t end = k + 1;
      written = time(end, false).has_value();
    }
    if (!written && !at) return std::nullopt;
    if (found.afternoon && (found.hour < 1 || found.hour > 12)) return std::nullopt;
    if (!found.afternoon && found.hour > 23) return std::nullopt;
    i = k;
    return found;
  }

  // The end of a span after a time: "- 4pm", "to 16:30", "until 5".
  std::optional<Time> spanEnd(std::size_t& i) const {
    if (i >= t_.size() || !isSpanJoiner(t_[i])) return std::nullopt;
    std::size_t j = i + 1;
    if (j >= t_.size()) return std::nullopt;
    auto end = time(j);
    if (!end) {
      // A bare hour after a joining word still names the end ("3 - 5pm" has been read as "5pm").
      const int hour = number(t_[j], 23);
      if (hour < 0 || t_[j].text.size() > 2) return std::nullopt;
      end = Time{hour, 0, std::nullopt};
      ++j;
    }
    i = j;
    return end;
  }

  // "on", "from" or a comma joining two parts of one phrase.
  bool joiner(std::size_t i) const {
    return i < t_.size() && (t_[i].text == "on" || t_[i].text == "," || t_[i].text == "from");
  }

 private:
  static bool isSpanJoiner(const Token& token) {
    return token.text == "-" || token.text == "to" || token.text == "until" || token.text == "till";
  }
  template <class T>
  std::optional<T> advance(std::size_t& i, std::size_t count, T value) const {
    i += count;
    return value;
  }
  // Token `i` is directly followed by `separator` and another number, with no space between.
  bool joined(std::size_t i, char separator) const {
    return i + 2 < t_.size() && t_[i + 1].text.size() == 1 && t_[i + 1].text[0] == separator &&
           t_[i + 1].begin == t_[i].end && t_[i + 2].kind == Token::Kind::number && t_[i + 2].begin == t_[i + 1].end;
  }
  void skipOrdinal(std::size_t& j) const {
    if (j < t_.size() && t_[j].begin == t_[j - 1].end &&
        (t_[j].text == "st" || t_[j].text == "nd" || t_[j].text == "rd" || t_[j].text == "th"))
      ++j;
  }
  int yearAt(std::size_t& j) const {
    std::size_t k = j;
    if (k < t_.size() && t_[k].text == ",") ++k;
    if (k < t_.size() && t_[k].kind == Token::Kind::number && t_[k].text.size() == 4) {
      j = k + 1;
      return std::stoi(t_[k].text);
    }
    return 0;
  }

  const std::vector<Token>& t_;
};

int hour24(const Time& time) {
  if (!time.afternoon) return time.hour;
  return time.hour % 12 + (*time.afternoon ? 12 : 0);
}

std::optional<Instant> resolveDay(const Day& day, Instant now, const quenvale::Calendar& calendar) {
  const Instant today = calendar.startOfDay(now);
  switch (day.kind) {
    case Day::Kind::offset:
      return calendar.addingDays(today, day.value);
    case Day::Kind::weekday: {
      int ahead = (day.value - calendar.weekday(today) + 7) % 7;
      if (day.following) ahead += 7;
      return calendar.addingDays(today, ahead);
    }
    case Day::Kind::date: {
      const auto fields = calendar.fields(today);
      quenvale::LocalDateTime wanted{day.year ? day.year : fields.year, day.month, day.day, 0, 0, 0};
      auto found = calendar.date(wanted);
      // Without a year, a day already past this year means next year's.
      if (found && !day.year && *found < today) {
        wanted.year += 1;
        found = calendar.date(wanted);
      }
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<CalendarModel::TypedEvent> CalendarModel::parseEventText(std::string_view text, Instant now,
                                                                       const quenvale::Calendar& calendar) {
  const auto tokens = tokenize(text);
  const PhraseReader reader(tokens);
  for (std::size_t first = 0; first < tokens.size(); ++first) {
    std::size_t i = first;
    std::optional<Day> day = reader.day(i);
    std::optional<Time> start, end;
    if (!day) {
      start = reader.time(i);
      if (!start) continue;
      end = reader.spanEnd(i);
      std::size_t j = i;
      if (reader.joiner(j)) ++j;
      if (auto later = reader.day(j)) {
        day = later;
        i = j;
      }
    } else {
      std::size_t j = i;
      if (reader.joiner(j)) ++j;
      if (auto at = reader.time(j)) {
        start = at;
        end = reader.spanEnd(j);
        i = j;
      }
    }
    // The phrase ends after its last part; a word like "on" or "at" just before it goes with it.
    std::size_t begin = tokens[first].begin;
    if (first > 0 && (tokens[first - 1].text == "on" || tokens[first - 1].text == "from"))
      begin = tokens[first - 1].begin;
    const std::size_t finish = tokens[i - 1].end;
    const Instant now0 = now;
    auto date = day ? resolveDay(*day, now0, calendar) : std::optional<Instant>(calendar.startOfDay(now0));
    if (!date) continue;
    std::optional<double> duration;
    if (start) {
      // "3-5pm": the first time takes the second's half of the day when it has none.
      if (!start->afternoon && end && end->afternoon && start->hour <= 12) {
        Time guess = *start;
        guess.afternoon = end->afternoon;
        if (hour24(guess) <= hour24(*end)) start = guess;
      }
      const auto at = calendar.settingTime(*date, hour24(*start), start->minute, 0);
      if (!at) continue;
      if (end) {
        if (auto until = calendar.settingTime(*date, hour24(*end), end->minute, 0); until && *until > *at)
          duration = std::chrono::duration<double>(*until - *at).count();
      }
      date = at;
    }

    // The title: the line without the phrase, double spaces made single in one pass, and the
    // separators the phrase leaves behind trimmed from both ends.
    const std::string phrase(text.substr(begin, finish - begin));
    const std::string rest = std::string(text.substr(0, begin)) + std::string(text.substr(finish));
    std::string title;
    for (std::size_t k = 0; k < rest.size(); ++k) {
      title.push_back(rest[k]);
      if (rest[k] == ' ' && k + 1 < rest.size() && rest[k + 1] == ' ') ++k;
    }
    const auto trimmable = [&title](std::size_t at) {
      const std::string_view tail = std::string_view(title).substr(at);
      if (tail.starts_with("\u2013")) return std::size_t{3};
      return std::string_view(" \t,-@").find(title[at]) != std::string_view::npos ? std::size_t{1} : std::size_t{0};
    };
    std::size_t from = 0;
    while (from < title.size()) {
      const std::size_t n = trimmable(from);
      if (n == 0) break;
      from += n;
    }
    std::size_t to = title.size();
    while (to > from) {
      if (std::string_view(" \t,-@").find(title[to - 1]) != std::string_view::npos) {
        --to;
      } else if (to - from >= 3 && std::string_view(title).substr(to - 3, 3) == "\u2013") {
        to -= 3;
      } else {
        break;
      }
    }

    bool hasTime = phrase.find(':') != std::string::npos;
    if (!hasTime && phrase.find_first_of("0123456789") != std::string::npos) {
      std::string lower = phrase;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      hasTime = lower.find("am") != std::string::npos || lower.find("pm") != std::string::npos ||
                phrase.find('.') != std::string::npos;
    }
    return TypedEvent{title.substr(from, to - from), *date, duration, hasTime};
  }
  return std::nullopt;
}

}  // namespace kestovar
