// The long-lived background work: classification, the calendar, the backfill of older mail,
// and the calendar service made on first use.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/model/app_model.hpp"

namespace kestovar {

namespace {
// Older mail is fetched and stored 4,000 headers a call. Each stored batch is one commit, which
// writes every index page its messages touch; content fingerprints and senders come in no order,
// so a batch dirties pages all over those indexes whatever its size. At 500 a call a first backfill
// of 100,000 realistic messages wrote eight times the final store's size, at 4,000 under four
// times, in less time, with about 100 MB more held while a batch is stored and the next fetched.
// The inbox is on screen from the first pass by then.
constexpr std::int64_t historyBatch = 4000;
}  // namespace

std::shared_ptr<CalendarAccountsService> AppModel::calDAV() {
  if (!calDAV_ && launch.calendarService && credentials) calDAV_ = launch.calendarService(*credentials);
  return calDAV_;
}

std::shared_ptr<ClassifierService> AppModel::classifier() {
  if (!classifier_ && launch.classifier) classifier_ = launch.classifier();
  return classifier_;
}

void AppModel::startClassifier() {
  if (env_.screenshotMode) return;
  if (classifyTask) classifyTask->cancel();
  // A run already inside the classifier is asked to end at its next model request: new mail
  // that arrived meanwhile is classified by the pass started here, right after it, instead of
  // waiting behind the model requests of older mail.
  if (classifierBusy_ && !classifierBusy_->isFinished() && classifier_) classifier_->interrupt();
  classifyTask = std::make_shared<MainWork>(*env_.main);
  std::weak_ptr<AppModel> weak = weak_from_this();
  asio::co_spawn(asio::any_io_executor(executor()), classifyPass(weak, classifyTask), asio::detached);
}

asio::awaitable<void> AppModel::classifyPass(std::weak_ptr<AppModel> weak, std::shared_ptr<MainWork> task) {
  // The clock is not held in the frame: a sleeping pass kept by the clock must not keep it.
  Clock* clock = nullptr;
  if (auto model = weak.lock()) clock = model->env_.clock.get();
  if (!clock) co_return;
  co_await clock->sleep(std::chrono::seconds(2));
  // The classifier runs one pass at a time; an interrupted one ends soon and this one follows.
  for (;;) {
    auto model = weak.lock();
    if (!model || task->isCancelled()) {
      task->finish({});
      co_return;
    }
    auto busy = model->classifierBusy_;
    if (!busy || busy->isFinished()) break;
    model.reset();
    co_await busy->result();
  }
  auto model = weak.lock();
  auto service = model ? model->classifier() : nullptr;
  if (!service) {
    task->finish({});
    co_return;
  }
  auto busy = std::make_shared<MainWork>(*model->env_.main);
  model->classifierBusy_ = busy;
  ++model->classifierRuns_;
  const int version = static_cast<int>(model->settings().integer("classifierVersion"));
  model.reset();  // the model may go while the classifier runs
  const std::int64_t classified = co_await service->classify(40, version);
  busy->finish({});
  task->finish({});
  model = weak.lock();
  if (!model) co_return;
  model->settings().set("classifierVersion", std::int64_t{5});
  if (classified > 0) model->refreshCountsAndList();
}

void AppModel::startCalendar() {
  if (launch.calendarAccess) {
    const auto access = launch.calendarAccess();
    if (access != calendarAccess.peek()) calendarAccess = access;
  }
  if (hooks.reloadVisibleEvents) hooks.reloadVisibleEvents();
  auto self = shared_from_this();
  spawn([self]() -> asio::awaitable<void> {
    auto calendars = self->calDAV();
    if (!calendars) co_return;
    const bool changed = co_await calendars->syncAll();
    if (changed && self->hooks.reloadVisibleEvents) self->hooks.reloadVisibleEvents();
  });
  registerCalendarObserver();
}

void AppModel::startBackfill() {
  if (backfillRunning) return;
  backfillRunning = true;
  std::weak_ptr<AppModel> weak = weak_from_this();
  asio::co_spawn(asio::any_io_executor(executor()), runBackfillPass(weak), asio::detached);
}

asio::awaitable<void> AppModel::runBackfillPass(std::weak_ptr<AppModel> weak) {
  std::optional<MainExecutor> main;
  std::shared_ptr<MailServerService> server;
  if (auto model = weak.lock()) {
    main.emplace(model->executor());
    server = model->mailServer;
  }
  // Sweeps over the accounts, one batch each, while some account still has older mail.
  bool more = static_cast<bool>(server);
  while (more) {
    more = false;
    std::vector<quenvale::Account> accounts;
    if (auto model = weak.lock()) {
      for (const auto& account : model->accounts.peek()) {
        if (account.id && !account.isDemo) accounts.push_back(account);
      }
    } else {
      break;
    }
    for (const auto& account : accounts) {
      if (weak.expired()) break;
      try {
        if (co_await server->backfill(account, historyBatch)) more = true;
      } catch (const std::exception&) {
        // This account's older mail waits for the next start.
      }
    }
  }
  if (main) releaseBackfill(weak, *main);
}

}  // namespace kestovar
