// A stand-in for the application as the session bus starts it: a GApplication of the
// application's id, started with --gapplication-service by its D-Bus service file. Its first
// activation writes "<pid> DISPLAY=<value>" as a line to the marker file (the value the session's
// environment gave it) and opens a stand-in for the local API on 127.0.0.1 at the port, answering
// like the application's server; it then stays until it is killed.
//
//   kestovar-mcp-stand-in PORT MARKER [GApplication options]
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/tests/fake_app.hpp"

namespace {

using kestovar::bridge::testing::Reply;
using kestovar::bridge::testing::SeenRequest;

// Each request's own id, with a result.
Reply answer(const SeenRequest& request) {
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  nlohmann::json id = body.is_object() && body.contains("id") ? body["id"] : nlohmann::json();
  nlohmann::json result = {{"protocolVersion", "2025-06-18"}, {"serverInfo", {{"name", "stand-in"}}}};
  return Reply{200, nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump()};
}

struct StandIn {
  std::uint16_t port = 0;
  std::string marker;
  std::unique_ptr<kestovar::bridge::testing::FakeApp> api;
};

void activated(GApplication* application, gpointer data) {
  auto* standIn = static_cast<StandIn*>(data);
  if (standIn->api) return;
  const char* display = std::getenv("DISPLAY");
  {
    std::ofstream marker(standIn->marker, std::ios::app);
    marker << getpid() << " DISPLAY=" << (display ? display : "") << "\n";
  }
  standIn->api = std::make_unique<kestovar::bridge::testing::FakeApp>(answer, standIn->port);
  g_application_hold(application);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  StandIn standIn;
  standIn.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  standIn.marker = argv[2];
  std::vector<char*> rest{argv[0]};
  for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
  GApplication* application = g_application_new("com.brennacott.kestovar", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(activated), &standIn);
  int status = g_application_run(application, static_cast<int>(rest.size()), rest.data());
  g_object_unref(application);
  return status;
}
