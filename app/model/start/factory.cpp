/*
 * Turns the launch arguments into options, chooses and seeds the store, and builds the state
 * object over it. The work is split in two: chooseStore opens and seeds without touching the
 * model, so it can run on a background thread, while modelOver creates the model from the result.
 * Both entry points go through these two steps and differ in where the first one runs. The clock
 * is read once beforehand, and whichever seeder runs gets that same instant.
 */
#include "app/model/start/factory.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <asio/post.hpp>

#include "app/model/start/start_records.hpp"
#include "core/store/own_reader.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

// The loop does not skip a scene's name, so a name that equals another option also switches that
// option on. When the first scene option is the last argument, the default scene stays and later
// ones cannot occur.
LaunchOptions LaunchOptions::read(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  bool sceneFound = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == screenshotModeArgument) options.screenshotMode = true;
    if (arguments[i] == tidyContactsArgument) options.tidyContacts = true;
    if (!sceneFound && arguments[i] == screenshotSceneArgument) {
      sceneFound = true;
      if (i + 1 < arguments.size()) options.screenshotScene = arguments[i + 1];
    }
  }
  return options;
}

// The options are read from a copy before argv is compacted in place. For example, {app,
// -ScreenshotScene, list, -v} with argc 4 becomes {app, -v} with argc 2, and slots 2 and 3 are set
// to null.
LaunchOptions LaunchOptions::take(int& argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  LaunchOptions options = read(arguments);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == screenshotModeArgument || argument == tidyContactsArgument) continue;
    if (argument == screenshotSceneArgument) {
      // Each "-ScreenshotScene" goes with the name after it (only the first one's name counts).
      if (i + 1 < argc) ++i;
      continue;
    }
    argv[kept++] = argv[i];
  }
  // Clearing the freed slots keeps argv[argc] null, as C code walking the array expects, and
  // leaves no stale pointers behind.
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  argc = kept;
  return options;
}

namespace {

[[noreturn]] void fatal(const char* place, const char* what) {
  std::fprintf(stderr, "Pelwyn cannot start: the in-memory store of the %s could not be made: %s\n", place, what);
  std::abort();
}

}  // namespace

namespace {

/// The store this launch works on, opened (and seeded) on any thread; `failure` is the disk
/// store's failure when the launch fell back to memory.
struct ChosenStore {
  std::shared_ptr<quenvale::AppDatabase> db;
  std::optional<std::string> failure;
  /// The records the initialiser loads, when read ahead with the opening.
  std::shared_ptr<StartRecords> records{};
  /// The main thread's own reader connection, opened with the store.
  std::unique_ptr<quenvale::Database> reader{};
};

// An exception from the disk opener, the emptiness check or the sample seeder leads to the
// in-memory store, with the message kept in `failure`. A failing in-memory opener ends the
// program, so a returned store is never the result of a failed opening.
ChosenStore chooseStore(const LaunchOptions& options, quenvale::Date now, const StoreSeeders& seeders,
                        const StoreOpeners& openers) {
  auto openMemory = [&openers](const char* place) {
    try {
      return openers.memory();
    } catch (const std::exception& error) {
      fatal(place, error.what());
    }
  };

  if (options.screenshotMode) {
    std::shared_ptr<quenvale::AppDatabase> memory = openMemory("screenshot mode");
    try {
      if (seeders.screenshot) seeders.screenshot(*memory, now);
    } catch (const std::exception&) {
      // The scenes show whatever the build wrote.
    }
    return {std::move(memory), std::nullopt};
  }

  std::string failure;
  try {
    std::shared_ptr<quenvale::AppDatabase> disk = openers.disk();
    // Seeding only an empty store keeps later launches from adding the demo data again.
    if (disk->isEmpty() && seeders.sample) seeders.sample(*disk, now);
    return {std::move(disk), std::nullopt};
  } catch (const std::exception& error) {
    failure = error.what();
  }

  std::shared_ptr<quenvale::AppDatabase> memory = openMemory("fallback");
  try {
    // A seeder that fails here is ignored: the launch goes on with whatever was written, and the
    // first failure is still the one reported.
    if (seeders.sample) seeders.sample(*memory, now);
  } catch (const std::exception&) {
  }
  return {std::move(memory), std::move(failure)};
}

// Takes the store apart in order: the model gets the database first, since the reader is then
// registered against that database's writer. Records and reader are null when nothing was read
// ahead, and AppModel::initialise then reads the records itself.
std::shared_ptr<AppModel> modelOver(ChosenStore store, AppModel::Environment environment) {
  auto model = AppModel::create(std::move(store.db), std::move(environment));
  model->startRecords = std::move(store.records);
  if (store.reader) quenvale::keepOwnReader(model->db()->dbWriter(), std::move(store.reader));
  if (store.failure) model->errorMessage = quenvale::localized("The database could not be opened: ") + *store.failure;
  return model;
}

// Only missing openers are filled in, so a caller can replace one and keep the default for the
// other.
void completeOpeners(StoreOpeners& openers) {
  if (!openers.disk) openers.disk = [] { return quenvale::AppDatabase::openShared(); };
  if (!openers.memory) openers.memory = [] { return quenvale::AppDatabase::inMemory(); };
}

}  // namespace

std::shared_ptr<AppModel> makeAppModel(const LaunchOptions& options, AppModel::Environment environment,
                                       const StoreSeeders& seeders, StoreOpeners openers) {
  completeOpeners(openers);
  environment.screenshotMode = options.screenshotMode;
  // Read before the call below, where the environment is moved from: the order in which the
  // arguments are evaluated is not fixed, so the clock pointer could already be gone.
  const quenvale::Date now = environment.clock->now();
  return modelOver(chooseStore(options, now, seeders, openers), std::move(environment));
}

void makeAppModelOffMain(LaunchOptions options, AppModel::Environment environment, StoreSeeders seeders,
                         StoreOpeners openers, std::function<void(std::shared_ptr<AppModel>)> ready) {
  completeOpeners(openers);
  environment.screenshotMode = options.screenshotMode;
  const quenvale::Date now = environment.clock->now();
  // Without an executor `ready` runs before this function returns, so callers must cope with both
  // orders.
  if (!environment.background) {
    ready(modelOver(chooseStore(options, now, seeders, openers), std::move(environment)));
    return;
  }
  // The executor and the main context are copied out first because the environment moves into the
  // closure in the same call.
  auto background = environment.background;
  MainContext* main = environment.main;
  asio::post(background,
             [options = std::move(options), environment = std::move(environment), seeders = std::move(seeders),
              openers = std::move(openers), ready = std::move(ready), now, main]() mutable {
               // ChosenStore owns its reader through a unique_ptr and so cannot be copied; a
               // shared_ptr lets the closure for the main thread refer to it freely.
               auto store = std::make_shared<ChosenStore>(chooseStore(options, now, seeders, openers));
               // This has to follow the choice of store, so that the records include accounts the
               // seeder has just written.
               store->records = readStartRecords(*store->db);
               try {
                 store->reader = quenvale::openOwnReader(store->db->dbWriter());
               } catch (const std::exception&) {
                 // The main thread opens its reader on its first read.
               }
               // The store's last holder may be this thread's closure: the state object is made, and the
               // store handed over, on the main thread.
               main->post([store, environment = std::move(environment), ready = std::move(ready)]() mutable {
                 ready(modelOver(std::move(*store), std::move(environment)));
               });
             });
}

}  // namespace kestovar
