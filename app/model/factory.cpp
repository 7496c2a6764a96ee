/*
 * Reads the start arguments and builds the application model with a database behind it. Screenshot
 * mode works on a store in memory alone; otherwise the store on disk is opened, and a store in
 * memory takes its place when that fails. If a needed memory store cannot be made either, the
 * process aborts.
 */
#include "app/model/factory.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/support/localized.hpp"

namespace kestovar {

LaunchOptions LaunchOptions::read(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  bool sceneFound = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == screenshotModeArgument) options.screenshotMode = true;
    if (arguments[i] == tidyContactsArgument) options.tidyContacts = true;
    if (!sceneFound && arguments[i] == screenshotSceneArgument) {
      // Set even when no name follows, so a later occurrence cannot supply one; screenshotScene
      // then keeps its default.
      sceneFound = true;
      if (i + 1 < arguments.size()) options.screenshotScene = arguments[i + 1];
    }
  }
  return options;
}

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
    // kept never passes i, so no entry is overwritten before it is read. With app,
    // -ScreenshotScene, inbox, file the name is stepped over, file moves to argv[1] and argc drops
    // from 4 to 2.
    argv[kept++] = argv[i];
  }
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

std::shared_ptr<AppModel> makeAppModel(const LaunchOptions& options, AppModel::Environment environment,
                                       const StoreSeeders& seeders, StoreOpeners openers) {
  if (!openers.disk) openers.disk = [] { return quenvale::AppDatabase::openShared(); };
  if (!openers.memory) openers.memory = [] { return quenvale::AppDatabase::inMemory(); };
  environment.screenshotMode = options.screenshotMode;
  // Read before environment is moved into the model; clock must not be null.
  const quenvale::Date now = environment.clock->now();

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
    return AppModel::create(std::move(memory), std::move(environment));
  }

  std::string failure;
  try {
    std::shared_ptr<quenvale::AppDatabase> disk = openers.disk();
    // Samples go only into an empty store, so one that already has content is not mixed with them.
    if (disk->isEmpty() && seeders.sample) seeders.sample(*disk, now);
    return AppModel::create(std::move(disk), std::move(environment));
  } catch (const std::exception& error) {
    // Copied because the exception ends with this block, while its text is needed for the fallback
    // model's errorMessage.
    failure = error.what();
  }

  std::shared_ptr<quenvale::AppDatabase> memory = openMemory("fallback");
  try {
    if (seeders.sample) seeders.sample(*memory, now);
  } catch (const std::exception&) {
  }
  auto model = AppModel::create(std::move(memory), std::move(environment));
  model->errorMessage = quenvale::localized("The database could not be opened: ") + failure;
  return model;
}

}  // namespace kestovar
