// The browser sign-in through the desktop itself (run by run-gtk.sh: private session bus and
// XDG folders): the page opens in the desktop's default https handler, here a stand-in browser
// that "signs in" and opens the provider's redirect with `gio open`; the desktop starts the
// application registered for the callback scheme, whose second instance forwards the address to
// the first over the bus ("open"), which completes the sign-in at a loopback token endpoint.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/model/main_context.hpp"
#include "app/window/add_account/oauth_browser.hpp"
#include "testing/https/https_server.hpp"

namespace kestovar::testing {

constexpr const char* applicationId = "com.brennacott.kestovar";

/// The second instance the desktop starts for the callback: it hands the address to the first.
int forwardOpen(int argc, char** argv) {
  GApplication* app = g_application_new(applicationId, G_APPLICATION_HANDLES_OPEN);
  const int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}

namespace oauth_desktop_test {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

/// The desktop files and defaults: the stand-in browser for https, this program for the callback.
void installDesktop(const std::string& self) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data && config) << "run under run-gtk.sh";
  const fs::path browser = fs::path(data) / "stand-in-browser.sh";
  write(browser,
        "#!/bin/sh\n"
        "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
        "exec gio open \"msauth.com.brennacott.kestovar://auth?code=THE-CODE&state=$state\"\n");
  ::chmod(browser.c_str(), 0755);
  write(fs::path(data) / "applications/stand-in-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser.string() +
            " %u\nMimeType=x-scheme-handler/https;\n");
  write(fs::path(data) / "applications/com.brennacott.kestovar.desktop",
        "[Desktop Entry]\nType=Application\nName=Pelwyn\nExec=" + self +
            " --forward-open %u\nMimeType=x-scheme-handler/msauth.com.brennacott.kestovar;\n");
  write(fs::path(config) / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n"
        "x-scheme-handler/msauth.com.brennacott.kestovar=com.brennacott.kestovar.desktop\n");
}

TEST(OAuthThroughTheDesktop, TheProvidersRedirectComesBackThroughOpenAndFinishesTheSignIn) {
  installDesktop(fs::read_symlink("/proc/self/exe").string());
  HTTPSTestServer tokenEndpoint([](const HTTPExchange& exchange) {
    HTTPReply reply;
    reply.body = exchange.body.find("code=THE-CODE") != std::string::npos
                     ? R"({"access_token":"AT","refresh_token":"RT"})"
                     : R"({"error":"invalid_grant"})";
    if (reply.body.find("error") != std::string::npos) reply.status = 400;
    return reply;
  });
  quenvale::HTTPSession::Options options;
  options.caFile = TestCertificates::shared().caFile.string();

  MainContext main(g_main_context_default());
  BrowserSignIns signIns(main, openInBrowser, quenvale::HTTPSession(options));
  // The first instance, as the running application is.
  GApplication* app = g_application_new(applicationId, G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  ASSERT_TRUE(g_application_register(app, nullptr, &error)) << (error ? error->message : "");
  ASSERT_FALSE(g_application_get_is_remote(app));
  std::vector<std::string> opened;
  struct Context {
    BrowserSignIns* signIns;
    std::vector<std::string>* opened;
  } context{&signIns, &opened};
  g_signal_connect(app, "open", G_CALLBACK(+[](GApplication*, GFile** files, int count, char*, gpointer data) {
                     auto* c = static_cast<Context*>(data);
                     for (int i = 0; i < count; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       c->opened->push_back(uri);
                       c->signIns->deliver(uri);
                       g_free(uri);
                     }
                   }),
                   &context);

  auto provider = quenvale::OAuthProvider::microsoft("client-1");
  provider.authorizeURL = "https://login.example.test/authorize";
  provider.tokenURL = tokenEndpoint.baseURL() + "/token";
  std::optional<quenvale::OAuthTokens> tokens;
  std::exception_ptr failure;
  bool done = false;
  signIns.start(provider, std::nullopt, [&](std::optional<quenvale::OAuthTokens> t, std::exception_ptr f) {
    tokens = std::move(t);
    failure = f;
    done = true;
  });
  // The stand-in browser and the second instance are processes of their own.
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      30,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);

  ASSERT_TRUE(done) << "the redirect never came back";
  ASSERT_FALSE(failure) << [&] {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }();
  EXPECT_EQ(tokens->accessToken, "AT");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("msauth.com.brennacott.kestovar://auth?code=THE-CODE&state=")) << opened[0];
  EXPECT_EQ(tokenEndpoint.requests().size(), 1u);
  g_object_unref(app);
}

}  // namespace oauth_desktop_test
}  // namespace kestovar::testing
