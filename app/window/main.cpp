// Pelwyn: the mail, calendar and contacts application.

#include <string>
#include <string_view>
#include <vector>

#include "app/model/main_context.hpp"
#include "app/window/shell/application.hpp"

int main(int argc, char** argv) {
  kestovar::keepFreesOffMainThread();
  kestovar::keepFrameBuffersInHeap();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // The application's own options leave argv before GTK's option parsing, which refuses them.
  const bool showWelcome = kestovar::PelwynApplication::takeShowWelcome(argc, argv);
  // "-PreviewConnected" (with "-ScreenshotMode"): the AI & API page opens its connected sheet for
  // pictures; it stays in `arguments` only.
  int kept = 1;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) != "-PreviewConnected") argv[kept++] = argv[i];
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  argc = kept;
  auto options = kestovar::LaunchOptions::take(argc, argv);
  kestovar::PelwynApplication application(std::move(options), std::move(arguments), showWelcome);
  return application.run(argc, argv);
}
