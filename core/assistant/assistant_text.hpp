#pragma once
// Line and word handling shared by the assistant's prompt builders (internal to this library).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::assistant_text {

/// Splits at line feeds; a carriage return just before a line feed is part of the line end.
/// `keepEmpty` false leaves out empty pieces.
std::vector<std::string_view> lines(std::string_view text, bool keepEmpty);

/// Removes spaces and tabs at both ends, or only at the end.
std::string_view trimSpaces(std::string_view text);
std::string_view trimTrailingSpaces(std::string_view text);

/// `text` without white space and line breaks (the White_Space property) at both ends; a view into
/// it, found without converting the text, so trimming a large message costs no copy.
std::string_view trimWhiteSpace(std::string_view text);

/// A line where a quoted earlier message begins (a reply header, a forwarded-message separator,
/// an Outlook rule of underscores), judged on the line trimmed of spaces and tabs. Lines that
/// begin with ">" are not included.
bool isQuoteStart(std::string_view trimmedLine);

/// The first word of `text` split at spaces (empty words ignored); empty when there is none.
std::string_view firstWord(std::string_view text);

/// The words of `text` split at spaces, empty words left out.
std::vector<std::string_view> words(std::string_view text);

/// Joins texts with a separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

/// A date as the current locale writes it, in the current time zone, in full ("Tuesday, November
/// 14, 2023") or abbreviated ("Nov 14, 2023"), with a short time.
enum class DateLength { full, abbreviated };
std::string localDate(std::chrono::system_clock::time_point date, DateLength length);

/// The first `count` user-perceived characters of `text`.
std::string leadingCharacters(std::string_view text, std::size_t count);

}  // namespace quenvale::assistant_text
