#pragma once
// What the calendar's display tests share: an application model of their own, in memory, on the
// display's main loop, with the system clock.

#include <memory>

#include "app/model/app_model.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::testing {

inline std::shared_ptr<AppModel> displayModel() {
  adw_init();
  static MainContext main(g_main_context_default());
  AppModel::Environment env;
  env.main = &main;
  env.clock = std::make_shared<SystemClock>(main);
  env.settings = Settings::inMemory();
  return AppModel::create(quenvale::AppDatabase::inMemory(), env);
}

}  // namespace kestovar::testing
