#include "app/window/shell/store_seeders.hpp"

#include "core/sample/sample_data.hpp"
#include "core/sample/screenshot_data.hpp"

namespace kestovar {

// The same data as the model's standardStoreSeeders(), taken straight from the sample library:
// the program then links no sync engine until the initialiser starts one.
StoreSeeders windowStoreSeeders() {
  StoreSeeders seeders;
  seeders.sample = [](quenvale::AppDatabase& store, quenvale::Date now) { quenvale::SampleData::build(store, now); };
  seeders.screenshot = [](quenvale::AppDatabase& store, quenvale::Date now) {
    quenvale::ScreenshotData::build(store,
                                    quenvale::ScreenshotData::screenshotClock(now, quenvale::Calendar::current()));
  };
  return seeders;
}

}  // namespace kestovar
