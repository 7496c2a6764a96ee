#pragma once
// SEARCH and SORT (RFC 3501, RFC 5256), with ESEARCH return data (RFC 4731, PARTIAL of RFC 9394)
// for the extended search. With UIDs the UID forms are sent and UIDs collected.

#include <optional>
#include <string>
#include <vector>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/command_results.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/protocol_conversions.hpp"
#include "mailproto/types/search_criteria.hpp"

namespace tarnwick {

enum class SearchSortKey { arrival, cc, date, from, size, subject, to, displayFrom, displayTo };

struct SearchSortCriterion {
  SearchSortKey key = SearchSortKey::date;
  bool descending = false;
  /// "DATE", "REVERSE DATE", "DISPLAYFROM" ...
  std::string wireText() const;
};

/// "lower:upper" or "-lower:-upper".
std::string partialRangeText(const SearchPartialRange& range);

namespace detail {
/// The checks both search commands run: criteria present, sort criteria when sorting, WITHIN
/// intervals positive, every KEYWORD a valid flag keyword.
void validateSearch(const std::vector<SearchCriteria>& criteria, bool useSort,
                    const std::vector<SearchSortCriterion>& sortCriteria, bool identifierSetEmpty);
/// Renders SEARCH or SORT; `returnOptions` is empty for none.
imap::EncodedCommand renderSearch(std::string_view tag, imap::EncoderOptions encoder, bool uid,
                                  const std::optional<imap::SequenceSet>& set,
                                  const std::vector<SearchCriteria>& criteria, const SearchCalendar& calendar,
                                  bool useSort, const std::vector<SearchSortCriterion>& sortCriteria,
                                  const std::string& sortCharset, const std::string& returnOptions);
/// An untagged NO or BAD: the failure of `label`, or nothing for every other response.
std::optional<IMAPError> untaggedFailure(const imap::Response& response, std::string_view label);
IMAPError taggedFailure(const imap::TaggedResponse& response, std::string_view label);
}  // namespace detail

template <MessageIdentifier Id>
class SearchHandler : public BaseIMAPCommandHandler<MessageIdentifierSet<Id>> {
  using Base = BaseIMAPCommandHandler<MessageIdentifierSet<Id>>;

 public:
  using Base::Base;

 protected:
  bool processResponse(const imap::Response& response) override {
    const bool finished = Base::processResponse(response);
    if (response.is<imap::TaggedResponse>()) return finished;
    if (auto error = detail::untaggedFailure(response, "Search")) {
      this->fail(*error);
      return true;
    }
    if (const auto* data = response.template get<imap::SearchData>()) {
      // Kept as they come (any order, over any number of responses) and made into the set once.
      std::lock_guard guard(this->lock_);
      numbers_.insert(numbers_.end(), data->numbers.begin(), data->numbers.end());
    }
    return finished;
  }
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override {
    this->warnOnClientBug(response);
    MessageIdentifierSet<Id> result;
    {
      std::lock_guard guard(this->lock_);
      result.indexSet.insertValues(std::vector<std::int64_t>(numbers_.begin(), numbers_.end()));
    }
    this->succeedWithResult(std::move(result));
  }
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override {
    this->fail(detail::taggedFailure(response, "Search"));
  }

 private:
  std::vector<std::uint32_t> numbers_;
};

template <MessageIdentifier Id>
class ExtendedSearchHandler : public BaseIMAPCommandHandler<ExtendedSearchResult<Id>> {
  using Base = BaseIMAPCommandHandler<ExtendedSearchResult<Id>>;

 public:
  using Base::Base;

 protected:
  bool processResponse(const imap::Response& response) override {
    const bool finished = Base::processResponse(response);
    if (response.is<imap::TaggedResponse>()) return finished;
    if (auto error = detail::untaggedFailure(response, "Extended search")) {
      this->fail(*error);
      return true;
    }
    std::lock_guard guard(this->lock_);
    if (const auto* data = response.template get<imap::SearchData>()) {
      for (auto n : data->numbers) fallback_.push_back(Id(n));
    } else if (const auto* esearch = response.template get<imap::ESearchData>()) {
      receivedEsearch_ = true;
      if (esearch->min) esearch_.min = Id(*esearch->min);
      if (esearch->max) esearch_.max = Id(*esearch->max);
      if (esearch->count) esearch_.count = static_cast<std::int64_t>(*esearch->count);
      if (esearch->all && !esearch->allIsSavedResult) esearch_.all = identifierSet<Id>(*esearch->all);
      if (esearch->partial) {
        const auto& p = *esearch->partial;
        SearchPartialRange range;
        range.from = p.first < 0 ? SearchPartialRange::From::last : SearchPartialRange::From::first;
        range.lower = static_cast<std::uint32_t>(p.first < 0 ? -p.first : p.first);
        range.upper = static_cast<std::uint32_t>(p.last < 0 ? -p.last : p.last);
        esearch_.partial = typename ExtendedSearchResult<Id>::PartialResult{
            range, p.results ? identifierSet<Id>(*p.results) : MessageIdentifierSet<Id>()};
      }
    }
    return finished;
  }
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override {
    this->warnOnClientBug(response);
    ExtendedSearchResult<Id> result;
    {
      std::lock_guard guard(this->lock_);
      if (receivedEsearch_) {
        result = esearch_;
        result.ordered.reset();
      } else {
        result.count = static_cast<std::int64_t>(fallback_.size());
        MessageIdentifierSet<Id> all(fallback_);
        if (!fallback_.empty()) {
          result.min = *std::min_element(fallback_.begin(), fallback_.end());
          result.max = *std::max_element(fallback_.begin(), fallback_.end());
          result.all = all;
          result.ordered = fallback_;
        }
      }
    }
    this->succeedWithResult(std::move(result));
  }
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override {
    this->fail(detail::taggedFailure(response, "Extended search"));
  }

 private:
  std::vector<Id> fallback_;
  ExtendedSearchResult<Id> esearch_;
  bool receivedEsearch_ = false;
};

template <MessageIdentifier Id>
struct SearchCommand : TaggedCommandDefaults<SearchHandler<Id>> {
  std::optional<MessageIdentifierSet<Id>> identifierSet;
  std::vector<SearchCriteria> criteria;
  std::vector<SearchSortCriterion> sortCriteria;
  std::string sortCharset = "UTF-8";
  bool useSort = false;
  SearchCalendar calendar = SearchCalendar::utc();

  int timeoutSeconds() const { return 60; }
  void validate() const {
    detail::validateSearch(criteria, useSort, sortCriteria, identifierSet && identifierSet->isEmpty());
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    std::optional<imap::SequenceSet> set;
    if (identifierSet) set = protocolSet(*identifierSet);
    return detail::renderSearch(tag, encoder, Id::isUID, set, criteria, calendar, useSort, sortCriteria, sortCharset,
                                "");
  }
};

template <MessageIdentifier Id>
struct ExtendedSearchCommand : TaggedCommandDefaults<ExtendedSearchHandler<Id>> {
  std::optional<MessageIdentifierSet<Id>> identifierSet;
  std::vector<SearchCriteria> criteria;
  std::vector<SearchSortCriterion> sortCriteria;
  std::string sortCharset = "UTF-8";
  SearchCalendar calendar = SearchCalendar::utc();
  bool useSort = false;
  bool useEsearch = false;
  std::optional<SearchPartialRange> partialRange;
  bool returnsAll = false;

  int timeoutSeconds() const { return 60; }
  void validate() const {
    detail::validateSearch(criteria, useSort, sortCriteria, identifierSet && identifierSet->isEmpty());
  }
  /// COUNT MIN MAX, then ALL (with returnsAll) or PARTIAL range; empty without ESEARCH.
  std::string returnOptions() const {
    if (!useEsearch) return {};
    if (partialRange) return "COUNT MIN MAX PARTIAL " + partialRangeText(*partialRange);
    return returnsAll ? "COUNT MIN MAX ALL" : "COUNT MIN MAX";
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    std::optional<imap::SequenceSet> set;
    if (identifierSet) set = protocolSet(*identifierSet);
    return detail::renderSearch(tag, encoder, Id::isUID, set, criteria, calendar, useSort, sortCriteria, sortCharset,
                                returnOptions());
  }
};

}  // namespace tarnwick
