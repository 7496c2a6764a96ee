#include "mailproto/imapcmd/search_commands.hpp"

namespace tarnwick {

std::string SearchSortCriterion::wireText() const {
  static const char* names[] = {"ARRIVAL", "CC", "DATE", "FROM", "SIZE", "SUBJECT", "TO", "DISPLAYFROM", "DISPLAYTO"};
  return std::string(descending ? "REVERSE " : "") + names[static_cast<int>(key)];
}

std::string partialRangeText(const SearchPartialRange& range) {
  const std::string sign = range.from == SearchPartialRange::From::last ? "-" : "";
  return sign + std::to_string(range.lower) + ":" + sign + std::to_string(range.upper);
}

namespace detail {

namespace {

// Search key parts to builder calls: strings go through the encoder (quoted or literal), atoms
// are split at spaces with their parentheses written as list brackets.
void writeKeyParts(imap::CommandBuilder& builder, const std::vector<SearchKeyPart>& parts) {
  for (const auto& part : parts) {
    if (part.kind == SearchKeyPart::Kind::string) {
      builder.string(part.text);
      continue;
    }
    std::string_view rest(part.text);
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      auto stop = rest.find(' ');
      std::string_view word = rest.substr(0, stop);
      rest.remove_prefix(stop == std::string_view::npos ? rest.size() : stop);
      while (!word.empty() && word.front() == '(') {
        builder.openList();
        word.remove_prefix(1);
      }
      std::size_t closing = 0;
      while (!word.empty() && word.back() == ')') {
        ++closing;
        word.remove_suffix(1);
      }
      if (!word.empty()) builder.token(word);
      for (; closing > 0; --closing) builder.closeList();
    }
  }
}

}  // namespace

void validateSearch(const std::vector<SearchCriteria>& criteria, bool useSort,
                    const std::vector<SearchSortCriterion>& sortCriteria, bool identifierSetEmpty) {
  refuseIf(criteria.empty(), "Search criteria cannot be empty");
  refuseIf(useSort && sortCriteria.empty(), "Sort criteria cannot be empty when SORT is enabled");
  for (const auto& criterion : criteria) criterion.validateWithin();
  // A keyword that is not an atom would otherwise be sent as "CUSTOM" and match the wrong messages.
  for (const auto& criterion : criteria)
    refuseIf(criterion.containsInvalidKeyword(), "Keyword must be a valid IMAP flag keyword");
  if (identifierSetEmpty) throw IMAPError::emptyIdentifierSet();
}

imap::EncodedCommand renderSearch(std::string_view tag, imap::EncoderOptions encoder, bool uid,
                                  const std::optional<imap::SequenceSet>& set,
                                  const std::vector<SearchCriteria>& criteria, const SearchCalendar& calendar,
                                  bool useSort, const std::vector<SearchSortCriterion>& sortCriteria,
                                  const std::string& sortCharset, const std::string& returnOptions) {
  imap::CommandBuilder builder(tag, encoder);
  if (uid) builder.word("UID");
  builder.word(useSort ? "SORT" : "SEARCH");
  if (!returnOptions.empty()) builder.word("RETURN").token("(" + returnOptions + ")");
  if (useSort) {
    std::string keys = "(";
    for (std::size_t i = 0; i < sortCriteria.size(); ++i) keys += (i ? " " : "") + sortCriteria[i].wireText();
    builder.token(keys + ")").astring(sortCharset);
  } else if (auto charset = SearchCriteria::charset(criteria)) {
    builder.word("CHARSET").word(*charset);
  }
  if (set) {
    if (uid) builder.word("UID");
    builder.sequenceSet(*set);
  }
  // One AND of the keys: each member one after the other, a compound member (weight two or more)
  // in parentheses. NOT of a member renders it exactly so, after the NOT.
  for (const auto& criterion : criteria) {
    auto parts = SearchCriteria::not_(criterion).searchKey(calendar);
    parts.front().text.erase(0, 4);
    writeKeyParts(builder, parts);
  }
  return builder.finish();
}

std::optional<IMAPError> untaggedFailure(const imap::Response& response, std::string_view label) {
  const auto* status = response.get<imap::UntaggedStatus>();
  if (!status || (status->status != imap::Status::no && status->status != imap::Status::bad)) return std::nullopt;
  std::optional<std::string> code;
  if (status->text.code) code = status->text.code->wireText;
  return IMAPError::failure(label, statusWord(status->status), code, status->text.text);
}

IMAPError taggedFailure(const imap::TaggedResponse& response, std::string_view label) {
  std::optional<std::string> code;
  if (response.text.code) code = response.text.code->wireText;
  return IMAPError::failure(label, statusWord(response.status), code, response.text.text);
}

}  // namespace detail
}  // namespace tarnwick
