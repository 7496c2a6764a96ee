// The reader's pages in a real web view, on a private display (run-web.sh): a hostile-mail corpus
// fetches nothing and looks up no name until the user allows remote content (a loopback HTTP
// server and, inside the tests' own network namespace, a loopback DNS server count what reaches
// them), for the whole page or for one card of a conversation; the mail's script never runs; a
// message's own parts show and another message's do not; rules that cannot be compiled show the
// message as text and fetch nothing; links open outside only when clicked; the context menu
// keeps nothing that navigates or downloads; the cards of a conversation take their content's
// height and fold quotes, and load the selected card first and the others as they come near; a
// long message shown by its first part ends as the same document as shown whole, blocked and
// served to its end; a long plain text goes into its view by pieces.
#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/window/reader/conversation_page.hpp"
#include "app/window/reader/message_document.hpp"
#include "app/window/reader/plain_text.hpp"
#include "app/window/reader/plain_text_view.hpp"
#include "app/window/reader/reader_page.hpp"
#include "app/window/reader/remote_content.hpp"
#include "app/window/reader/spare_message_page.hpp"
#include "app/window/webview/web_layer.hpp"

namespace kestovar::reader {
namespace {

namespace fs = std::filesystem;

// MARK: Waiting on the main loop

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Dispatches until `done` or the time is up. The wake-up is of low priority: WebKit's own idle
// work must never be starved by the waiting.
bool spin(const std::function<bool()>& done, double ms) {
  const double end = nowMs() + ms;
  guint tick = g_timeout_add_full(
      G_PRIORITY_LOW, 10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  while (!done() && nowMs() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}
void settle(double ms) {
  spin([] { return false; }, ms);
}

// MARK: Loopback peers

/// An HTTP server on 127.0.0.1 that answers every request with a 1x1 PNG and remembers its
/// request line and Host.
struct CountingServer {
  /// What the server saw, held by its handler as well: a worker thread may still serve a late
  /// request while the server is being destroyed (the service lives on until its last one ends).
  struct Log {
    std::mutex lock;
    std::vector<std::string> requests;  // "host path"
  };
  using SharedLog = std::shared_ptr<Log>;
  GSocketService* service = nullptr;
  int port = 0;
  SharedLog log = std::make_shared<Log>();

  CountingServer() {
    // No cap on its threads: a threaded service whose threads are all busy stops accepting, and
    // the worker that ends first starts the accept again from its own thread, where GIO attaches
    // the accept's sources to the main context before their task has its data; the main loop
    // can then dispatch one on a task without data (GLib 2.74 reads through a null pointer). A
    // page of fifty references kept eight threads busy on two loaded cores.
    service = g_threaded_socket_service_new(-1);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                  nullptr, &bound, nullptr);
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect_data(
        service, "run", G_CALLBACK(&CountingServer::serve), new SharedLog(log),
        +[](gpointer data, GClosure*) { delete static_cast<SharedLog*>(data); }, GConnectFlags(0));
    g_socket_service_start(service);
  }
  ~CountingServer() {
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
  }
  static gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    const SharedLog& log = *static_cast<SharedLog*>(data);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = request.substr(0, request.find("\r\n"));
    std::string host;
    if (auto at = request.find("\r\nHost: "); at != std::string::npos)
      host = request.substr(at + 8, request.find("\r\n", at + 8) - at - 8);
    const auto first = line.find(' ');
    const std::string path =
        first == std::string::npos ? line : line.substr(first + 1, line.find(' ', first + 1) - first - 1);
    {
      std::lock_guard<std::mutex> hold(log->lock);
      log->requests.push_back(host + " " + path);
    }
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0,    0,    0,    0x0d, 0x49, 0x48, 0x44, 0x52, 0,
        0,    0,    1,    0,    0,    0,    1,    8,    6,    0,    0,    0,    0x1f, 0x15, 0xc4, 0x89, 0,
        0,    0,    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0,    1,    0,    0,    5,    0,    1,
        0x0d, 0x0a, 0x2d, 0xb4, 0,    0,    0,    0,    0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(sizeof png) + "\r\n\r\n";
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    g_output_stream_write_all(out, png, sizeof png, nullptr, nullptr, nullptr);
    return TRUE;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(log->lock);
    return log->requests;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(log->lock);
    log->requests.clear();
  }
};

/// The loopback DNS server of testing/dns on port 53, where the system resolver asks inside the
/// tests' network namespace; every question it gets is logged.
struct CountingResolver {
  pid_t pid = -1;
  fs::path folder;
  fs::path log;

  explicit CountingResolver(const std::set<std::string>& names) {
    folder = fs::temp_directory_path() / ("pelwyn-dns-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    log = folder / "questions.log";
    std::ofstream(log).close();
    std::ofstream zone(folder / "zone.json");
    zone << "{\"records\": [";
    bool first = true;
    for (const auto& name : names) {
      zone << (first ? "" : ",") << "{\"name\": \"" << name << "\", \"type\": \"A\", \"address\": \"127.0.0.1\"}";
      first = false;
    }
    zone << "]}";
    zone.close();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    // Made before the fork: the child of a threaded program only calls what is async-signal-safe.
    const std::string script = KESTOVAR_DNS_SERVER_SCRIPT;
    const std::string zonePath = (folder / "zone.json").string();
    const std::string logPath = log.string();
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      // Ended with the tests however they end: a server left behind by a crashed test keeps the
      // test's output open, and CTest then waits for it to its time limit.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(pipeFds[1], 1);
      ::close(pipeFds[0]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), zonePath.c_str(), "--port", "53", "--log", logPath.c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The port, once it listens. A signal may cut the wait short; the server would die of a
    // closed pipe if its line were not read whole.
    std::string ready;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(pipeFds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      ready += c;
    }
    ::close(pipeFds[0]);
  }
  ~CountingResolver() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::vector<std::string> questions() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
};

// MARK: The page under test

class ReaderWebTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init();
    Gtk::init_gtkmm_internals();  // what Gtk::Application does: the wrappers of the C objects
    adw_init();
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 900, 700);
    gtk_window_present(window_);
  }

  ReaderWebTest() { adopt(std::make_unique<ReaderPage>(nullptr)); }
  /// Shows `page` in the window in place of the one there, its reports counted by the test.
  void adopt(std::unique_ptr<ReaderPage> page) {
    if (page_) gtk_window_set_child(window_, nullptr);
    page_ = std::move(page);
    page_->page().loaded = [this] { ++loads_; };
    page_->pageMessage = [this](const std::string& message) { messages_.push_back(message); };
    page_->openLink = [this](const std::string& address) { opened_.push_back(address); };
    page_->page().linkHovered = [this](const std::string& address) { hovered_.push_back(address); };
    page_->fetchPart = [this](std::int64_t id, const std::string& contentId,
                              std::function<void(std::optional<web::Part>)> answer) {
      partRequests_.push_back(std::to_string(id) + "/" + contentId);
      auto found = parts_.find({id, contentId});
      answer(found == parts_.end() ? std::nullopt : std::optional<web::Part>(found->second));
    };
    gtk_window_set_child(window_, GTK_WIDGET(page_->widget().gobj()));
  }
  ~ReaderWebTest() override {
    web::WebLayer::failRulesForTesting(false);
    gtk_window_set_child(window_, nullptr);
    page_.reset();
    settle(50);
  }

  static std::string corpus(const std::string& name) {
    std::ifstream in(std::string(KESTOVAR_WEB_CORPUS) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  /// The fixture with every {{ORIGIN:name}} made an address of the counting server: by a name
  /// the loopback resolver knows (name.tracker.test) inside the private network, else by its
  /// address (127.0.0.1/name), so that no name can ever reach another resolver.
  std::string withOrigins(std::string html, std::set<std::string>* names = nullptr) {
    static const std::regex origin(R"(\{\{ORIGIN:([a-z0-9-]+)\}\})");
    std::string out;
    auto begin = std::sregex_iterator(html.begin(), html.end(), origin);
    std::size_t at = 0;
    for (auto m = begin; m != std::sregex_iterator(); ++m) {
      out += html.substr(at, static_cast<std::size_t>(m->position()) - at);
      const std::string name = (*m)[1];
      if (privateNetwork()) {
        out += "http://" + name + ".tracker.test:" + std::to_string(server_.port);
        if (names) names->insert(name + ".tracker.test");
      } else {
        out += "http://127.0.0.1:" + std::to_string(server_.port) + "/" + name;
      }
      at = static_cast<std::size_t>(m->position() + m->length());
    }
    return out + html.substr(at);
  }
  /// The names a fixture's comment says must arrive once remote content is allowed.
  static std::vector<std::string> expectedWhenAllowed(const std::string& html) {
    std::vector<std::string> names;
    const auto at = html.find("expect-when-allowed:");
    if (at == std::string::npos) return names;
    std::istringstream words(html.substr(at + 20, html.find("-->", at) - at - 20));
    for (std::string word; words >> word;) names.push_back(word);
    return names;
  }
  static bool privateNetwork() { return std::getenv("PELWYN_WEB_PRIVATE_NETWORK") != nullptr; }
  /// Whether a request for the fixture name reached the server (by its address, the name is the
  /// path's whole first segment: "v-a" is not "v-a-b").
  bool arrived(const std::string& name) {
    for (const auto& request : server_.seen()) {
      if (privateNetwork()) {
        if (request.rfind(name + ".tracker.test:", 0) == 0) return true;
        continue;
      }
      const auto at = request.find(" /" + name);
      const auto after = at == std::string::npos ? at : at + 2 + name.size();
      if (at != std::string::npos &&
          (after == request.size() || std::string_view("/?#").find(request[after]) != std::string_view::npos))
        return true;
    }
    return false;
  }

  quenvale::Message message(std::int64_t id, std::string html) {
    quenvale::Message m;
    m.id = id;
    m.subject = "Message " + std::to_string(id);
    m.fromAddress = "sender@example.test";
    m.bodyHTML = std::move(html);
    m.bodyText = "the message as text";
    m.isBodyLoaded = true;
    return m;
  }
  void show(const quenvale::Message& m, bool remote) {
    const int before = loads_;
    page_->showMessage(m, remote, ReadingAppearance());
    ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000)) << "the page loaded";
  }
  // The answers of the two below are kept on the heap: one that comes after the wait gave up
  // finds them still there, not a frame of the stack that is gone.
  /// Runs a script in our world and gives its result as text.
  std::string ours(const std::string& body) {
    auto result = std::make_shared<std::optional<std::string>>();
    page_->page().call(body, nullptr, [result](JSCValue* value) {
      gchar* text = value ? jsc_value_to_string(value) : nullptr;
      *result = text ? text : "(failed)";
      g_free(text);
    });
    spin([&] { return result->has_value(); }, 10000);
    return result->value_or("(no answer)");
  }
  /// Runs a script in the page's own world (where the mail would run).
  std::string pages(const std::string& script) {
    using Answer = std::shared_ptr<std::optional<std::string>>;
    Answer result = std::make_shared<std::optional<std::string>>();
    webkit_web_view_evaluate_javascript(
        page_->page().view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Answer> out(static_cast<Answer*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (error) {
            **out = std::string("error: ") + error->message;
            g_error_free(error);
            return;
          }
          gchar* text = jsc_value_to_string(value);
          **out = text;
          g_free(text);
          g_object_unref(value);
        },
        new Answer(result));
    spin([&] { return result->has_value(); }, 10000);
    return result->value_or("(no answer)");
  }

  static GtkWindow* window_;
  CountingServer server_;
  std::unique_ptr<ReaderPage> page_;
  int loads_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::string> opened_;
  std::vector<std::string> hovered_;
  std::vector<std::string> partRequests_;
  std::map<std::pair<std::int64_t, std::string>, web::Part> parts_;
};

GtkWindow* ReaderWebTest::window_ = nullptr;

// MARK: Remote content

class HostileCorpus : public ReaderWebTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileCorpus, FetchesAndLooksUpNothingUntilRemoteContentIsAllowed) {
  if (!privateNetwork()) GTEST_SKIP() << "needs the tests' own network namespace (user namespaces) to count look-ups";
  std::set<std::string> names{"link-dns-prefetch.tracker.test", "link-anchor-relative.tracker.test"};
  const std::string page = withOrigins(corpus(GetParam()), &names);
  CountingResolver resolver(names);

  show(message(1, page), false);
  // Whether the bar offering remote content shows is found with the document, away from the main
  // thread; with remote content allowed there is nothing blocked to offer.
  EXPECT_EQ(page_->remoteBlocked(), std::optional<bool>(findsRemoteContent(page)));
  // Everything a page fetches by itself starts while it loads and lays out: what has not
  // arrived by now does not come.
  settle(1500);
  EXPECT_EQ(server_.seen(), std::vector<std::string>{}) << "no request with remote content off";
  EXPECT_EQ(resolver.questions(), std::vector<std::string>{}) << "no name looked up";

  // Allowed, the same page fetches: the counting can see it.
  show(message(2, page), true);
  EXPECT_EQ(page_->remoteBlocked(), std::optional<bool>(false));
  const auto expected = expectedWhenAllowed(page);
  for (const auto& name : expected)
    EXPECT_TRUE(spin([&] { return arrived(name); }, 10000)) << name << " did not arrive once allowed";
  if (!expected.empty()) EXPECT_FALSE(resolver.questions().empty()) << "allowed, names are looked up";
  // Navigations of the mail's own never happen, allowed or not.
  settle(500);
  for (const char* never : {"iframe-src", "object-data", "embed-src", "meta-refresh", "link-ping", "form-post"})
    EXPECT_FALSE(arrived(never)) << never;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileCorpus,
                         ::testing::Values("images.html", "styles.html", "links.html", "frames.html", "svg.html"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST_F(ReaderWebTest, TheBarIsOfferedForEveryReferenceThePageWouldLoad) {
  // One vector a message, each written as the engine still reads it: whatever one fetches once
  // remote content is allowed, the bar must have offered while it was blocked. The vectors marked
  // `loads` are ones the engine is known to fetch: they must arrive, so that the comparison is
  // made for them.
  struct Vector {
    const char* name;
    std::string html;  // {{ORIGIN:name}} is the address of the server
    bool loads = false;
  };
  auto origin = [](const char* name) { return std::string("{{ORIGIN:") + name + "}}"; };
  // The address without its "http:", without its slashes, or with its "http" written otherwise.
  std::set<std::string> names;
  auto rewritten = [&](const char* name, const std::string& from, const std::string& to) {
    std::string address = withOrigins(origin(name), &names);
    address.replace(0, from.size(), to);
    return address;
  };
  const std::string box = "width:40px;height:40px;";
  auto styled = [&](const std::string& style) { return "<div style=\"" + box + style + "\">x</div>"; };
  auto sheet = [&](const char* name, const std::string& rules) {
    return "<style>." + std::string(name) + "{" + box + rules + "}</style><div class=\"" + name + "\">x</div>";
  };
  const std::vector<Vector> vectors{
      // Attributes.
      {"v-src", "<img src=\"" + origin("v-src") + "/a.png\">", true},
      {"v-src-unquoted", "<img src=" + origin("v-src-unquoted") + "/a.png>", true},
      {"v-srcset", "<img srcset=\"" + origin("v-srcset") + "/a.png 1x\" alt=\"\">", true},
      {"v-srcset-second", "<img srcset=\"cid:none 1x, " + origin("v-srcset-second") + "/a.png 2x\" alt=\"\">"},
      {"v-picture-source",
       "<picture><source srcset=\"" + origin("v-picture-source") + "/a.png\"><img alt=\"\"></picture>", true},
      {"v-poster", "<video poster=\"" + origin("v-poster") + "/p.png\" width=80 height=40></video>", true},
      {"v-video-src", "<video src=\"" + origin("v-video-src") + "/v.mp4\" width=80 height=40></video>"},
      {"v-audio-src", "<audio src=\"" + origin("v-audio-src") + "/a.mp3\" preload=\"auto\"></audio>"},
      {"v-input-image", "<input type=\"image\" src=\"" + origin("v-input-image") + "/i.png\" alt=\"x\">", true},
      {"v-table-background",
       "<table background=\"" + origin("v-table-background") + "/b.png\"><tr><td>x</td></tr></table>", true},
      {"v-object-data", "<object data=\"" + origin("v-object-data") + "/o.png\" type=\"image/png\"></object>"},
      {"v-link-stylesheet", "<link rel=\"stylesheet\" href=\"" + origin("v-link-stylesheet") + "/s.css\">"},
      {"v-link-preload", "<link rel=\"preload\" as=\"image\" href=\"" + origin("v-link-preload") + "/p.png\">"},
      {"v-svg-image",
       "<svg width=20 height=20><image href=\"" + origin("v-svg-image") + "/s.png\" width=20 height=20/></svg>", true},
      {"v-svg-xlink",
       "<svg width=20 height=20><image xlink:href=\"" + origin("v-svg-xlink") + "/s.png\" width=20 height=20/></svg>",
       true},
      {"v-svg-use", "<svg width=20 height=20><use href=\"" + origin("v-svg-use") + "/u.svg#a\"/></svg>"},
      {"v-svg-fill",
       "<svg width=20 height=20><rect width=20 height=20 fill=\"url(" + origin("v-svg-fill") + "/f.svg#p)\"/></svg>"},
      // Addresses written otherwise.
      {"v-protocol-relative", "<img src=\"" + rewritten("v-protocol-relative", "http:", "") + "/x.png\">"},
      {"v-backslash", "<img src=\"" + rewritten("v-backslash", "http://", "http:\\\\") + "\\x.png\">", true},
      {"v-no-slashes", "<img src=\"" + rewritten("v-no-slashes", "http://", "http:") + "/x.png\">", true},
      {"v-capitals", "<IMG SRC=\"" + rewritten("v-capitals", "http", "HTTP") + "/x.png\">", true},
      {"v-spaces-before", "<img src=\" \t " + origin("v-spaces-before") + "/x.png\">", true},
      {"v-entity", "<img src=\"" + rewritten("v-entity", "http", "h&#116;tp") + "/x.png\">", true},
      {"v-entity-colon", "<img src=\"" + rewritten("v-entity-colon", "http:", "http&colon;") + "/x.png\">", true},
      {"v-entity-backslashes",
       "<img src=\"" + rewritten("v-entity-backslashes", "http://", "http:&bsol;&bsol;") + "/x.png\">", true},
      {"v-tab", "<img src=\"" + rewritten("v-tab", "http", "ht&Tab;tp") + "/x.png\">", true},
      {"v-control", "<img src=\"\x01" + origin("v-control") + "/x.png\">", true},
      {"v-control-ref", "<img src=\"&#1;" + origin("v-control-ref") + "/x.png\">", true},
      {"v-control-srcset", "<img srcset=\"\x1f" + origin("v-control-srcset") + "/x.png 1x\" alt=\"\">", true},
      {"v-control-ref-srcset", "<img srcset=\"&#1;" + origin("v-control-ref-srcset") + "/x.png 1x\" alt=\"\">", true},
      {"v-long", "<img src=\"" + origin("v-long") + "/" + std::string(6000, 'a') + ".png\">", true},
      // CSS.
      {"v-css-url", styled("background-image:url(" + origin("v-css-url") + "/x.png)"), true},
      {"v-css-url-quoted", styled("background-image:url(&quot;" + origin("v-css-url-quoted") + "/x.png&quot;)"), true},
      {"v-css-escape", styled("background-image:url(" + rewritten("v-css-escape", "h", "\\68 ") + "/x.png)"), true},
      {"v-css-escaped-letter", styled("background-image:u\\rl(" + origin("v-css-escaped-letter") + "/x.png)"), true},
      {"v-css-escaped-scheme",
       styled("background-image:url(" + rewritten("v-css-escaped-scheme", "h", "h\\") + "/x.png)"), true},
      {"v-css-escaped-colon",
       styled("background-image:url(" + rewritten("v-css-escaped-colon", "http:", "http\\:") + "/x.png)"), true},
      {"v-css-string-line-break",
       styled("background-image:url('" + rewritten("v-css-string-line-break", "ht", "ht\\\n") + "/x.png')"), true},
      {"v-css-import", "<style>@import url(" + origin("v-css-import") + "/s.css);</style>", true},
      {"v-css-import-string", "<style>@import '" + origin("v-css-import-string") + "/s.css';</style>", true},
      {"v-css-escaped-import", "<style>@\\import '" + origin("v-css-escaped-import") + "/s.css';</style>", true},
      {"v-css-rule", sheet("v-css-rule", "background:url(" + origin("v-css-rule") + "/x.png)"), true},
      {"v-css-font", "<style>@font-face{font-family:vfont;src:url(" + origin("v-css-font") +
                         "/f.woff)}.vfont{font-family:vfont}</style><p class=\"vfont\">x</p>"},
      {"v-css-content",
       "<style>.vcontent::before{content:url(" + origin("v-css-content") +
           "/c.png)}</style><p class=\"vcontent\">x</p>",
       true},
      {"v-css-list", "<ul style=\"list-style-image:url(" + origin("v-css-list") + "/l.png)\"><li>x</li></ul>", true},
      {"v-css-border", styled("border:10px solid;border-image:url(" + origin("v-css-border") + "/b.png) 30 round"),
       true},
      {"v-css-mask", styled("-webkit-mask-image:url(" + origin("v-css-mask") + "/m.png)"), true},
      {"v-css-filter", styled("filter:url(" + origin("v-css-filter") + "/f.svg#f)")},
      {"v-image-set", styled("background-image:image-set('" + origin("v-image-set") + "/x.png' 1x)"), true},
      {"v-image-set-url", styled("background-image:image-set(url(" + origin("v-image-set-url") + "/x.png) 1x)"), true},
      {"v-image-set-prefixed",
       styled("background-image:-webkit-image-set('" + origin("v-image-set-prefixed") + "/x.png' 1x)"), true},
      {"v-image-set-comment",
       styled("background-image:image-set(/* x */ '" + origin("v-image-set-comment") + "/x.png' 1x)"), true},
  };
  std::string all;
  for (const auto& v : vectors) all += withOrigins(v.html, &names) + "\n";
  std::optional<CountingResolver> resolver;
  if (privateNetwork()) resolver.emplace(names);

  show(message(60, all), true);
  for (const auto& v : vectors)
    if (v.loads) EXPECT_TRUE(spin([&] { return arrived(v.name); }, 5000)) << v.name << " is fetched once allowed";
  settle(1000);
  std::vector<std::string> fetched;
  for (const auto& v : vectors)
    if (arrived(v.name)) fetched.push_back(v.name);

  std::int64_t id = 60;
  for (const auto& v : vectors) {
    if (std::find(fetched.begin(), fetched.end(), v.name) == fetched.end()) continue;
    show(message(++id, withOrigins(v.html)), false);
    EXPECT_EQ(page_->remoteBlocked(), std::optional<bool>(true)) << v.name << " fetches once allowed";
  }
  server_.clear();
  settle(500);
  EXPECT_EQ(server_.seen(), std::vector<std::string>{}) << "nothing fetched while blocked";
}

TEST_F(ReaderWebTest, AConversationLoadsRemoteContentOnlyForTheCardItWasAllowedFor) {
  // Three cards, one fixture each; the middle one is allowed.
  const std::vector<std::string> fixtures{"images.html", "styles.html", "svg.html"};
  std::set<std::string> names;
  for (const auto& fixture : fixtures) withOrigins(corpus(fixture), &names);
  std::optional<CountingResolver> resolver;
  if (privateNetwork()) resolver.emplace(names);
  ReaderPage::Conversation conversation;
  conversation.page.countText = "3 Messages";
  std::map<std::int64_t, std::string> documents;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    Card card;
    card.messageId = static_cast<std::int64_t>(i + 1);
    card.body = Card::Body::html;
    card.sender = {{"Sender", TextPiece::Style::bold}};
    card.selected = i == 0;
    conversation.page.cards.push_back(card);
    conversation.bodies[card.messageId] = messageDocument(withOrigins(corpus(fixtures[i])), "", ReadingAppearance());
  }
  auto load = [&](std::set<std::int64_t> allowed) {
    server_.clear();
    conversation.remoteAllowed = std::move(allowed);
    const int before = loads_;
    page_->showConversation(conversation);
    ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
    settle(1500);
  };
  load({});
  EXPECT_EQ(server_.seen(), std::vector<std::string>{}) << "no card loads remote content";
  if (resolver) EXPECT_EQ(resolver->questions(), std::vector<std::string>{}) << "no card looks up a name";
  load({2});
  for (const auto& name : expectedWhenAllowed(corpus("styles.html")))
    EXPECT_TRUE(spin([&] { return arrived(name); }, 10000)) << name;
  settle(1000);
  for (const auto& other : {"images.html", "svg.html"})
    for (const auto& name : expectedWhenAllowed(corpus(other))) EXPECT_FALSE(arrived(name)) << name;
}

TEST_F(ReaderWebTest, RulesThatCannotBeCompiledLeaveTheMessageAsTextAndFetchNothing) {
  web::WebLayer::failRulesForTesting(true);
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote allowed" : "remote blocked");
    server_.clear();
    show(message(remote ? 41 : 40, withOrigins(corpus("images.html"))), remote);
    settle(1000);
    EXPECT_TRUE(page_->page().showsFallback());
    EXPECT_NE(pages("document.body.innerText").find("the message as text"), std::string::npos);
    EXPECT_NE(pages("document.body.innerText").find("blocking rules could not be prepared"), std::string::npos);
    EXPECT_EQ(server_.seen(), std::vector<std::string>{});
  }
  // Once the rules compile again, the next message loads as itself.
  web::WebLayer::failRulesForTesting(false);
  show(message(42, "<p id=own>mine</p>"), false);
  EXPECT_FALSE(page_->page().showsFallback());
  EXPECT_EQ(pages("document.getElementById('own').textContent"), "mine");
}

// MARK: Script

TEST_F(ReaderWebTest, TheMailsScriptNeverRunsWhileOursDoes) {
  // Remote content is allowed here, so that a script that ran could reach the server.
  show(message(50, withOrigins(corpus("script.html"))), true);
  settle(2000);
  EXPECT_EQ(pages("document.title"), "untouched");
  for (const auto& request : server_.seen()) EXPECT_EQ(request.find("/ran"), std::string::npos) << request;
  EXPECT_TRUE(messages_.empty()) << "the page could not post to our handlers";
  // Our handlers and functions live in our world only; they are there, and the page cannot see them.
  EXPECT_EQ(ours("return typeof window.webkit.messageHandlers.reader;"), "object");
  EXPECT_EQ(ours("return typeof window.pelwynHold;"), "function");
  EXPECT_EQ(pages("typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.reader)"),
            "undefined");
  EXPECT_EQ(pages("typeof window.pelwynHold"), "undefined");
}

// A page made ahead (its scripts, its rules and an empty document in before the message was known)
// keeps what every message page keeps: remote content out until allowed for the message, the mail's
// script off while ours runs, and the keyboard focus away from the mail.
TEST_F(ReaderWebTest, APageMadeAheadKeepsWhatEveryMessagePageKeeps) {
  dropSpareMessagePage();
  prepareSpareMessagePage({}, nullptr);
  ASSERT_TRUE(spin([] { return spareMessagePageReady(); }, 30000)) << "the page is made ahead";
  auto made = takeMessagePage(nullptr);
  ASSERT_NE(made, nullptr);
  adopt(std::move(made));

  std::set<std::string> names;
  const std::string images = withOrigins(corpus("images.html"), &names);
  const std::string script = withOrigins(corpus("script.html"), &names);
  std::optional<CountingResolver> resolver;
  if (privateNetwork()) resolver.emplace(names);
  show(message(70, images), false);
  EXPECT_EQ(page_->remoteBlocked(), std::optional<bool>(true));
  settle(1500);
  EXPECT_EQ(server_.seen(), std::vector<std::string>{}) << "nothing fetched while blocked";
  show(message(71, images), true);
  for (const auto& name : expectedWhenAllowed(images))
    EXPECT_TRUE(spin([&] { return arrived(name); }, 10000)) << name << " did not arrive once allowed";

  server_.clear();
  show(message(72, script), true);
  settle(2000);
  EXPECT_EQ(pages("document.title"), "untouched");
  for (const auto& request : server_.seen()) EXPECT_EQ(request.find("/ran"), std::string::npos) << request;
  EXPECT_EQ(ours("return typeof window.pelwynHold;"), "function");
  EXPECT_EQ(pages("typeof window.pelwynHold"), "undefined");

  gtk_widget_grab_focus(GTK_WIDGET(page_->page().view()));
  show(message(73, "<p>A form</p><input id=field autofocus value=typed>"), false);
  settle(500);
  EXPECT_EQ(pages("document.activeElement ? document.activeElement.tagName : 'none'"), "BODY");
}

// A message dressed as a conversation page: its root claims the conversation's kind, an element
// takes the name of the kind we tell our scripts, and it holds a card with action buttons, a file
// button and a frame like a card's. Clicked, nothing is posted; posted by hand while a single message is
// shown, nothing reaches the program; the message's document keeps the scripts every message
// document has, and its frame none of a card's.
TEST_F(ReaderWebTest, AMessageDressedAsAConversationActsAsNone) {
  const std::string hostile =
      "<html data-pelwyn=\"conversation\"><head></head><body class=\"\"><div id=\"pelwynPage\">x</div>"
      "<div class=\"cards\"><article class=\"card selected\" id=\"card-7\" data-id=\"7\" tabindex=\"0\">"
      "<div class=\"top\"><div class=\"line\"><div class=\"actions\"><button id=\"del\" data-act=\"delete\">Delete"
      "</button><button id=\"flag\" data-act=\"flag\">Flag</button><button id=\"move\" data-act=\"move\">Move</button>"
      "</div></div></div><div class=\"body\" data-act=\"select\">body</div></article>"
      "<article class=\"card\" id=\"card-8\" data-id=\"8\"><div class=\"body\" data-act=\"select\">other</div>"
      "<div class=\"files\"><button id=\"file\" class=\"file\" data-act=\"file\" data-attachment=\"5\">plan.pdf"
      "</button></div></article></div><template id=\"card-actions\"><div class=\"actions\"><button "
      "data-act=\"delete\">Delete"
      "</button></div></template><iframe class=\"frame\" srcdoc=\"<p>inner</p>\"></iframe>"
      "<input id=\"field\" autofocus></body></html>";
  gtk_widget_grab_focus(GTK_WIDGET(page_->page().view()));
  show(message(7, hostile), false);
  settle(500);
  EXPECT_EQ(ours("return String(window.pelwynPage);"), "message");
  for (const char* button : {"del", "flag", "move", "file"})
    pages(std::string("document.getElementById('") + button + "').click(); 1");
  // A file button's double click, menu and press, as a card's would post them.
  for (const char* kind : {"dblclick", "contextmenu", "mousedown"})
    pages(std::string("document.getElementById('file').dispatchEvent(new MouseEvent('") + kind +
          "', {bubbles: true, cancelable: true})); 1");
  pages("document.querySelector('#card-8 .body').click(); 1");
  // Straight to the handler, as a script that took the page for a conversation would.
  ours("window.webkit.messageHandlers.reader.postMessage(JSON.stringify({kind: 'delete', id: 7})); return 1;");
  settle(500);
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  EXPECT_EQ(pages("document.querySelector('#card-8').classList.contains('selected')"), "false");
  // Still a message's document: the layout hold and the focus guard took it; its frame is the
  // mail's, left as it made it.
  EXPECT_EQ(ours("return typeof window.pelwynHold;"), "function");
  EXPECT_EQ(pages("document.activeElement ? document.activeElement.tagName : 'none'"), "BODY");
  EXPECT_EQ(ours("const d = document.querySelector('iframe').contentDocument;"
                 " return d ? '[' + d.documentElement.style.overflowY + ']' : 'none';"),
            "[]");

  // The same post from a conversation page arrives.
  ReaderPage::Conversation conversation;
  conversation.page.countText = "1 Message";
  Card card;
  card.messageId = 7;
  card.body = Card::Body::html;
  card.selected = true;
  conversation.page.cards = {card};
  conversation.bodies[7] = messageDocument("<p>a card</p>", "", ReadingAppearance());
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  ASSERT_TRUE(spin([&] { return !messages_.empty(); }, 5000));  // the page asks for its files' state
  messages_.clear();
  ours("window.webkit.messageHandlers.reader.postMessage(JSON.stringify({kind: 'delete', id: 7})); return 1;");
  EXPECT_TRUE(spin([&] { return !messages_.empty(); }, 5000));
  EXPECT_EQ(messages_.front(), "{\"kind\":\"delete\",\"id\":7}");
  EXPECT_EQ(ours("return String(window.pelwynPage);"), "conversation");
}

// MARK: Inline parts

// A message's inline image: a red PNG of 64 by 48.
std::string redPNG() {
  GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
  gdk_pixbuf_fill(red, 0xdc2828ff);
  gchar* bytes = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(red, &bytes, &size, "png", nullptr, nullptr);
  std::string png(bytes, size);
  g_free(bytes);
  g_object_unref(red);
  return png;
}

TEST_F(ReaderWebTest, AMessagesOwnPartsShowAndAnotherMessagesDoNot) {
  const std::string png = redPNG();
  parts_[{1, "logo@one"}] = {png, "image/png"};
  parts_[{1, "image 001@one"}] = {png, "image/png"};
  parts_[{2, "secret@two"}] = {png, "image/png"};

  const std::string first =
      "<img id=own src=\"cid:logo@one\"><img id=escaped src=\"cid:image%20001@one\">"
      "<img id=other src=\"cid:secret@two\"><img id=referenced src=\"&#99;id:secret@two\">"
      "<img id=again src=\"cid:logo@one\">";
  const std::string width = "return [own, escaped, other, referenced, again].map(i => i.naturalWidth).join(' ');";
  auto loaded = [&](const char* expected) { return spin([&] { return ours(width) == expected; }, 10000); };

  // One message on its own: its parts show; another message's part is not its own.
  show(message(1, first), false);
  EXPECT_TRUE(loaded("64 64 0 0 64")) << ours(width);
  EXPECT_EQ(std::count(partRequests_.begin(), partRequests_.end(), "1/logo@one"), 1) << "served once, then cached";

  // A conversation of both: the first message still cannot name the second one's part.
  ReaderPage::Conversation conversation;
  conversation.page.countText = "2 Messages";
  for (std::int64_t id : {1, 2}) {
    Card card;
    card.messageId = id;
    card.body = Card::Body::html;
    conversation.page.cards.push_back(card);
  }
  conversation.bodies[1] = messageDocument(first, "", ReadingAppearance());
  conversation.bodies[2] = messageDocument("<img id=mine src=\"cid:secret@two\">", "", ReadingAppearance());
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string frames =
      "const f = document.querySelectorAll('iframe'); if (f.length < 2) return 'none';"
      "const d = f[0].contentDocument, e = f[1].contentDocument;"
      "return [d.getElementById('own'), d.getElementById('other'), d.getElementById('referenced'),"
      " e.getElementById('mine')].map(i => i ? i.naturalWidth : 'x').join(' ');";
  EXPECT_TRUE(spin([&] { return ours(frames) == "64 0 0 64"; }, 10000)) << ours(frames);
}

// MARK: Links

TEST_F(ReaderWebTest, ALinkOpensOutsideOnlyWhenClickedAndShowsItsAddressOnHover) {
  const std::string page =
      "<body style='margin:0'><a id=web href='https://example.test/clicked' "
      "style='display:block;width:300px;height:60px'>web</a>"
      "<a id=file href='file:///etc/hostname' style='display:block;width:300px;height:60px'>file</a>"
      "<meta http-equiv=refresh content='0;url=https://example.test/refresh'></body>";
  show(message(60, page), false);
  settle(1000);
  EXPECT_TRUE(opened_.empty()) << "a refresh is no click";

  // The window lies at the screen's origin on the test's display (no window manager); the
  // pointer moves and clicks as the user's would (XTest, through AT-SPI).
  auto pointer = [&](int px, int py, const char* event) {
    const std::string script =
        "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi; "
        "Atspi.generate_mouse_event(" +
        std::to_string(px) + ", " + std::to_string(py) + ", '" + event + "')";
    const gchar* argv[] = {"/usr/bin/python3", "-c", script.c_str(), nullptr};
    GPid child = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &child, nullptr));
    bool done = false;
    g_child_watch_add(
        child,
        +[](GPid pid, gint, gpointer flag) {
          *static_cast<bool*>(flag) = true;
          g_spawn_close_pid(pid);
        },
        &done);
    spin([&] { return done; }, 10000);
  };
  auto clickAt = [&](int px, int py) {
    pointer(px, py, "abs");
    settle(300);
    pointer(px, py, "b1c");
  };
  clickAt(100, 30);
  EXPECT_TRUE(spin([&] { return !opened_.empty(); }, 5000));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.test/clicked"});
  EXPECT_FALSE(hovered_.empty());
  EXPECT_EQ(hovered_.empty() ? std::string() : hovered_.front(), "https://example.test/clicked");
  EXPECT_STREQ(webkit_web_view_get_uri(page_->page().view()), "about:blank") << "the page stays";
  clickAt(100, 90);
  settle(800);
  EXPECT_EQ(opened_.size(), 1u) << "a file address opens nothing";
}

TEST_F(ReaderWebTest, TheContextMenuKeepsNothingThatNavigatesOrDownloads) {
  show(message(70, "<p>menu</p>"), false);
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action :
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL})
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  gboolean handled = FALSE;
  g_signal_emit_by_name(page_->page().view(), "context-menu", menu, nullptr, &handled);
  std::vector<WebKitContextMenuAction> kept;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
    kept.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  EXPECT_EQ(kept, (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                                                        WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  g_object_unref(menu);
}

// MARK: The conversation page

TEST_F(ReaderWebTest, CardsTakeTheirContentsHeightFoldQuotesAndPostTheirActions) {
  ReaderPage::Conversation conversation;
  conversation.page.countText = "2 Messages";
  Card tall;
  tall.messageId = 1;
  tall.body = Card::Body::html;
  tall.selected = true;
  Card reply = tall;
  reply.messageId = 2;
  reply.selected = false;
  reply.attachments = {{5, "plan.pdf", "2 kB"}, {6, "notes.txt", "1 kB"}};
  reply.filesHeader = {"2 Attachments", "3 kB", true, "Save all 2 attachments to a folder"};
  conversation.page.cards = {tall, reply};
  conversation.bodies[1] = messageDocument("<div style='height:1500px'>tall</div>", "", ReadingAppearance());
  conversation.bodies[2] = messageDocument(
      "<p>Yes, let's.</p><div>On Monday, Ann wrote:</div><blockquote type=cite><p>Shall we?</p></blockquote>tail", "",
      ReadingAppearance());
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string heights =
      "const f = document.querySelectorAll('iframe'); return Array.from(f).map(x => x.offsetHeight).join(' ');";
  EXPECT_TRUE(spin(
      [&] {
        std::istringstream in(ours(heights));
        int first = 0, second = 0;
        in >> first >> second;
        return first >= 1500 && first < 1600 && second > 30 && second < 300;
      },
      10000))
      << ours(heights);
  const std::string folded =
      "const d = document.querySelectorAll('iframe')[1].contentDocument;"
      "return [d.querySelectorAll('.pelwyn-quoted').length > 0, !!d.querySelector('.pelwyn-more'),"
      " d.querySelector('blockquote').offsetHeight].join(' ');";
  // The heights above may be met while the reply's frame still holds the empty page a frame
  // starts with, before its own document is in.
  EXPECT_TRUE(spin([&] { return ours(folded) == "true true 0"; }, 10000))
      << ours(folded) << ": the attribution and the quote fold behind the button";

  // The page's buttons and clicks reach the program as messages; a click on the card's line
  // selects nothing, one on its header does.
  ASSERT_TRUE(spin([&] { return !messages_.empty(); }, 5000));
  messages_.clear();  // the page asks for its files' state
  ours(
      "document.querySelector('#card-2 .line').click(); "
      "document.querySelector('#card-2 [data-act=reply]').click(); "
      "document.querySelector('#card-2 .head').click(); "
      "document.querySelector('#card-2 [data-act=saveAll]').click(); return 1;");
  EXPECT_TRUE(spin([&] { return messages_.size() >= 3; }, 5000));
  ASSERT_GE(messages_.size(), 3u);
  EXPECT_EQ(messages_[0], "{\"kind\":\"reply\",\"id\":2}");
  EXPECT_EQ(messages_[1], "{\"kind\":\"select\",\"id\":2}");
  EXPECT_EQ(messages_[2], "{\"kind\":\"saveAll\",\"id\":2}");
}

// A card's files, as the shelf's tiles: the page asks for their state once loaded and draws what
// it is given (selection, download ring, tooltip); clicks, a double click, the menu (with the file's
// rectangle), a press, keys and the keyboard's place reach the program; the keyboard moves along
// a card's files; a card given the same files again keeps its buttons and the focus on one; a
// page whose actions are off posts nothing of them.
TEST_F(ReaderWebTest, ACardsFilesPostTheirActionsAndDrawTheStateTheyAreGiven) {
  ReaderPage::Conversation conversation;
  conversation.page.countText = "1 Message";
  Card card;
  card.messageId = 3;
  card.body = Card::Body::plain;
  card.plainHTML = "<div class=\"pelwyn-plain\">files</div>";
  card.selected = true;
  card.attachments = {{5, "plan.pdf", "2 kB"}, {6, "notes.txt", "1 kB"}, {8, "list.csv", "1 kB"}};
  card.filesHeader = {"3 Attachments", "4 kB", true, "Save all 3 attachments to a folder"};
  conversation.page.cards = {card};
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  ASSERT_TRUE(spin([&] { return !messages_.empty(); }, 5000));
  EXPECT_EQ(messages_[0], "{\"kind\":\"filesWanted\"}");
  // The page lets go of its selected card first (which it tells once), so that the presses below
  // post only what they do to the files.
  ours("pelwynConversation.release(); return 1;");
  ASSERT_TRUE(spin([&] { return messages_.size() >= 2; }, 5000));
  messages_.clear();

  // The state given: notes.txt selected, plan.pdf downloading at 42 %.
  ours(
      "pelwynConversation.setFiles([{m: 3, a: 5, s: false, r: 0.424, t: 'plan.pdf — downloading, 42%'},"
      " {m: 3, a: 6, s: true, r: -1, t: 'notes.txt'}]); return 1;");
  const std::string look =
      "return Array.from(document.querySelectorAll('#card-3 button[data-act=file]')).map(b => [b.className,"
      " b.getAttribute('aria-pressed'), b.style.getPropertyValue('--p'), b.title,"
      " getComputedStyle(b.querySelector('.ring')).display].join('|')).join(' / ');";
  EXPECT_EQ(ours(look),
            "file loading|false|42.4%|plan.pdf — downloading, 42%|block / file chosen|true||notes.txt|none / "
            "file|false||list.csv|none");
  EXPECT_EQ(ours("return document.querySelector('#card-3 button[data-attachment=\"6\"]').getAttribute('aria-label');"),
            "notes.txt, 1 kB");

  const std::string on = "const b = document.querySelector('#card-3 button[data-attachment=\"6\"]');";
  ours(on +
       "b.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));"
       "b.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, detail: 1, ctrlKey: true}));"
       "b.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, detail: 2}));"
       "b.dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true, button: 0}));"
       "b.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2})); return 1;");
  ASSERT_TRUE(spin([&] { return messages_.size() >= 4; }, 5000)) << messages_.size();
  const std::string rect = ours(on +
                                "const r = b.getBoundingClientRect();"
                                " return JSON.stringify({x: r.left, y: r.top, w: r.width, h: r.height});");
  EXPECT_EQ(messages_[0], "{\"kind\":\"filePress\",\"id\":3,\"attachment\":6,\"rect\":" + rect + "}");
  EXPECT_EQ(messages_[1], "{\"kind\":\"fileClick\",\"id\":3,\"attachment\":6,\"toggle\":true,\"extend\":false}");
  EXPECT_EQ(messages_[2], "{\"kind\":\"fileOpen\",\"id\":3,\"attachment\":6,\"double\":true}")
      << "the second click of a double click selects nothing";
  EXPECT_EQ(messages_[3], "{\"kind\":\"fileMenu\",\"id\":3,\"attachment\":6,\"rect\":" + rect + "}");
  messages_.clear();

  // The keyboard: on a file (its place told), Return opens, Space previews, Control+Space toggles,
  // Control+O opens, Right moves to the next file and selects it (Shift extends), and nothing past
  // the last one.
  auto key = [&](const std::string& init) {
    return "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {bubbles: true, cancelable: true, " +
           init + "}));";
  };
  ours(on + "b.focus();" + key("key: 'Enter'") + key("key: ' '") + key("key: ' ', ctrlKey: true") +
       key("key: 'o', ctrlKey: true") + key("key: 'ArrowRight', shiftKey: true") + key("key: 'ArrowRight'") +
       "return 1;");
  ASSERT_TRUE(spin([&] { return messages_.size() >= 7; }, 5000)) << messages_.size();
  EXPECT_EQ(messages_[0], "{\"kind\":\"fileFocus\",\"id\":3,\"attachment\":6}");
  EXPECT_EQ(messages_[1], "{\"kind\":\"fileOpen\",\"id\":3,\"attachment\":6}");
  EXPECT_EQ(messages_[2], "{\"kind\":\"filePreview\",\"id\":3,\"attachment\":6}");
  EXPECT_EQ(messages_[3], "{\"kind\":\"fileClick\",\"id\":3,\"attachment\":6,\"toggle\":true,\"extend\":false}");
  EXPECT_EQ(messages_[4], "{\"kind\":\"fileOpen\",\"id\":3,\"attachment\":6}");
  EXPECT_EQ(messages_[5], "{\"kind\":\"fileFocus\",\"id\":3,\"attachment\":8}");
  EXPECT_EQ(messages_[6], "{\"kind\":\"fileClick\",\"id\":3,\"attachment\":8,\"toggle\":false,\"extend\":true}");
  settle(200);
  EXPECT_EQ(messages_.size(), 7u) << "nothing past the last file: " << messages_.back();
  EXPECT_EQ(ours("return document.activeElement.dataset.attachment;"), "8");

  // The same files given again leave the buttons, and the focus, where they were.
  page_->updateCard(card, std::nullopt, false);
  settle(200);
  EXPECT_EQ(ours("return document.activeElement.dataset.attachment + ' ' +"
                 " document.querySelector('#card-3 button[data-attachment=\"6\"]').className;"),
            "8 file chosen");
  // The note above the files.
  ours("pelwynConversation.setFilesNote(3, 'Downloading the files: drag them again when they are done.'); return 1;");
  EXPECT_EQ(ours("return document.querySelector('#card-3 .files-head .note').textContent;"),
            "Downloading the files: drag them again when they are done.");

  // With the actions off, nothing of the files is posted.
  ours("pelwynConversation.setEnabled(false); return 1;");
  messages_.clear();
  ours(on +
       "b.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, detail: 1}));"
       "b.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));" +
       key("key: 'Enter'") + "return 1;");
  settle(300);
  EXPECT_TRUE(messages_.empty()) << messages_.front();
}

// A zoom change scales a conversation where it stands: nothing loads again, an unfolded quote
// stays open, and a card whose text wraps anew takes its new height.
TEST_F(ReaderWebTest, AConversationTakesAZoomInPlace) {
  ReaderPage::Conversation conversation;
  conversation.page.countText = "2 Messages";
  Card words;
  words.messageId = 95;
  words.body = Card::Body::html;
  words.selected = true;
  Card reply = words;
  reply.messageId = 96;
  conversation.page.cards = {words, reply};
  std::string text = "<p>";
  for (int i = 0; i < 300; ++i) text += "word ";
  conversation.bodies[95] = messageDocument(text + "</p>", "", ReadingAppearance());
  conversation.bodies[96] =
      messageDocument("<p>Yes.</p><div>On Monday, Ann wrote:</div><blockquote type=cite><p>Shall we?</p></blockquote>",
                      "", ReadingAppearance());
  page_->setZoom(1.0);
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string frames = "const f = document.querySelectorAll('iframe.frame');";
  const std::string height = frames + "return f.length == 2 ? String(f[0].offsetHeight) : '0';";
  // The second card's frame comes in as it nears the view; its quote is unfolded.
  const std::string more = frames +
                           "const d = f.length == 2 && f[1].contentDocument;"
                           "const m = d && d.querySelector('.pelwyn-more');";
  ASSERT_TRUE(spin([&] { return ours(more + "return !!m;") == "true"; }, 10000));
  ours(more + "m.click(); return 1;");
  const std::string unfolded = frames + "return f[1].contentDocument.body.classList.contains('pelwyn-show-quote');";
  ASSERT_EQ(ours(unfolded), "true");
  ASSERT_TRUE(spin([&] { return std::atoi(ours(height).c_str()) > 60; }, 10000));
  settle(500);
  const int small = std::atoi(ours(height).c_str());
  const int loaded = loads_;
  page_->setZoom(2.0);
  EXPECT_TRUE(spin([&] { return std::atoi(ours(height).c_str()) > small * 3 / 2; }, 10000))
      << small << " then " << ours(height);
  settle(500);
  EXPECT_EQ(loads_, loaded) << "nothing loaded again";
  EXPECT_EQ(ours(unfolded), "true") << "the quote stays open";
  page_->setZoom(1.0);
}

// A frame inside a message is no card: it is neither fitted nor folded, in a card or on its own.
// (The engine drops a frame's inline document from the mail's markup; the test puts one in.)
TEST_F(ReaderWebTest, AFrameTheMailHoldsIsLeftAsTheMailMadeIt) {
  const std::string addFrame =
      "const f = d.createElement('iframe'); f.className = 'frame';"
      "f.srcdoc = '<p>inner</p><blockquote type=cite><p>quoted</p></blockquote>'; d.body.appendChild(f); return 1;";
  // What the scripts would have done in the inner frame: the quote button, the page's scroll bar
  // taken away, the frame's height set.
  const std::string touched =
      "const f = d && d.querySelector('iframe'); const i = f && f.contentDocument;"
      "if (!i || !i.querySelector('blockquote')) return 'loading';"
      "return [!!i.querySelector('.pelwyn-more'), i.documentElement.style.overflowY || '-', f.style.height || "
      "'-'].join(' ');";
  show(message(91, "<p>outer</p>"), false);
  ours("const d = document;" + addFrame);
  EXPECT_TRUE(spin([&] { return ours("const d = document;" + touched) != "loading"; }, 10000));
  settle(500);
  EXPECT_EQ(ours("const d = document;" + touched), "false - -");

  ReaderPage::Conversation conversation;
  conversation.page.countText = "2 Messages";
  Card card;
  card.messageId = 92;
  card.body = Card::Body::html;
  card.selected = true;
  Card other = card;
  other.messageId = 93;
  other.selected = false;
  conversation.page.cards = {card, other};
  conversation.bodies[92] = messageDocument("<p>outer</p>", "", ReadingAppearance());
  conversation.bodies[93] = messageDocument("<p>other</p>", "", ReadingAppearance());
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string card92 = "const c = document.querySelector('#card-92 iframe.frame');";
  // The card's own frame is fitted.
  ASSERT_TRUE(spin([&] { return ours(card92 + "return c && c.style.height;") != ""; }, 10000));
  const std::string inCard = card92 + "const d = c.contentDocument;";
  ours(inCard + addFrame);
  EXPECT_TRUE(spin([&] { return ours(inCard + touched) != "loading"; }, 10000)) << ours(inCard + touched);
  settle(500);
  EXPECT_EQ(ours(inCard + touched), "false - -");
}

// MARK: Long messages and conversations

TEST_F(ReaderWebTest, OnlyTheLastMessageAskedForLoadsWhenAnotherWasStillBeingPrepared) {
  const int before = loads_;
  std::string large = "<p>first</p>";
  while (large.size() < 512 * 1024)
    large += "<p>a long paragraph of the first message, made ready off the main thread</p>";
  page_->showMessage(message(61, large), false, ReadingAppearance());
  page_->showMessage(message(62, "<p id=second>second</p>"), false, ReadingAppearance());
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  settle(1000);
  EXPECT_EQ(loads_, before + 1) << "the first message's document was dropped once made";
  EXPECT_EQ(ours("return document.getElementById('second') ? document.body.innerText.trim() : 'other';"), "second");
}

TEST_F(ReaderWebTest, ALongMessageIsShownOnceParsedWithItsFixedColumnCentred) {
  // Long enough to be held out of the layout while parsed; a centred layout at its end (one cell
  // of a fixed width between blank ones) and a row with two fixed cells, which is no such layout.
  std::string html =
      "<table width=100%><tr><td id=a></td><td id=b width=40></td><td width=300>two</td><td id=c></td></tr>";
  while (html.size() < 600 * 1024)
    html += "<tr><td>row</td><td>of a long message</td><td width=90>with</td><td>four cells</td></tr>";
  html +=
      "</table><table width=100%><tr><td id=left></td><td width=300>centred</td><td id=right></td></tr></table>"
      "<p id=end>end</p>";
  show(message(63, html), false);
  EXPECT_EQ(ours("return [!!document.getElementById('pelwyn-parsing'), getComputedStyle(document.body).display,"
                 " document.getElementById('end').offsetHeight > 0].join(' ');"),
            "false block true");
  // The first part is the long table, the marker and #end: the centred table between them is the
  // rest, put in after the load, and given its widths once the page is whole.
  const std::string widths =
      "if (typeof pelwynRest !== 'object') return 'whole at once'; await pelwynRest.whole();"
      "const table = left.closest('table'), each = Math.floor((table.clientWidth - 300) / 2) + 'px';"
      "return [left.style.width === each, right.style.width === each, a.style.width, b.style.width, c.style.width]"
      ".join(' ');";
  EXPECT_EQ(ours(widths), "true true   ") << "the spare width goes to the blank cells of the centred row only";
}

TEST_F(ReaderWebTest, ALongMessageInPiecesEndsAsTheSameDocumentAsWhole) {
  // Every node of the page with its attributes or text, and the document's mode.
  const std::string tree =
      "const out = [document.compatMode];"
      "const walk = (node, depth) => {"
      "  let line = ' '.repeat(depth) + node.nodeName;"
      "  if (node.attributes) for (const a of node.attributes) line += ' ' + a.name + '=' + JSON.stringify(a.value);"
      "  else line += ' ' + JSON.stringify(node.nodeValue);"
      "  out.push(line);"
      "  for (let c = node.firstChild; c; c = c.nextSibling) walk(c, depth + 1); };"
      "walk(document.documentElement, 0); return out.join('\\n');";
  auto load = [&](const std::string& html) {
    const int before = loads_;
    page_->page().load({.html = html, .rules = web::BlockRules::blocked(), .fallbackHTML = "<p>fallback</p>"});
    return spin([&] { return loads_ > before; }, 30000);
  };
  struct Case {
    const char* name;
    std::string html;
  };
  for (const auto& c : std::vector<Case>{
           {"mail of every kind of markup",
            "<div style=\"color:#333\"><b>Hello</b> &amp; welcome&nbsp;all &copy</div>\n"
            "<p>One <i>two <u>three</u></i></p><p><div>a block in a paragraph</div></p>"
            "<table width=600><div>fostered</div><tr><td>a</td><td width=300>b</td></tr></table>"
            "<ul><li>one<ul><li>inner</li></ul></li><li>two</li></ul>text at the top <br>"
            "<font face=Arial><font size=2>fonts</font></font><img src=\"cid:x\" alt=pic>"
            "<center><h1>Title</h1><h2>Sub</h2></center><form><input value=1></form>"
            "<blockquote type=cite><p>quoted</p></blockquote><pre>\n pre text</pre><textarea>\nt</textarea>"
            "<style>p{color:#222}</style><hr><!-- a comment --><a href=\"https://example.test/\">link</a>"
            "<p>end<div>after an open paragraph</div>"},
           {"a page in quirks mode, whose paragraph holds a table",
            "<html><head></head><body><p>para <table><tr><td>in p</td></tr></table></p><p>x</p><div>y</div>"
            "<p>z</p>"},
           {"a message's own html and body tags",
            "<html><body bgcolor=\"#eeeeee\" class=mail><div>one</div><div>two</div><div>three</div></body></html>"},
       }) {
    const std::string document = messageDocument(c.html, "", ReadingAppearance());
    ASSERT_TRUE(load(document)) << c.name;
    const std::string whole = ours(tree);
    // Cut wherever it may be cut.
    const DocumentPieces pieces = splitDocument(document, "t0ken", 0, 0, 0);
    ASSERT_GE(pieces.rest.size(), 2u) << c.name;
    ASSERT_TRUE(load(pieces.first)) << c.name;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    std::string names;
    for (std::size_t k = 0; k < pieces.rest.size(); ++k) {
      const std::string name = "p" + std::to_string(k);
      g_variant_builder_add(&arguments, "{sv}", name.c_str(), g_variant_new_string(pieces.rest[k].c_str()));
      names += (k ? ", " : "") + name;
    }
    auto added = std::make_shared<bool>(false);
    page_->page().call("pelwynRest.add('t0ken', [" + names + "], true); await pelwynRest.whole(); return 1;",
                       g_variant_builder_end(&arguments), [added](JSCValue* value) { *added = value != nullptr; });
    ASSERT_TRUE(spin([&] { return *added; }, 10000)) << c.name;
    EXPECT_EQ(ours(tree), whole) << c.name;
  }
}

TEST_F(ReaderWebTest, ALongMessageInPiecesFetchesNothingAndShowsItsOwnPartsToTheEnd) {
  parts_[{1, "logo@one"}] = {redPNG(), "image/png"};
  parts_[{2, "logo@one"}] = parts_[{1, "logo@one"}];
  // The hostile fixtures with a long text before them, so that what fetches comes in the pieces.
  std::string padding;
  while (padding.size() < 300 * 1024)
    padding += "<div><p>A paragraph of a long message, before what would fetch.</p></div>\n";
  auto long_ = [&](const char* fixture) {
    std::string page = withOrigins(corpus(fixture));
    page.insert(page.find('>', page.find("<body")) + 1, padding);
    page.insert(page.rfind("</body>"), "<img id=own src=\"cid:logo@one\">");
    return page;
  };
  // The first waits for the pieces as the page puts them in; the second is asked for all of it at
  // once, as printing asks.
  auto whole = [&](const char* wait) {
    return std::string("if (typeof pelwynRest !== 'object') return 'whole at once'; await pelwynRest.") + wait + "('" +
           page_->restToken() + "'); return document.body.lastElementChild.id;";
  };
  std::int64_t id = 0;
  const std::pair<const char*, const char*> fixtures[] = {{"images.html", "whole"}, {"styles.html", "complete"}};
  for (const auto& [fixture, wait] : fixtures) {
    show(message(++id, long_(fixture)), false);
    EXPECT_EQ(ours(whole(wait)), "own") << fixture << ": shown in pieces, all of it";
    EXPECT_TRUE(spin([&] { return ours("return own.naturalWidth;") == "64"; }, 10000)) << fixture;
  }
  settle(1000);
  EXPECT_EQ(server_.seen(), std::vector<std::string>{}) << "no request with remote content off";
}

TEST_F(ReaderWebTest, AMarkerWrittenByTheMailNeitherHoldsPrintingNorTakesTheRest) {
  // What printing runs before it prints (message_printer.cpp), with the page's own token; without
  // the bound, it is the wait for the rest alone.
  auto printable = [&](bool bounded) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "token", g_variant_new_string(page_->restToken().c_str()));
    g_variant_builder_add(&arguments, "{sv}", "bound", g_variant_new_int32(ReaderPage::restWaitMs));
    auto answer = std::make_shared<std::optional<std::string>>();
    page_->page().call(
        bounded ? "if (window.pelwynRest) await Promise.race([pelwynRest.complete(token), "
                  "new Promise((done) => setTimeout(done, bound))]); return document.body.lastElementChild.id;"
                : "if (window.pelwynRest) await pelwynRest.complete(token); return document.body.lastElementChild.id;",
        g_variant_builder_end(&arguments), [answer](JSCValue* value) {
          gchar* text = value ? jsc_value_to_string(value) : nullptr;
          *answer = text ? text : "(failed)";
          g_free(text);
        });
    spin([&] { return answer->has_value(); }, ReaderPage::restWaitMs + 10000);
    return answer->value_or("(still waiting)");
  };
  // A short message that ends with a marker of its own: nothing of the page is still to come.
  show(message(70, "<p id=own>mine</p><!--pelwyn-rest 0123456789abcdef-->"), false);
  EXPECT_EQ(printable(false), "own");

  // A long message whose end holds such markers after the program's, one or many: the rest still
  // goes in before the program's marker, and printing waits for all of it.
  std::string padding;
  while (padding.size() < 300 * 1024) padding += "<div><p>A paragraph of a long message.</p></div>\n";
  std::size_t paragraphs = 0;
  for (auto at = padding.find("<p>"); at != std::string::npos; at = padding.find("<p>", at + 1)) ++paragraphs;
  for (const int copies : {1, 8, 20}) {
    SCOPED_TRACE(std::to_string(copies) + " markers written by the mail");
    std::string html = "<div>start</div>" + padding + "<div id=end>end</div>";
    for (int k = 0; k < copies; ++k) html += "<!--pelwyn-rest 0123456789abcde" + std::to_string(k % 10) + "-->";
    show(message(71 + copies, html), false);
    EXPECT_EQ(printable(true), "end");
    EXPECT_EQ(ours("return document.querySelectorAll('p').length + ' ' + document.querySelectorAll('#end').length;"),
              std::to_string(paragraphs) + " 1")
        << "the whole body, once";
  }
}

TEST_F(ReaderWebTest, TheMailCannotNavigateItsOwnPageAway) {
  // A refresh to the page's own address (about:blank, or the page's base by a relative address)
  // passed for the program's own load.
  std::int64_t id = 80;
  for (const char* target : {"about:blank", ".", "?again"}) {
    SCOPED_TRACE(target);
    show(
        message(++id, std::string("<meta http-equiv=\"refresh\" content=\"0; url=") + target + "\"><p id=own>mine</p>"),
        false);
    const int loaded = loads_;
    settle(1500);
    EXPECT_EQ(loads_, loaded) << "no other document loaded";
    EXPECT_EQ(pages("document.getElementById('own') ? document.getElementById('own').textContent : 'gone'"), "mine");
  }
}

TEST_F(ReaderWebTest, ALongMessageInPiecesWithRemoteContentAllowedFetchesItFromEveryPiece) {
  std::set<std::string> names;
  const std::string fixture = withOrigins(corpus("images.html"), &names);
  std::optional<CountingResolver> resolver;
  if (privateNetwork()) resolver.emplace(names);
  std::string padding;
  while (padding.size() < 300 * 1024)
    padding += "<div><p>A paragraph of a long message, beside what fetches.</p></div>\n";
  // What fetches in the first part, then in the pieces; an image that loads lazily waits until it
  // nears the view, which one 300 KB down does not.
  for (const bool inPieces : {false, true}) {
    SCOPED_TRACE(inPieces ? "in the pieces" : "in the first part");
    server_.clear();
    std::string page = fixture;
    page.insert(inPieces ? page.find('>', page.find("<body")) + 1 : page.rfind("</body>"), padding);
    show(message(inPieces ? 61 : 60, page), true);
    for (const auto& name : expectedWhenAllowed(page)) {
      if (inPieces && name == "img-lazy") continue;
      EXPECT_TRUE(spin([&] { return arrived(name); }, 10000)) << name << " did not arrive once allowed";
    }
  }
}

// A conversation of `count` HTML cards, the last one selected, each with the body `body(id)`.
ReaderPage::Conversation htmlConversation(std::int64_t count, const std::function<std::string(std::int64_t)>& body) {
  ReaderPage::Conversation conversation;
  conversation.page.countText = std::to_string(count) + " Messages";
  for (std::int64_t id = 1; id <= count; ++id) {
    Card card;
    card.messageId = id;
    card.body = Card::Body::html;
    card.selected = id == count;
    card.subject = "first subject";
    conversation.page.cards.push_back(card);
    conversation.bodies[id] = messageDocument(body(id), "", ReadingAppearance());
  }
  return conversation;
}

TEST_F(ReaderWebTest, AConversationLoadsTheSelectedCardFirstAndTheOthersAsTheyComeNear) {
  const ReaderPage::Conversation conversation = htmlConversation(
      30, [](std::int64_t id) { return "<div style='height:1200px'>message " + std::to_string(id) + "</div>"; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  // One digit a card: 1 once its frame is there with its address (0 while it is a placeholder).
  const std::string started =
      "return Array.from(document.querySelectorAll('.frame'))"
      ".map(f => f.tagName === 'IFRAME' && f.hasAttribute('src') ? 1 : 0).join('');";
  const std::string lastHeight = "const f = document.querySelectorAll('iframe'); return f[f.length - 1].offsetHeight;";
  EXPECT_TRUE(spin([&] { return std::atoi(ours(lastHeight).c_str()) >= 1200; }, 10000)) << ours(lastHeight);
  // Once the page and the selected card's frame are in, the frames near it follow.
  EXPECT_TRUE(spin(
      [&] {
        const std::string now = ours(started);
        return now.size() == 30 && now.substr(28) == "11";
      },
      10000))
      << ours(started);
  settle(500);
  const std::string first = ours(started);
  ASSERT_EQ(first.size(), 30u);
  EXPECT_EQ(first.substr(0, 8), std::string(8, '0')) << "cards far above the view wait: " << first;
  // The user scrolls to the top: the first cards load as they come near.
  ours("document.dispatchEvent(new WheelEvent('wheel')); window.scrollTo(0, 0); return 1;");
  EXPECT_TRUE(spin([&] { return ours(started)[0] == '1'; }, 10000)) << ours(started);
  const std::string firstHeight = "return document.querySelector('iframe').offsetHeight;";
  EXPECT_TRUE(spin([&] { return std::atoi(ours(firstHeight).c_str()) >= 1200; }, 10000)) << ours(firstHeight);
}

TEST_F(ReaderWebTest, AConversationHoldsItsSelectedCardUntilALeftPressAKeyOrAScroll) {
  const ReaderPage::Conversation conversation = htmlConversation(
      3, [](std::int64_t id) { return "<div style='height:900px'>message " + std::to_string(id) + "</div>"; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  EXPECT_EQ(ours("return String(pelwynConversation.pinned());"), "true") << "a new page holds its card";
  struct Case {
    const char* name;
    const char* input;
    bool letsGo;
  };
  for (const Case& c : std::vector<Case>{
           {"a right press", "document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 2}))",
            false},
           {"a middle press in a card's frame",
            "document.querySelector('.frame').dispatchEvent(new CustomEvent('pelwyn-press', {bubbles: true, detail: "
            "1}))",
            false},
           {"Shift alone", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'}))", false},
           {"a left press", "document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}))",
            true},
           {"a left press in a card's frame",
            "document.querySelector('.frame').dispatchEvent(new CustomEvent('pelwyn-press', {bubbles: true, detail: "
            "0}))",
            true},
           {"a key", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'j'}))", true},
           {"a scroll", "document.dispatchEvent(new WheelEvent('wheel'))", true},
           {"input elsewhere in the window", "pelwynConversation.release()", true},
       }) {
    ours("pelwynConversation.pin(); return 1;");  // as a new list of messages does
    ASSERT_EQ(ours("return String(pelwynConversation.pinned());"), "true") << c.name;
    ours(std::string(c.input) + "; return 1;");
    EXPECT_EQ(ours("return String(pelwynConversation.pinned());"), c.letsGo ? "false" : "true") << c.name;
  }
}

TEST_F(ReaderWebTest, MailContentNeverTakesTheKeyboardFocus) {
  const std::string field = "<p>A form</p><input id=field autofocus value=typed><textarea autofocus></textarea>";
  // A message of its own.
  gtk_widget_grab_focus(GTK_WIDGET(page_->page().view()));
  show(message(95, field), false);
  settle(500);
  EXPECT_EQ(pages("document.activeElement ? document.activeElement.tagName : 'none'"), "BODY");
  // A conversation's cards, each coming in as it comes near.
  const ReaderPage::Conversation conversation = htmlConversation(
      4, [&](std::int64_t id) { return "<div style='height:900px'>message " + std::to_string(id) + "</div>" + field; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string framesIn =
      "return Array.from(document.querySelectorAll('iframe')).filter(f => f.contentDocument && "
      "f.contentDocument.getElementById('field')).length;";
  // Every card near the end (the selected one and those within reach of it) is in before the user
  // jumps to the top: one left waiting there is out of reach of the top and stays a placeholder.
  const std::string waitingNear =
      "const view = window.innerHeight, reach = view * 1.5; return Array.from(document.querySelectorAll("
      "'.frame[data-src]')).filter(f => { const b = f.getBoundingClientRect(); return b.bottom >= -reach && "
      "b.top <= view + reach; }).length + document.querySelectorAll('iframe.frame').length;";
  EXPECT_TRUE(spin([&] { return ours(framesIn) != "0" && ours(framesIn) == ours(waitingNear); }, 10000))
      << ours(framesIn) << " of " << ours(waitingNear);
  ours("document.dispatchEvent(new WheelEvent('wheel')); window.scrollTo(0, 0); return 1;");
  EXPECT_TRUE(spin([&] { return ours(framesIn) == "4"; }, 10000)) << ours(framesIn);
  settle(500);
  const std::string focused =
      "const frame = document.activeElement; if (!frame || frame.tagName !== 'IFRAME') return frame ? "
      "frame.tagName : 'none'; return 'IFRAME ' + frame.contentDocument.activeElement.tagName;";
  const std::string now = pages(std::string("(() => {") + focused + "})()");
  EXPECT_TRUE(now == "BODY" || now == "IFRAME BODY") << now;
}

TEST_F(ReaderWebTest, AConversationStartsNoFrameWhileTheUserScrollsFastAndTheNearOnesOnceTheViewStops) {
  const ReaderPage::Conversation conversation = htmlConversation(
      30, [](std::int64_t id) { return "<div style='height:1200px'>message " + std::to_string(id) + "</div>"; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string started = "return document.querySelectorAll('iframe.frame[src]').length;";
  const std::string firstStarted = "const f = document.querySelector('.frame'); return f.tagName === 'IFRAME' ? 1 : 0;";
  // The frames near the selected (last) card come in, then nothing more while the view stays.
  EXPECT_TRUE(spin([&] { return std::atoi(ours(started).c_str()) >= 2; }, 10000)) << ours(started);
  settle(500);
  // The user flings the view from the end to the top, 400 px a frame over cards that are not
  // loaded: at most the frame nearest the view at the first scroll starts (nothing tells yet that
  // the view moves fast), none after it while the view moves.
  const std::string fling =
      "document.dispatchEvent(new WheelEvent('wheel'));"
      "const count = () => document.querySelectorAll('iframe.frame[src]').length;"
      "const first = count(); let most = first;"
      "while (window.scrollY > 0) {"
      "  window.scrollBy(0, -400);"
      "  await new Promise(r => requestAnimationFrame(r));"
      "  most = Math.max(most, count()); }"
      "return (most - first) + ' ' + (document.querySelector('.frame').tagName === 'IFRAME' ? 1 : 0);";
  const std::string during = ours(fling);
  EXPECT_TRUE(during == "0 0" || during == "1 0") << "started while flung, first card started: " << during;
  // Once the view stands at the top, the first card's frame starts (with the others in the view
  // then, their placeholders a few to a screen), and the cards flung past stay placeholders.
  EXPECT_TRUE(spin([&] { return ours(firstStarted) == "1"; }, 10000));
  settle(300);
  const std::string pastStarted =
      "return Array.from(document.querySelectorAll('iframe.frame[src]')).map("
      "  (f) => Number(f.closest('article.card').dataset.id)).filter((id) => id >= 10 && id <= 20).join(' ');";
  EXPECT_EQ(ours(pastStarted), "") << "only the frames near the top start";
}

TEST_F(ReaderWebTest, WhenAFlungViewStopsTheFramesInItStartTogetherAndTheOnesBeyondItLater) {
  const ReaderPage::Conversation conversation = htmlConversation(
      60, [](std::int64_t id) { return "<div style='height:120px'>message " + std::to_string(id) + "</div>"; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string started = "return document.querySelectorAll('iframe.frame[src]').length;";
  EXPECT_TRUE(spin([&] { return std::atoi(ours(started).c_str()) >= 2; }, 10000)) << ours(started);
  settle(500);
  // The user flings the view from the end half way up, 300 px a frame, and it stops there. At the
  // first look that starts a frame in the view, none in it is left waiting, and the cards past
  // its edges (within reach) are still to come: they start one a frame after.
  const std::string fling =
      "document.dispatchEvent(new WheelEvent('wheel'));"
      "const half = Math.round(window.scrollY / 2);"
      "while (window.scrollY > half) {"
      "  window.scrollBy(0, -Math.min(300, window.scrollY - half));"
      "  await new Promise(r => requestAnimationFrame(r)); }"
      "const inView = (e) => { const b = e.getBoundingClientRect(); return b.bottom > 0 && b.top < innerHeight; };"
      "const near = (e) => { const b = e.getBoundingClientRect();"
      "  return !inView(e) && b.bottom > -1.5 * innerHeight && b.top < 2.5 * innerHeight; };"
      "const frames = () => Array.from(document.querySelectorAll('.frame'));"
      "const stopped = performance.now();"
      "while (!frames().some((f) => inView(f) && f.tagName === 'IFRAME') && performance.now() - stopped < 5000)"
      "  await new Promise(r => requestAnimationFrame(r));"
      "const all = frames();"
      "return [all.filter((f) => inView(f) && f.tagName === 'IFRAME').length,"
      "  all.filter((f) => inView(f) && f.dataset.src).length,"
      "  all.filter((f) => near(f) && f.dataset.src).length].join(' ');";
  int inView = 0, waiting = -1, beyond = 0;
  std::istringstream(ours(fling)) >> inView >> waiting >> beyond;
  EXPECT_GE(inView, 2) << "frames in the view once it stopped";
  EXPECT_EQ(waiting, 0) << "frames in the view left waiting";
  EXPECT_GE(beyond, 1) << "the frames beyond the view wait for the next frames";
  // Then those come in as well.
  const std::string nearWaiting =
      "return Array.from(document.querySelectorAll('.frame[data-src]')).filter((e) => {"
      "  const b = e.getBoundingClientRect(); return b.bottom > -innerHeight && b.top < 2 * innerHeight; }).length;";
  EXPECT_TRUE(spin([&] { return ours(nearWaiting) == "0"; }, 10000)) << ours(nearWaiting);
}

TEST_F(ReaderWebTest, ACardMarksTheLinesKeptAsWrittenAsAReadOfEveryElementWould) {
  // Bodies whose elements keep their lines (white-space "pre" or "nowrap") by every way a message
  // can say so; each card's marks are compared with those of a read of every element's style.
  const std::vector<std::string> bodies = {
      "<p>plain <b>text</b></p>",
      "<div style='white-space:nowrap'>a <span>b <b>c</b></span></div><p style='white-space:pre'>x  y<i>z</i></p>",
      "<style>.k{white-space:nowrap} #i{white-space:pre}</style><div class=k>a<span>b</span></div>"
      "<div id=i>c<em>d</em></div><div>e</div>",
      "<style>@media screen { td { white-space: nowrap } } @supports (display: block) { em { white-space: pre } }"
      "</style><table><tr><td>1<span>2</span></td><td>3</td></tr></table><p>x <em>y <b>z</b></em></p>",
      "<table><tr><td nowrap>a<span>b</span></td><th nowrap>c</th><td>d</td></tr></table>"
      "<nobr>long <i>words</i></nobr><xmp>raw <b></xmp><listing>l</listing>",
      "<pre>p <span style='white-space:nowrap'>q</span></pre><div style='white-space:pre'>r"
      "<span style='white-space:nowrap'>s</span><span>t<b>u</b></span></div>",
      "<style>.m{white-space-collapse:preserve} .n{text-wrap-mode:nowrap}</style>"
      "<div class=m>a<span class=n>b</span><span>c</span></div><div class=n>d<i>e</i></div><nobr>f</nobr>",
      "<style>html{white-space:nowrap}</style><div>a<span>b</span></div><div style='white-space:pre'>c</div>",
      "<svg width=20 height=20><text xml:space='preserve' y=10>a  b</text><text y=20>c</text></svg><nobr>d</nobr>",
      "<style>@namespace s url(http://www.w3.org/2000/svg); s|text{white-space:pre}</style>"
      "<svg width=20 height=20><text y=10>a</text></svg><div style='white-space:nowrap'>b</div>",
      "<select><option>a</option></select><button>b <span>c</span></button><textarea>t</textarea><nobr>d</nobr>",
      "<style>.w{white-space:nowrap}</style><div class=w><div style='white-space:normal'>a<span>b</span></div>"
      "<pre>c</pre><div>d</div></div><div>e<span class=w>f</span></div>",
  };
  const auto count = static_cast<std::int64_t>(bodies.size());
  const ReaderPage::Conversation conversation =
      htmlConversation(count, [&](std::int64_t id) { return bodies[static_cast<std::size_t>(id - 1)]; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string loaded =
      "const f = Array.from(document.querySelectorAll('.frame'));"
      "return f.every(x => x.tagName === 'IFRAME' && x.contentDocument &&"
      " x.contentDocument.readyState === 'complete') ? f.length : 0;";
  ASSERT_TRUE(spin([&] { return ours(loaded) == std::to_string(count); }, 30000)) << ours(loaded);
  // Each card: its marks as shown, then those of the read of every element in document order,
  // with the fitting's own classes off meanwhile.
  const std::string compare =
      "return Array.from(document.querySelectorAll('iframe')).map((frame) => {"
      "  const d = frame.contentDocument, w = frame.contentWindow, body = d.body;"
      "  const marks = () => Array.from(body.querySelectorAll('*')).map((e, i) =>"
      "    e.classList.contains('pelwyn-was-pre') ? i + 'p' : e.classList.contains('pelwyn-was-nowrap') ? i + 'n' : '')"
      "    .filter(Boolean).join(',');"
      "  const shown = marks();"
      "  const fitted = ['pelwyn-squeeze', 'pelwyn-unwrap'].filter(c => body.classList.contains(c));"
      "  body.classList.remove(...fitted);"
      "  for (const e of body.querySelectorAll('*')) e.classList.remove('pelwyn-was-pre', 'pelwyn-was-nowrap');"
      "  for (const e of Array.from(body.querySelectorAll('*'))) {"
      "    if (e.tagName === 'PRE' || e.closest('pre')) continue;"
      "    const space = w.getComputedStyle(e).whiteSpace;"
      "    if (space === 'pre') e.classList.add('pelwyn-was-pre');"
      "    else if (space === 'nowrap') e.classList.add('pelwyn-was-nowrap');"
      "  }"
      "  const read = marks();"
      "  body.classList.add(...fitted);"
      "  return shown === read ? 'same:' + (shown !== '') : shown + ' against ' + read;"
      "}).join(' | ');";
  const std::string answer = ours(compare);
  std::vector<std::string> cards;
  for (std::size_t at = 0, bar = 0; at <= answer.size(); at = bar + 3) {
    bar = std::min(answer.find(" | ", at), answer.size());
    cards.push_back(answer.substr(at, bar - at));
  }
  ASSERT_EQ(cards.size(), bodies.size()) << answer;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    EXPECT_EQ(cards[i].substr(0, 5), "same:") << bodies[i] << ": " << cards[i];
  // The first body keeps no line; every other has some marked (a <nobr> where the engine's own
  // rules decide).
  EXPECT_EQ(cards[0], "same:false");
  for (std::size_t i = 1; i < bodies.size(); ++i) EXPECT_EQ(cards[i], "same:true") << bodies[i];
}

TEST_F(ReaderWebTest, ACardUpdatedAfterTheConversationIsShownTakesItsNewTopAndEnd) {
  const ReaderPage::Conversation conversation =
      htmlConversation(2, [](std::int64_t id) { return "<p>message " + std::to_string(id) + "</p>"; });
  const int before = loads_;
  const std::vector<Card> shown = page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  ASSERT_EQ(shown.size(), 2u);
  Card changed = shown[0];
  changed.subject = "a subject changed since";
  page_->updateCard(changed, std::nullopt, true);
  const std::string state =
      "const c = document.getElementById('card-1');"
      "return (c.querySelector('.top').textContent.includes('a subject changed since') ? 'top ' : '') +"
      "(c.classList.contains('last-body') ? 'end' : '');";
  EXPECT_TRUE(spin([&] { return ours(state) == "top end"; }, 10000)) << ours(state);
}

// A card's actions are in the page only while it needs them: selected, the last card, holding the
// focus or just before the card that does (Shift+Tab from a card reaches the one before's actions),
// under the pointer; each set named and placed in the card as the keyboard reaches it.
TEST_F(ReaderWebTest, ACardHasItsActionsWhileSelectedLastFocusedOrPointedAt) {
  ReaderPage::Conversation conversation =
      htmlConversation(5, [](std::int64_t id) { return "<p>message " + std::to_string(id) + "</p>"; });
  for (auto& card : conversation.page.cards) card.selected = card.messageId == 2;
  const int before = loads_;
  const std::vector<Card> shown = page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  gtk_widget_grab_focus(GTK_WIDGET(page_->page().view()));
  // One digit a card: 1 while it holds its actions.
  const std::string holding =
      "return Array.from(document.querySelectorAll('article.card'))"
      ".map(c => c.querySelector('.actions') ? 1 : 0).join('');";
  EXPECT_EQ(ours(holding), "01001");
  // What the keyboard reaches in a card, in order: the card, then its actions by name.
  const std::string reached =
      "const c = document.getElementById('card-2');"
      "return [c.tabIndex].concat(Array.from(c.querySelectorAll('button, [tabindex]'))"
      ".map(b => b.getAttribute('aria-label') + ' ' + b.closest('.top > .line > .actions[role=toolbar]')"
      ".parentElement.previousElementSibling.className)).join(', ');";
  EXPECT_EQ(ours(reached), "0, Delete head, Reply head, Reply All head, Forward head");

  // Each step's cards with their actions: at once, or once those no longer needed have faded out.
  const struct {
    const char* step;
    const char* script;
    const char* expected;
    bool atOnce;
  } steps[] = {
      {"a card focused: it and the one before", "document.getElementById('card-4').focus()", "01111", false},
      {"the focus moved on: the others let go", "document.getElementById('card-1').focus()", "11001", false},
      {"the pointer over a card",
       "document.querySelector('#card-3 .head').dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))", "11101",
       true},
      {"another card selected", "pelwynConversation.select(4)", "10011", false},
  };
  for (const auto& each : steps) {
    const std::string now = ours(std::string(each.script) + "; " + holding);
    if (each.atOnce) {
      EXPECT_EQ(now, each.expected) << each.step;
      continue;
    }
    settle(500);
    EXPECT_EQ(ours(holding), each.expected) << each.step;
  }
  // A selected card changed in place keeps its actions, and they still act.
  Card changed = shown[3];
  changed.selected = true;
  changed.subject = "a subject changed since";
  page_->updateCard(changed, std::nullopt, true);
  EXPECT_TRUE(spin(
      [&] {
        return ours(
                   "return document.querySelector('#card-4 .top').textContent"
                   ".includes('a subject changed since') ? 1 : 0;") == "1";
      },
      10000));
  EXPECT_EQ(ours(holding), "10011");
  messages_.clear();
  ours("document.querySelector('#card-4 [data-act=forward]').click(); return 1;");
  EXPECT_TRUE(spin([&] { return !messages_.empty(); }, 5000));
  EXPECT_EQ(messages_, std::vector<std::string>{"{\"kind\":\"forward\",\"id\":4}"});
}

// The cards far from the selected one come in after the page's first frames, and the selected card
// stays at the top of the view all along; their frames load as they come near once they are in.
TEST_F(ReaderWebTest, CardsFarFromTheSelectedOneComeInAfterItWithoutMovingIt) {
  ReaderPage::Conversation conversation = htmlConversation(
      30, [](std::int64_t id) { return "<div style='height:400px'>message " + std::to_string(id) + "</div>"; });
  for (auto& card : conversation.page.cards) card.selected = card.messageId == 15;
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  // The cards still waiting, and where the selected card stands in the view.
  const std::string state =
      "const s = document.querySelector('article.card.selected');"
      "return document.querySelectorAll('article.card.later').length + ' ' +"
      " Math.round(s.getBoundingClientRect().top) + ' ' + (window.scrollY === s.offsetTop - 12 ? 'top' : 'moved');";
  EXPECT_TRUE(ours(state).ends_with(" 12 top")) << ours(state);
  EXPECT_TRUE(spin([&] { return ours(state).starts_with("0 "); }, 10000)) << ours(state);
  // Every card is laid out in its place, the frames just below the selected one load, and the
  // selected card is where it was.
  EXPECT_EQ(ours("return Array.from(document.querySelectorAll('article.card'))"
                 ".filter(c => c.offsetHeight === 0).length;"),
            "0");
  EXPECT_TRUE(
      spin([&] { return ours("return document.querySelectorAll('#card-16 iframe[src]').length;") == "1"; }, 10000));
  settle(500);
  EXPECT_EQ(ours(state), "0 12 top");
}

// A long message's page its container puts out of sight lets it go (an empty document stands in)
// and shows it again when seen, unless another was asked for meanwhile; one out of sight with the
// view around it, a short message and a conversation stay as they are.
TEST_F(ReaderWebTest, AMessageOutOfSightIsLetGoAndShownAgainWhenSeen) {
  GtkWidget* widget = GTK_WIDGET(page_->widget().gobj());
  const std::string shown =
      "const e = document.getElementById('end'); return e ? e.textContent : '[' + document.body.textContent + ']';";
  std::string longBody = "<p>start</p>";
  while (longBody.size() < 400 * 1024) longBody += "<p>a paragraph of a long message that comes in pieces</p>";
  struct Case {
    const char* name;
    std::string body;
    /// Another message asked for while out of sight: it is the one shown, and nothing returns.
    bool another;
  };
  std::int64_t id = 90;
  for (const auto& c : std::vector<Case>{
           {"a long message with a remote image", "<p>hello <img src=\"{{ORIGIN:seen-again}}/i.png\"></p>" + longBody,
            false},
           {"a long message with a remote image in its pieces",
            longBody + "<p>hello <img src=\"{{ORIGIN:seen-again}}/i.png\"></p>", false},
           {"a long message replaced while out of sight", longBody, true},
       }) {
    SCOPED_TRACE(c.name);
    const std::string html = withOrigins(c.body) + "<p id=end>end " + std::to_string(++id) + "</p>";
    show(message(id, html), false);
    const std::string own = "end " + std::to_string(id);
    ASSERT_TRUE(spin([&] { return ours(shown) == own; }, 10000)) << ours(shown);
    const int before = loads_;
    gtk_widget_set_visible(widget, FALSE);
    EXPECT_TRUE(spin([&] { return ours(shown) == "[]"; }, 10000)) << "let go: " << ours(shown);
    settle(200);
    EXPECT_EQ(loads_, before) << "the empty document's load is not reported";
    if (c.another) page_->showMessage(message(++id, "<p id=end>the second</p>"), false, ReadingAppearance());
    gtk_widget_set_visible(widget, TRUE);
    ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000)) << "shown again";
    const std::string expected = c.another ? "the second" : own;
    EXPECT_TRUE(spin([&] { return ours(shown) == expected; }, 10000)) << ours(shown);
    settle(500);
    EXPECT_EQ(loads_, before + 1) << "one load: the message let go never comes back over another";
    EXPECT_EQ(ours(shown), expected);
  }
  EXPECT_FALSE(arrived("seen-again")) << "the message shown again blocks its remote content still";

  // A short message stays: letting it go would cost more than it saves.
  show(message(++id, "<p id=end>short</p>"), false);
  {
    const int before = loads_;
    gtk_widget_set_visible(widget, FALSE);
    settle(500);
    EXPECT_EQ(ours(shown), "short");
    gtk_widget_set_visible(widget, TRUE);
    settle(300);
    EXPECT_EQ(loads_, before) << "a short message is not loaded again";
  }

  // Out of sight with the view around it: the message stays, scrolled where it was.
  show(message(++id, longBody + "<p id=end>end</p>"), false);
  ASSERT_TRUE(spin([&] { return ours(shown) == "end"; }, 10000));
  ours("window.scrollTo(0, 5000); return 1;");
  GtkWidget* around = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref(widget);
  gtk_window_set_child(window_, nullptr);
  gtk_box_append(GTK_BOX(around), widget);
  g_object_unref(widget);
  gtk_window_set_child(window_, around);
  settle(300);
  const int kept = loads_;
  gtk_widget_set_visible(around, FALSE);
  settle(500);
  gtk_widget_set_visible(around, TRUE);
  settle(500);
  EXPECT_EQ(loads_, kept) << "not loaded again";
  EXPECT_EQ(ours("return [document.getElementById('end').textContent, window.scrollY].join(' ');"), "end 5000");
  // The page goes back into the window as the fixture put it.
  g_object_ref(widget);
  gtk_box_remove(GTK_BOX(around), widget);
  gtk_window_set_child(window_, widget);
  g_object_unref(widget);

  const ReaderPage::Conversation conversation =
      htmlConversation(2, [](std::int64_t id) { return "<p>message " + std::to_string(id) + "</p>"; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string cards = "return document.querySelectorAll('article.card').length;";
  gtk_widget_set_visible(widget, FALSE);
  settle(500);
  EXPECT_EQ(ours(cards), "2") << "a conversation out of sight stays";
  gtk_widget_set_visible(widget, TRUE);
  settle(300);
  EXPECT_EQ(ours(cards), "2");
  EXPECT_EQ(loads_, before + 1);
}

// Every way a message's style can make it move: a style sheet's animation (!important, prefixed,
// by its parts, on a pseudo-element, on an SVG shape), a style attribute's, a transition (from a
// style sheet or a style attribute, set off by a change of class), a marquee; in a message, in a
// frame the mail holds and in a conversation's card.
const char* const movingMail =
    "<style>@keyframes spin { to { transform: rotate(360deg); } }"
    " @-webkit-keyframes wspin { to { -webkit-transform: rotate(360deg); } }"
    " @keyframes fade { from { opacity: 0; } to { opacity: 1; } }"
    " .a { animation: spin 2s linear infinite !important; }"
    " .w { -webkit-animation: wspin 2s linear infinite; }"
    " .l { animation-name: spin; animation-duration: 2s; animation-iteration-count: infinite; }"
    " .d { animation: spin 2s 1s infinite; }"
    " .p::before { content: 'x'; display: inline-block; animation: spin 2s infinite; }"
    " .f { animation: fade 60s forwards; }"
    " .t { opacity: 1; transition: opacity 60s linear; } .t.on { opacity: 0.25; }"
    " .on { transform: translateX(100px); }</style>"
    "<div class=a>a</div><div class=w>w</div><div class=l>l</div><div class=d>d</div><p class=p>p</p>"
    "<div style='animation: spin 2s infinite'>attribute</div>"
    "<svg width=40 height=40><rect width=20 height=20 style='animation: spin 2s infinite'/></svg>"
    "<div id=fade class=f>faded in</div><div id=t class=t>transition</div>"
    "<div id=u style='transition: transform 60s'>attribute transition</div>"
    "<marquee id=m scrollamount=30 scrolldelay=1 truespeed>moving text</marquee>"
    "<style>.b { filter: blur(200px) !important; }</style><div id=b class=b>blurred</div>"
    "<div id=bb style='-webkit-backdrop-filter: blur(200px); backdrop-filter: blur(200px)'>backdrop</div>";

TEST_F(ReaderWebTest, MailNeverAnimatesNorRunsTransitions) {
  // From our world, in the document `at` names: the animations still running once the two
  // transitions were set off, what the faded and the changed elements show, and whether the
  // marquee moved over a few frames.
  auto still = [&](const std::string& at) {
    return ours(
        "const d = " + at +
        "; if (!d || !d.getElementById('t')) return 'no document';"
        " d.getElementById('t').classList.add('on'); d.getElementById('u').classList.add('on');"
        " const m = d.getElementById('m'); const x = m.scrollLeft;"
        " await new Promise(r => setTimeout(r, 300));"
        " const w = d.defaultView;"
        " return [d.getAnimations().filter(a => a.playState === 'running').length,"
        " w.getComputedStyle(d.getElementById('fade')).opacity, w.getComputedStyle(d.getElementById('t')).opacity,"
        " w.getComputedStyle(d.getElementById('u')).transform, m.scrollLeft === x ? 'marquee still' : 'marquee"
        " moved', w.getComputedStyle(d.getElementById('b')).filter,"
        " w.getComputedStyle(d.getElementById('bb')).backdropFilter || "
        "w.getComputedStyle(d.getElementById('bb')).webkitBackdropFilter].join(' ');");
  };
  const std::string expected = "0 1 0.25 matrix(1, 0, 0, 1, 100, 0) marquee still none none";
  show(message(140, movingMail), false);
  EXPECT_EQ(still("document"), expected) << "a message";
  // A frame the mail's document comes to hold once shown.
  show(message(141, "<p>outside</p>"), false);
  page_->page().call(
      "const f = document.createElement('iframe'); f.width = 600; f.height = 400; f.srcdoc = mail;"
      " document.body.appendChild(f);",
      [] {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "mail", g_variant_new_string(movingMail));
        return g_variant_builder_end(&arguments);
      }());
  EXPECT_TRUE(spin([&] { return still("document.querySelector('iframe').contentDocument") != "no document"; }, 10000));
  EXPECT_EQ(still("document.querySelector('iframe').contentDocument"), expected) << "a frame the mail holds";

  const ReaderPage::Conversation conversation = htmlConversation(1, [](std::int64_t) { return movingMail; });
  const int before = loads_;
  page_->showConversation(conversation);
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  const std::string card =
      "document.querySelector('iframe.frame') && document.querySelector('iframe.frame').contentDocument";
  ASSERT_TRUE(spin([&] { return still(card) != "no document"; }, 10000));
  EXPECT_EQ(still(card), expected) << "a conversation's card";
  // The conversation page itself is ours: its spinner turns and its actions fade in.
  EXPECT_EQ(ours("const s = document.createElement('div'); s.className = 'spinner'; document.body.append(s);"
                 " return s.getAnimations().filter(a => a.playState === 'running').length;"),
            "1");
}

// MARK: What a page costs the engine

/// Processor time (user and system, in clock ticks) the engine's web processes below this process
/// have used so far, by process id.
std::map<int, long> webProcessTicks() {
  struct Entry {
    int parent = 0;
    std::string name;
    long ticks = 0;
  };
  std::map<int, Entry> all;
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc", error)) {
    const std::string pid = item.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(item.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // gone meanwhile
    // "pid (name) state ppid ... utime stime ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    if (field.size() < 13) continue;
    all[std::stoi(pid)] = {std::stoi(field[1]), stat.substr(open + 1, close - open - 1),
                           std::stol(field[11]) + std::stol(field[12])};
  }
  std::map<int, long> out;
  const int self = static_cast<int>(::getpid());
  for (const auto& [pid, entry] : all) {
    // The kernel keeps 15 bytes of a name: "WebKitWebProces".
    if (entry.name.rfind("WebKitWebProces", 0) != 0) continue;
    for (int up = entry.parent; up > 1;) {
      if (up == self) {
        out[pid] = entry.ticks;
        break;
      }
      auto found = all.find(up);
      if (found == all.end()) break;
      up = found->second.parent;
    }
  }
  return out;
}

/// The ticks the web processes use while the main loop runs for `ms` (a process that started
/// meanwhile counts whole; one that ended meanwhile, not at all).
long webTicksOver(double ms) {
  const auto before = webProcessTicks();
  settle(ms);
  long used = 0;
  for (const auto& [pid, ticks] : webProcessTicks()) {
    auto was = before.find(pid);
    used += ticks - (was == before.end() ? 0 : was->second);
  }
  return used;
}

/// Runs the main loop until the web processes are near idle over half a second (a page's first
/// drawing done), or for four seconds at most.
void quiet() {
  for (int k = 0; k < 8 && webTicksOver(500) > 5; ++k) {
  }
}

// A message whose style moves large blurred areas without end: it took a core of the web process
// for as long as it was shown (240 of 300 ticks in 3 s).
const std::string& costlyMail() {
  static const std::string html =
      std::string(movingMail) +
      "<style>@keyframes swirl { from { transform: rotate(0deg); filter: blur(0px) hue-rotate(0deg); }"
      " to { transform: rotate(360deg); filter: blur(12px) hue-rotate(360deg); } }"
      " .swirl { width: 700px; height: 500px; background: linear-gradient(45deg, red, blue, green);"
      " animation: swirl 1s linear infinite; filter: blur(8px) drop-shadow(0 0 30px black); }</style>"
      "<div class=swirl></div><div style='width: 600px; height: 300px; background: orange;"
      " animation: swirl 0.5s infinite'>inline</div>";
  return html;
}
// Ticks (hundredths of a second of processor time) the web processes may use in a window once a
// page's first drawing is done: a page at work takes most of 150; a still one a few.
constexpr long idleBound = 40;
constexpr double costWindow = 1500;

// Shown, out of sight behind another view, gone, and for the message pages shown after it (in the
// same page, a new one, one made ahead), the web processes stay near idle.
TEST_F(ReaderWebTest, ACostlyMessageKeepsNoWebProcessBusyShownHiddenOrGone) {
  GtkWidget* stack = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(stack), gtk_label_new("another view"), "other");
  GtkWidget* page = GTK_WIDGET(page_->widget().gobj());
  g_object_ref(page);
  gtk_window_set_child(window_, nullptr);
  gtk_stack_add_named(GTK_STACK(stack), page, "page");
  g_object_unref(page);
  gtk_window_set_child(window_, stack);
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "page");

  show(message(150, costlyMail()), false);
  ASSERT_FALSE(webProcessTicks().empty()) << "the page's web process is found";
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "shown";
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "other");
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "out of sight behind another view";
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "page");
  show(message(151, "<p>plain</p>"), false);
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "a plain message shown after it in the same page";

  show(message(152, costlyMail()), false);
  gtk_stack_remove(GTK_STACK(stack), page);
  gtk_window_set_child(window_, nullptr);
  page_.reset();
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "its page gone";

  adopt(std::make_unique<ReaderPage>(nullptr));
  show(message(153, costlyMail()), false);
  // A page made ahead meanwhile, then a new page and the one made ahead each show a plain message
  // after it.
  dropSpareMessagePage();
  prepareSpareMessagePage({}, nullptr);
  ASSERT_TRUE(spin([] { return spareMessagePageReady(); }, 30000)) << "the page is made ahead";
  auto made = takeMessagePage(nullptr);
  ASSERT_NE(made, nullptr);
  adopt(std::make_unique<ReaderPage>(nullptr));
  show(message(154, "<p>plain</p>"), false);
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "a plain message in a new page after it";
  adopt(std::move(made));
  show(message(155, "<p>plain</p>"), false);
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "a plain message in the page made ahead after it";
}

// A conversation that holds the costly message as a card, the plain one shown after it in the same
// page, and a page never in a window (the one printing uses for a card) that shows the message.
TEST_F(ReaderWebTest, ACostlyCardOrPageAsideKeepsNoWebProcessBusy) {
  int before = loads_;
  page_->showConversation(
      htmlConversation(2, [&](std::int64_t id) { return id == 2 ? costlyMail() : "<p>a card</p>"; }));
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "a conversation holding it";
  before = loads_;
  page_->showConversation(htmlConversation(2, [](std::int64_t) { return "<p>a card</p>"; }));
  ASSERT_TRUE(spin([&] { return loads_ > before; }, 30000));
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "a plain conversation after it";

  ReaderPage aside(nullptr);
  int loaded = 0;
  aside.page().loaded = [&] { ++loaded; };
  aside.showMessage(message(156, costlyMail()), false, ReadingAppearance());
  ASSERT_TRUE(spin([&] { return loaded > 0; }, 30000));
  quiet();
  EXPECT_LT(webTicksOver(costWindow), idleBound) << "a page never in a window";
}

TEST_F(ReaderWebTest, ALongPlainTextGoesInByPiecesWithItsColoursAndLinks) {
  std::string text;
  for (int i = 0; i < 4000; ++i)
    text += std::string(i % 5 == 0 ? "> quoted " : "line ") + std::to_string(i) + " \xc3\xa9 https://x.example/" +
            std::to_string(i) + "\n";
  PlainTextView view;
  view.show(text, ReadingAppearance(), 1.0);
  const auto run = plainTextRun(text, ReadingAppearance());
  const int all = static_cast<int>(g_utf8_strlen(run.text.c_str(), -1));
  EXPECT_TRUE(view.filling());
  EXPECT_LT(view.get_buffer()->get_char_count(), all) << "the first piece only";
  ASSERT_TRUE(spin([&] { return !view.filling(); }, 20000));
  auto buffer = view.get_buffer();
  EXPECT_EQ(buffer->get_char_count(), all);
  EXPECT_EQ(std::string(buffer->get_text()), run.text);
  // The last quoted stretch and the last link, at both ends, in the last piece put in.
  auto tag = [&](const std::string& name) { return buffer->get_tag_table()->lookup(name); };
  for (const auto& [stretch, name] : {std::pair{run.colors.back(), "quote:" + run.colors.back().value},
                                      std::pair{run.links.back(), std::string("link")}}) {
    ASSERT_TRUE(tag(name)) << name;
    EXPECT_TRUE(buffer->get_iter_at_offset(static_cast<int>(stretch.begin)).has_tag(tag(name))) << name;
    EXPECT_TRUE(buffer->get_iter_at_offset(static_cast<int>(stretch.end) - 1).has_tag(tag(name))) << name;
    EXPECT_FALSE(buffer->get_iter_at_offset(static_cast<int>(stretch.begin) - 1).has_tag(tag(name))) << name;
  }
  EXPECT_EQ(static_cast<int>(buffer->get_tag_table()->get_size()), 2) << "one link tag and one quote colour";
}

}  // namespace
}  // namespace kestovar::reader
