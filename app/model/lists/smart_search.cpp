// The search field's text and its everyday-language reading. Query syntax is parsed as typed;
// text that reads as a request is read by fixed rules at once and, when the on-device model is
// there, by the model after a pause in typing. The model's reading is adopted only when it finds
// something, so a wrong guess never empties the list.
#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "core/mailrules/smart_search_model.hpp"
#include "core/rules/natural_search.hpp"

namespace kestovar {

using quenvale::NaturalSearch;
using quenvale::SearchCalendar;
using quenvale::SearchQuery;

namespace {

struct ScopeHasMessages {
  std::shared_ptr<quenvale::AppDatabase> db;
  SearchQuery query;
  std::set<quenvale::MailboxRole> including;
  bool operator()() const {
    try {
      return db->hasMessages(query, including);
    } catch (const std::exception&) {
      return true;  // a failed check must not hide the model's reading
    }
  }
};

// One interpretation: waits out the pause, asks the model, and adopts its reading when it finds
// something. Holds the state object weakly; every step after an await checks that the text is
// still the one it was started for.
asio::awaitable<void> interpretation(std::weak_ptr<AppModel> weak, std::shared_ptr<MainWork> task, std::string text,
                                     SearchQuery rules) {
  std::shared_ptr<Clock> clock;
  if (auto model = weak.lock()) clock = model->environment().clock;
  if (!clock) co_return;
  co_await clock->sleep(AppModel::interpretPause);
  auto model = weak.lock();
  if (task->isCancelled() || !model || !model->smartSearch) co_return;
  model->isInterpreting = true;
  auto smart = model->smartSearch;
  const auto now = model->clock().now();
  model.reset();  // the model may take seconds: hold nothing of the state object meanwhile
  const SearchCalendar calendar = SearchCalendar::current();
  const Clock::Duration limit = AppModel::interpretLimit;
  std::optional<SearchQuery> answer = co_await smart->interpret(text, now, calendar, limit);
  model = weak.lock();
  if (task->isCancelled() || !model || model->searchText.peek() != text) co_return;
  model->isInterpreting = false;
  if (!answer) {
    model->reloadList(false);
    co_return;
  }
  SearchQuery merged = NaturalSearch::merge(*answer, rules, text);
  if (merged == SearchQuery::parsing(text, calendar)) {
    model->reloadList(false);
    co_return;
  }
  const bool found = co_await model->searchFindsMessages(merged);
  model = weak.lock();
  if (task->isCancelled() || !model || model->searchText.peek() != text) co_return;
  if (found) model->smartQuery = std::move(merged);
  model->reloadList(false);
}

}  // namespace

asio::awaitable<bool> AppModel::searchFindsMessages(quenvale::SearchQuery query) {
  std::function<bool()> check = ScopeHasMessages{db_, std::move(query), searchRoles()};  // named: see offMain
  co_return co_await offMain<bool>(std::move(check));
}

void AppModel::searchTextDidChange(const std::string& previous) {
  if (searchText.peek() == previous) return;
  updateSmartQuery();
  reloadList(false);
}

void AppModel::updateSmartQuery() {
  if (interpretTask) interpretTask->cancel();
  isInterpreting = false;
  const std::string& text = searchText.peek();
  if (!boolSetting("smartSearch")) {
    smartQuery = std::nullopt;
    return;
  }
  if (exactWordsText.peek() == text) {
    smartQuery = std::nullopt;
    return;
  }
  const SearchCalendar calendar = SearchCalendar::current();
  const auto now = clock().now();
  if (!NaturalSearch::looksNatural(text, now, calendar)) {
    smartQuery = std::nullopt;
    return;
  }
  SearchQuery rules = NaturalSearch::interpret(text, now, calendar);
  if (rules.text(calendar) == SearchQuery::parsing(text, calendar).text(calendar)) {
    smartQuery = std::nullopt;
  } else {
    smartQuery = rules;
  }
  if (!smartSearch || !smartSearch->isAvailable()) return;
  if (!modelPrewarmed) {
    modelPrewarmed = true;
    auto smart = smartSearch;
    env_.main->post([smart, now] { smart->prewarm(now); });
  }
  interpretTask = std::make_shared<MainWork>(*env_.main);
  std::weak_ptr<AppModel> weak = weak_from_this();
  auto task = interpretTask;
  std::string typed = text;
  spawn([weak, task, typed, rules]() -> asio::awaitable<void> {
    co_await interpretation(weak, task, typed, rules);
    task->finish(Done{});
  });
}

void AppModel::useExactWords() {
  if (interpretTask) interpretTask->cancel();
  isInterpreting = false;
  exactWordsText = searchText.peek();
  smartQuery = std::nullopt;
  reloadList(false);
}

void AppModel::editSmartFilters() {
  const auto& smart = smartQuery.peek();
  if (!smart) return;
  searchText = smart->text(SearchCalendar::current());
}

}  // namespace kestovar
