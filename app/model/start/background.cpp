// The long-lived background work: classification, the calendar, the backfill of older mail,
// and the calendar service made on first use.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <set>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "app/model/perf_log.hpp"
#include "app/model/start/power.hpp"
#include "core/support/logger.hpp"

namespace kestovar {

std::shared_ptr<CalendarAccountsService> AppModel::calDAV() {
  if (!calDAV_ && launch.calendarService && credentials) calDAV_ = launch.calendarService(*credentials);
  return calDAV_;
}

std::shared_ptr<ClassifierService> AppModel::classifier() {
  if (!classifier_ && launch.classifier) classifier_ = launch.classifier();
  return classifier_;
}

void AppModel::startClassifier() {
  // Without a classifier there is nothing to start (models made without the initialiser).
  if (env_.screenshotMode || (!classifier_ && !launch.classifier)) return;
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
  std::shared_ptr<PowerSaverSource> power;
  // The clock is not held in the frame: a pausing task kept by the clock must not keep it.
  Clock* clock = nullptr;
  if (auto model = weak.lock()) {
    main.emplace(model->executor());
    server = model->mailServer;
    power = model->launch.power;
    clock = model->env_.clock.get();
  }
  if (!main) co_return;
  // Accounts whose batch failed sit out the rest of this task; the next start tries them again.
  std::set<std::int64_t> failed;
  bool more = static_cast<bool>(server);
  while (more) {
    more = false;
    std::vector<quenvale::Account> accounts;
    if (auto model = weak.lock()) {
      for (const auto& account : model->accounts.peek()) {
        if (!account.isDemo && !failed.contains(account.id.value_or(-1))) accounts.push_back(account);
      }
    }
    for (const auto& account : accounts) {
      if (weak.expired()) break;
      try {
        if (co_await server->backfill(account, historyBatch)) more = true;
      } catch (const std::exception& error) {
        backfillLog().error("older mail for {}: {}", {quenvale::priv(account.email), quenvale::pub(error.what())});
        if (account.id) failed.insert(*account.id);
      }
      auto model = weak.lock();
      if (!model) break;
      co_await model->updateDownloadProgress();
      const bool saving = power && power->savingPower();
      model.reset();  // the model may go during the pause
      co_await clock->sleep(saving ? backfillPauseSavingPower : backfillPause);
    }
    if (weak.expired()) break;
  }
  if (auto model = weak.lock()) co_await model->updateDownloadProgress();
  releaseBackfill(weak, *main);
}

asio::awaitable<void> AppModel::updateDownloadProgress() {
  auto self = shared_from_this();
  std::function<std::optional<quenvale::DownloadProgress>()> read =
      [db = db_]() -> std::optional<quenvale::DownloadProgress> {
    try {
      return db->downloadProgress();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const auto progress = co_await offMain<std::optional<quenvale::DownloadProgress>>(std::move(read));
  if (!progress) co_return;
  backfillLog().info("download progress: {}/{}, {} mailboxes left",
                     {quenvale::pub(progress->downloaded), quenvale::pub(progress->total),
                      quenvale::pub(progress->remainingMailboxes)});
  Opt<quenvale::DownloadProgress> shown;
  if (progress->total != 0 && progress->remainingMailboxes != 0) shown = *progress;
  if (downloadProgress.peek() != shown) downloadProgress = shown;
}

}  // namespace kestovar
