#pragma once
// Reading a search request with the on-device language model: the model fills a fixed record of
// search filters (guided generation), which becomes a SearchQuery. Answers are cached per
// request text for the life of the object; a request the model does not answer within the
// caller's time limit gives nothing, and the caller keeps the rule-based reading.
//
// The application keeps one instance. Its operations run on its executor (a strand or a
// one-thread io_context), one at a time; `interpret` gives way while it waits for the model.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/mailrules/language_model.hpp"
#include "core/rules/search_calendar.hpp"
#include "core/rules/search_query.hpp"

namespace quenvale {

class SmartSearchModel {
 public:
  using Date = std::chrono::system_clock::time_point;

  enum class AttachmentKind { notMentioned, any, pdf, word, excel, powerpoint, image, zip };
  enum class PeriodKind {
    notMentioned,
    today,
    yesterday,
    thisWeek,
    lastWeek,
    thisMonth,
    lastMonth,
    thisYear,
    lastYear,
    lastDays,
    dateRange
  };

  /// The record the model fills.
  struct Filters {
    std::vector<std::string> keywords;
    std::vector<std::string> senders;
    std::vector<std::string> recipients;
    AttachmentKind attachment = AttachmentKind::notMentioned;
    bool unreadOnly = false;
    bool flaggedOnly = false;
    PeriodKind period = PeriodKind::notMentioned;
    std::int64_t lastDays = 0;
    std::string fromDate;
    std::string toDate;
    bool operator==(const Filters&) const = default;
  };

  struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  SmartSearchModel(std::shared_ptr<OnDeviceLanguageModel> model, asio::any_io_executor executor);

  bool isAvailable() const { return model_ && model_->isAvailable(); }
  /// Readies the model with today's instructions; does nothing when it is not available.
  void prewarm(Date now = std::chrono::system_clock::now());
  /// The query the model reads from the request, or nothing (model unavailable, failure, time
  /// limit). A request already answered (ignoring letter case and surrounding spaces and tabs)
  /// is answered from the cache, with the date bounds it had then.
  asio::awaitable<std::optional<SearchQuery>> interpret(std::string text, Date now, SearchCalendar calendar,
                                                        std::chrono::steady_clock::duration timeout);

  /// "You turn a person's request ... Today is 2026-03-05, Thursday. Only fill in ...".
  static std::string instructions(Date now);
  static const GenerationSchema& filtersSchema();
  /// Reads the model's answer; throws DecodingError for a missing or mistyped property and for
  /// an enumeration text outside its list ("Unexpected rawValue \"x\" for PeriodKind").
  static Filters decodeFilters(const nlohmann::json& answer);
  static SearchQuery query(const Filters& filters, Date now, const SearchCalendar& calendar);
  /// The cache key of a request.
  static std::string cacheKey(std::string_view text);

 private:
  std::shared_ptr<OnDeviceLanguageModel> model_;
  asio::any_io_executor executor_;
  std::map<std::string, SearchQuery, std::less<>> cache_;
};

}  // namespace quenvale
