#pragma once
// The factory of the state object and the launch modes.
//
// At launch the application takes its own options out of the argument list (LaunchOptions::take,
// before GLib's option parsing sees them), then asks makeAppModel() once for the state object:
// - normally over the store on disk, seeded with the demo accounts when it holds no account;
// - over an in-memory store with the demo accounts when the disk store cannot be opened or
//   seeded, with the alert text "The database could not be opened: " and the failure;
// - with "-ScreenshotMode", over an in-memory store filled with the screenshot data, whose dates
//   are computed from 09:41:00 of the current day.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"

namespace kestovar {

struct LaunchOptions {
  static constexpr const char* screenshotModeArgument = "-ScreenshotMode";
  static constexpr const char* screenshotSceneArgument = "-ScreenshotScene";
  static constexpr const char* tidyContactsArgument = "-TidyContacts";

  /// An argument was exactly "-ScreenshotMode" (anywhere in the list; letter case counts).
  bool screenshotMode = false;
  /// The argument after the first "-ScreenshotScene"; "inbox" when there is none.
  std::string screenshotScene = "inbox";
  /// An argument was exactly "-TidyContacts".
  bool tidyContacts = false;

  /// Reads the options from the arguments (without the program's path).
  static LaunchOptions read(const std::vector<std::string>& arguments);
  /// Reads them from argv and removes them (and the name after each "-ScreenshotScene") from
  /// argv, shifting the rest down and lowering argc. argv[0] stays.
  static LaunchOptions take(int& argc, char** argv);
};

/// What the factory writes into a new store, given the current instant: the demo data, and the
/// screenshot data (whose dates the seeder computes from 09:41 of that instant's day).
/// standardStoreSeeders() (service_adapters.hpp) gives SampleData::build and ScreenshotData::build.
struct StoreSeeders {
  std::function<void(quenvale::AppDatabase&, quenvale::Date)> sample;
  std::function<void(quenvale::AppDatabase&, quenvale::Date)> screenshot;
};

/// How the stores are opened (the defaults: AppDatabase::openShared and AppDatabase::inMemory).
struct StoreOpeners {
  std::function<std::shared_ptr<quenvale::AppDatabase>()> disk;
  std::function<std::shared_ptr<quenvale::AppDatabase>()> memory;
};

/// The state object of this launch (the environment's screenshotMode is set from `options`).
/// Ends the program when an in-memory store cannot be made.
std::shared_ptr<AppModel> makeAppModel(const LaunchOptions& options, AppModel::Environment environment,
                                       const StoreSeeders& seeders, StoreOpeners openers = {});

/// The same, with the store opened, migrated and seeded on the environment's background executor
/// (in place without one), so that the main loop goes on meanwhile: `ready` gets the state object
/// on the main thread.
void makeAppModelOffMain(LaunchOptions options, AppModel::Environment environment, StoreSeeders seeders,
                         StoreOpeners openers, std::function<void(std::shared_ptr<AppModel>)> ready);

}  // namespace kestovar
