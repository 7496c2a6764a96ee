// The editor in a real web view on a private display (run-web.sh): text typed through the
// engine's own editing commands and formatted through the format bar's controls comes back as
// HTML; hostile HTML pasted from the clipboard arrives cleaned and fetches nothing (a loopback
// HTTP server counts requests); a refine streams a loopback model server's answer into the
// selection and a revert restores it; the picture editor crops a picture stored sideways and
// writes it upright; a spare page serves one editor with its own document, and nothing of its own. The scenes are saved as pictures for people
// to look at.
#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/model/main_context.hpp"
#include "app/window/editor/color_panel.hpp"
#include "app/window/editor/compose_editor.hpp"
#include "app/window/editor/editor_ai.hpp"
#include "app/window/editor/editor_documents.hpp"
#include "app/window/editor/format_bar.hpp"
#include "app/window/editor/image_editor.hpp"
#include "app/window/editor/refine_bar.hpp"
#include "app/window/editor/spare_editor_page.hpp"
#include "app/window/webview/web_layer.hpp"
#include "core/ai/tests/provider_server.hpp"

namespace kestovar::editor {
namespace {

namespace fs = std::filesystem;
using quenvale::MailAssistant;

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Dispatches until `done` or the time is up; the wake-up is of low priority so WebKit's idle
// work is never starved.
bool spin(const std::function<bool()>& done, double ms = 15000) {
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

// A loopback HTTP server that counts the requests it gets.
struct CountingServer {
  GSocketService* service = nullptr;
  int port = 0;
  // Held by the handler as well: a worker thread may still serve a late request while the server
  // is being destroyed (the service lives on until its last one ends).
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
  CountingServer() {
    // No cap on its threads (as in the reader's web tests: a capped service whose threads are
    // all busy restarts its accept from a worker thread, which GLib 2.74 does not do safely).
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
    using Count = std::shared_ptr<std::atomic<int>>;
    g_signal_connect_data(
        service, "run",
        G_CALLBACK(+[](GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer count) -> gboolean {
          ++**static_cast<Count*>(count);
          GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
          const char* reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          g_output_stream_write_all(out, reply, strlen(reply), nullptr, nullptr, nullptr);
          return FALSE;
        }),
        new Count(requests), +[](gpointer count, GClosure*) { delete static_cast<Count*>(count); }, GConnectFlags(0));
    g_socket_service_start(service);
  }
  ~CountingServer() {
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
  }
};

void saveShot(Gtk::Widget& widget, const std::string& name) {
  const std::string folder = KESTOVAR_EDITOR_SHOTS;
  fs::create_directories(folder);
  GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
  const int width = gtk_widget_get_width(widget.gobj()), height = gtk_widget_get_height(widget.gobj());
  if (width <= 0 || height <= 0) {
    g_object_unref(paintable);
    return;
  }
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node) {
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
    gdk_texture_save_to_png(texture, (folder + "/" + name + ".png").c_str());
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
}

// The page as the engine draws it (a snapshot of the window may miss the engine's own layers).
void savePageShot(WebKitWebView* view, const std::string& name) {
  struct Shot {
    std::string path;
    bool done = false;
  } shot{std::string(KESTOVAR_EDITOR_SHOTS) + "/" + name + ".png"};
  fs::create_directories(KESTOVAR_EDITOR_SHOTS);
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* shot = static_cast<Shot*>(data);
        if (GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          gdk_texture_save_to_png(texture, shot->path.c_str());
          g_object_unref(texture);
        }
        shot->done = true;
      },
      &shot);
  spin([&] { return shot.done; }, 10000);
}

class EditorWebTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init();
    Gtk::init_gtkmm_internals();
    adw_init();
  }

  EditorWebTest() : main_(g_main_context_default()) {
    window_ = Gtk::make_managed<Gtk::Window>();
    window_->set_default_size(900, 600);
    bar_ = std::make_unique<FormatBar>(controller_, FormatBar::Options{.compact = false, .collapsible = false});
    editor_ = std::make_unique<ComposeEditor>(controller_);
    refineBar_ = std::make_unique<RefineBar>(controller_);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    column->append(bar_->widget());
    column->append(refineBar_->widget());
    column->append(editor_->widget());
    window_->set_child(*column);
    window_->present();
    controller_.setFocusesBody(true);
  }
  ~EditorWebTest() override {
    window_->unset_child();
    refineBar_.reset();
    editor_.reset();
    bar_.reset();
    window_->destroy();
    settle(50);
  }

  void loadDocument(const ComposeDocument& document) {
    editor_->load(composeEditorDocument(document, "#5e5ce6"));
    ASSERT_TRUE(spin([this] { return controller_.isLoaded() && controller_.hasRead(); })) << "the page never loaded";
  }

  /// Runs a script in our world and waits for its JSON result.
  nlohmann::json evaluate(const std::string& body) {
    // Kept on the heap: an answer that comes after the wait gave up finds it still there.
    struct Answer {
      std::optional<nlohmann::json> result;
      bool answered = false;
    };
    auto answer = std::make_shared<Answer>();
    controller_.page()->call(body, nlohmann::json::object(),
                             [answer](std::optional<nlohmann::json> value, const std::string&) {
                               answer->result = value;
                               answer->answered = true;
                             });
    EXPECT_TRUE(spin([&] { return answer->answered; }));
    return answer->result.value_or(nullptr);
  }

  /// Selects the first occurrence of `text` in the body.
  void select(const std::string& text) {
    const std::string script =
        "const want = " + nlohmann::json(text).dump() +
        "; const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
        "for (let n = walker.nextNode(); n; n = walker.nextNode()) { const at = n.data.indexOf(want);"
        " if (at >= 0) { const r = document.createRange(); r.setStart(n, at); r.setEnd(n, at + want.length);"
        " const s = window.getSelection(); s.removeAllRanges(); s.addRange(r); return true; } } return false;";
    ASSERT_EQ(evaluate(script), true) << text;
  }

  std::optional<Content> read() {
    std::optional<Content> content;
    bool done = false;
    controller_.readContent([&](std::optional<Content> c) {
      content = c;
      done = true;
    });
    EXPECT_TRUE(spin([&] { return done; }));
    return content;
  }

  std::string readHTML() {
    const auto content = read();
    return content ? content->html : std::string("(unreadable)");
  }

  void type(const std::string& text) {
    webkit_web_view_execute_editing_command_with_argument(editor_->page().view(), "InsertText", text.c_str());
  }

  template <class W>
  W* find(Gtk::Widget& root, const std::string& name) {
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
      if (auto* widget = dynamic_cast<W*>(child)) {
        GtkAccessible* accessible = GTK_ACCESSIBLE(widget->gobj());
        (void)accessible;
        if (widget->get_tooltip_text().raw() == name) return widget;
        if constexpr (std::is_base_of_v<Gtk::Button, W>)
          if (widget->get_label().raw() == name) return widget;
      }
      if (auto* found = find<W>(*child, name)) return found;
    }
    return nullptr;
  }

  MainContext main_;
  EditorController controller_;
  Gtk::Window* window_ = nullptr;
  std::unique_ptr<FormatBar> bar_;
  std::unique_ptr<ComposeEditor> editor_;
  std::unique_ptr<RefineBar> refineBar_;
};

TEST_F(EditorWebTest, TypingAndTheFormatBarWriteFormattedHTML) {
  ComposeDocument document;
  document.signature = "<b>Ann</b>";
  loadDocument(document);
  type("Hello world");
  ASSERT_TRUE(spin([this] { return controller_.text().find("Hello world") != std::string::npos; }))
      << "typing reached the content report: " << controller_.text();
  // Bold through the bar's toggle: the page answers with its state and the toggle follows.
  select("world");
  auto* bold = find<Gtk::ToggleButton>(bar_->widget(), "Bold");
  ASSERT_NE(bold, nullptr);
  bold->set_active(true);
  ASSERT_TRUE(spin([this] { return controller_.state().bold; }));
  EXPECT_TRUE(bold->get_active());
  select("Hello");
  find<Gtk::ToggleButton>(bar_->widget(), "Italic")->set_active(true);
  ASSERT_TRUE(spin([this] { return controller_.state().italic; }));
  // A colour picked in the shared colour panel opened from the bar's dot.
  auto* colour = find<ColorDot>(bar_->widget(), "Text colour");
  ASSERT_NE(colour, nullptr);
  ColorPanel::shared().setMainWindowSource([this] { return window_->gobj(); });
  g_signal_emit_by_name(colour->gobj(), "clicked");
  ASSERT_EQ(ColorPanel::shared().activeBridge(), &colour->bridge());
  ColorPanel::shared().setColor(Gdk::RGBA("#ff0000"));
  ASSERT_TRUE(spin([this] { return controller_.state().color == "#FF0000"; })) << controller_.state().color;
  EXPECT_EQ(colour->current(), Gdk::RGBA("#ff0000")) << "the dot shows the caret's colour again";
  ColorPanel::shared().close();
  // A numbered list through the Lists menu's command.
  EXPECT_TRUE(controller_.exec("insertOrderedList"));
  ASSERT_TRUE(spin([this] { return controller_.state().orderedList; }));
  saveShot(*window_, "editor-formatted");
  savePageShot(editor_->page().view(), "editor-formatted-page");
  const std::string html = readHTML();
  EXPECT_TRUE(std::regex_search(html, std::regex("font-weight: bold;\">world</span>"))) << html;
  EXPECT_TRUE(std::regex_search(html, std::regex("font-style: italic;[^>]*>Hello"))) << html;
  EXPECT_TRUE(std::regex_search(html, std::regex("color: rgb\\(255, 0, 0\\)"))) << html;
  EXPECT_NE(html.find("<ol>"), std::string::npos) << html;
  EXPECT_NE(html.find("<div id=\"pelwyn-signature\"><br><b>Ann</b></div>"), std::string::npos) << html;
  // A size chosen in the size picker becomes a span of that many pixels.
  select("world");
  controller_.setFontSize(24);
  ASSERT_TRUE(spin([this] { return controller_.state().fontSizePx == 24; }));
  EXPECT_NE(readHTML().find("font-size: 24px"), std::string::npos);
  EXPECT_EQ(readHTML().find("<font"), std::string::npos);
}

TEST_F(EditorWebTest, ASparePageServesOneEditorWithOnlyItsOwnDocumentAndItsTextFollows) {
  prepareSpareEditorPage({});
  ASSERT_TRUE(spin([] { return spareEditorPageReady(); })) << "the spare page never loaded";
  auto page = takeEditorPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(takeEditorPage(), nullptr) << "a spare page is handed out once";
  // A second window's editor on the spare page: it reports its own document, the HTML first
  // and the text once the page has been drawn.
  EditorController second;
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_default_size(600, 400);
  ComposeEditor editor(second, std::move(page));
  window->set_child(editor.widget());
  window->present();
  // The spare's own blank document, drawn in the window and given a moment past its script's
  // late report, says nothing to its new owner: an empty body that counted would be saved.
  settle(1300);
  EXPECT_FALSE(second.isLoaded());
  EXPECT_EQ(second.lastReportedContent(), std::nullopt);
  ComposeDocument document;
  document.body = "Only the second window's words";
  editor.load(composeEditorDocument(document, "#5e5ce6"));
  ASSERT_TRUE(spin([&] { return second.isLoaded() && second.textKnown(); })) << "the text never followed";
  EXPECT_NE(second.html().find("Only the second window"), std::string::npos) << second.html();
  EXPECT_NE(second.text().find("Only the second window"), std::string::npos) << second.text();
  // Asked again, a new spare is made; it goes when dropped.
  prepareSpareEditorPage({});
  ASSERT_TRUE(spin([] { return spareEditorPageReady(); }));
  dropSpareEditorPage();
  EXPECT_FALSE(spareEditorPageReady());
  // A spare whose rules could not be had shows an empty page that is not told it is a spare: it
  // is never handed out.
  web::WebLayer::failRulesForTesting(true);
  prepareSpareEditorPage({});
  const bool loaded = spin([] { return spareEditorPageReady(); });
  web::WebLayer::failRulesForTesting(false);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(takeEditorPage(), nullptr);
  EXPECT_FALSE(spareEditorPageReady());
  window->unset_child();
  window->destroy();
}

TEST_F(EditorWebTest, ADocumentWhoseRulesCannotBeHadIsReportedOnce) {
  std::vector<std::string> reported;
  editor_->report = [&](const std::string& message) { reported.push_back(message); };
  web::WebLayer::failRulesForTesting(true);
  ComposeDocument document;
  document.body = "Words of the message";
  editor_->load(composeEditorDocument(document, "#5e5ce6"));
  ASSERT_TRUE(spin([&] { return !reported.empty(); })) << "the empty page stood in without a word";
  EXPECT_TRUE(editor_->page().showsFallback());
  EXPECT_EQ(controller_.html().find("Words of the message"), std::string::npos);
  settle(500);
  // The empty page is never the body: a save or send that took it would replace the draft's
  // text with nothing.
  EXPECT_FALSE(controller_.isLoaded());
  EXPECT_EQ(controller_.lastReportedContent(), std::nullopt);
  bool answered = false;
  std::optional<Content> read;
  controller_.readContent([&](std::optional<Content> content) {
    answered = true;
    read = content;
  });
  ASSERT_TRUE(spin([&] { return answered; }));
  EXPECT_EQ(read, std::nullopt);
  EXPECT_EQ(reported, std::vector<std::string>{"The editor could not show the message: the rules that block remote "
                                               "content could not be prepared."});
  // Once the rules compile again the document loads as itself, and nothing more is said.
  web::WebLayer::failRulesForTesting(false);
  editor_->load(composeEditorDocument(document, "#5e5ce6"));
  ASSERT_TRUE(spin([&] { return controller_.html().find("Words of the message") != std::string::npos; }));
  settle(300);
  EXPECT_EQ(reported.size(), 1u);
}

TEST_F(EditorWebTest, AQuoteInPiecesOpensAsTheWholeQuoteDoes) {
  // Markup a parser repairs: what the page holds after the pieces must be what it holds after
  // reading the whole document at once.
  std::string quoted;
  for (int round = 0; round < 4; ++round) {
    const std::string n = std::to_string(round);
    quoted += "<p>Para " + n +
              " with <b>bold <i>both</i></b>, &amp; &lt;x&gt; and&nbsp;space</p>text between\n"
              "<table><tr><td>cell</td><td><a href=\"https://example.org/a\">link</a></td></tr></table>"
              "<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul><pre>\npre line\n  two</pre>"
              "<p><b>unclosed bold</p><p>next</p><h1>Heading<h2>nested</h2></h1><div>a<p>b<div>c</div>d</p>e</div>"
              "<table><tr><td>t</td></tr>stray text<tr><td>u</td></tr></table>"
              "<a href=\"https://example.org/1\">outer <a href=\"https://example.org/2\">inner</a> after</a>"
              "<blockquote>nested<br>line</blockquote><font color=\"red\">font</font><span>span</span>"
              "<img src=\"cid:pic@example.org\" alt=\"p\"> after the picture<hr>end " +
              n + "\n";
  }
  ComposeDocument document;
  document.quote = Quote{"On Monday, Ann wrote:", false, ""};
  document.quotedHTML = quoted;
  loadDocument(document);
  ASSERT_TRUE(spin([this] { return controller_.textKnown(); }));
  const std::string wholeHTML = controller_.html(), wholeText = controller_.text();
  ASSERT_NE(wholeHTML.find("end 3"), std::string::npos) << wholeHTML;

  for (const bool typesEarly : {false, true}) {
    SCOPED_TRACE(typesEarly ? "typed while the quote arrived" : "untouched");
    EditorController pieces;
    pieces.setFocusesBody(true);
    std::vector<std::string> reports;
    pieces.contentChanged.push_back([&] { reports.push_back(pieces.html()); });
    auto* window = Gtk::make_managed<Gtk::Window>();
    window->set_default_size(600, 400);
    ComposeEditor editor(pieces);
    window->set_child(editor.widget());
    window->present();
    const ComposeDocumentInParts parts = composeEditorDocumentInParts(document, "#5e5ce6", 64, 64);
    ASSERT_GT(parts.rest.size(), 20u);
    editor.load(parts);
    std::optional<Content> read;
    if (typesEarly) {
      ASSERT_TRUE(spin([&] { return pieces.isLoaded(); }));
      ASSERT_TRUE(editor.quoteArriving());
      webkit_web_view_execute_editing_command_with_argument(editor.page().view(), "InsertText", "Early words");
      // A read waits for the whole quote.
      pieces.readContent([&](std::optional<Content> content) { read = content ? content : Content{}; });
    }
    ASSERT_TRUE(spin([&] { return pieces.textKnown() && !editor.quoteArriving(); })) << "the quote never arrived";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), wholeHTML) << "the body as opened";
    if (!typesEarly) {
      EXPECT_EQ(pieces.html(), wholeHTML);
      EXPECT_EQ(pieces.text(), wholeText);
    } else {
      EXPECT_NE(pieces.html().find("Early words"), std::string::npos) << pieces.html();
      EXPECT_NE(pieces.html().find("end 3"), std::string::npos);
      ASSERT_TRUE(spin([&] { return read.has_value(); }));
      EXPECT_EQ(read->html, pieces.html());
    }
    window->unset_child();
    window->destroy();
  }
}

TEST_F(EditorWebTest, ThePlainTextKeepsTheMarkersOfListItems) {
  ComposeDocument document;
  document.restoredHTML =
      "<div id=\"pelwyn-new\"><p>Shopping:</p><ul><li>Apples</li><li>Pears<ul><li>ripe</li></ul></li></ul>"
      "<ol start=\"3\"><li>Third</li><li value=\"7\">Seventh</li><li>Eighth</li></ol><p>Done</p></div>";
  loadDocument(document);
  const std::optional<Content> content = read();
  ASSERT_TRUE(content);
  for (const std::string& text : {content->text, controller_.text()}) {
    for (const char* line : {"\u2022 Apples", "\u2022 Pears", "  \u2022 ripe", "3. Third", "7. Seventh", "8. Eighth"})
      EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    EXPECT_LT(text.find("Shopping:"), text.find("\u2022 Apples")) << text;
    EXPECT_LT(text.find("8. Eighth"), text.find("Done")) << text;
  }
  EXPECT_EQ(content->html.find("\u2022"), std::string::npos) << "the markers stay out of the page: " << content->html;
  EXPECT_EQ(readHTML().find("3. "), std::string::npos);
}

TEST_F(EditorWebTest, ContentNamingAnotherRootLeavesTheEditorsBodyTheRoot) {
  // A message's HTML may carry the attribute by which a page could name its root: in a reply's
  // quote, and in the HTML of a message opened again (Send Again, a stored draft), where a second
  // body tag in the markup lends its attributes to the document's body. The body reported and
  // read is still the whole of the editor's body, the new text with it.
  const std::string naming = "data-pelwyn-root=\"pelwyn-signature\"";
  ComposeDocument reply;
  reply.body = "My answer";
  reply.signature = "<p>Sig</p>";
  reply.quote = Quote{"On Monday, Eve wrote:", false, ""};
  reply.quotedHTML = "<html><body " + naming + "><p " + naming + ">Quoted text</p><body " + naming + "></body></html>";
  ComposeDocument reopened;
  reopened.restoredHTML = "<div id=\"pelwyn-new\">My answer</div><div id=\"pelwyn-signature\"><br><p>Sig</p></div>"
                          "<body " + naming + "><p>Quoted text</p>";
  for (const auto& [name, document] : {std::pair{"reply", reply}, std::pair{"opened again", reopened}}) {
    SCOPED_TRACE(name);
    loadDocument(document);
    for (const std::string& html : {controller_.html(), readHTML()}) {
      EXPECT_NE(html.find("My answer"), std::string::npos) << html;
      EXPECT_NE(html.find("Quoted text"), std::string::npos) << html;
    }
    ASSERT_TRUE(spin([this] { return controller_.textKnown(); }));
    EXPECT_NE(controller_.text().find("My answer"), std::string::npos) << controller_.text();
  }
}

TEST_F(EditorWebTest, PastedHostileHTMLArrivesCleanedAndFetchesNothing) {
  CountingServer server;
  loadDocument({});
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port);
  const std::string hostile = "<html><head><style>@import url(" + origin +
                              "/a.css); p { color: green }</style></head><body>"
                              "<p onclick=\"alert(1)\">kept <b>bold</b> <a href=\"javascript:alert(1)\">js link</a> "
                              "<a href=\"https://example.com/\">web link</a></p>"
                              "<img src=\"" +
                              origin +
                              "/pixel.gif\"><img src=x onerror=\"alert(1)\">"
                              "<iframe src=\"" +
                              origin +
                              "/frame\"></iframe><script>alert(1)</script>"
                              "<div style=\"background:url(" +
                              origin +
                              "/bg.png)\">styled</div>"
                              "<form action=\"" +
                              origin +
                              "/post\"><input name=a></form>"
                              "<div id=\"pelwyn-signature\">fake</div><object data=\"" +
                              origin + "/o\"></object></body></html>";
  auto clipboard = window_->get_clipboard();
  GBytes* bytes = g_bytes_new(hostile.data(), hostile.size());
  GdkContentProvider* provider = gdk_content_provider_new_for_bytes("text/html", bytes);
  gdk_clipboard_set_content(clipboard->gobj(), provider);
  g_object_unref(provider);
  g_bytes_unref(bytes);
  evaluate("pelwynCaretToNew(); return true;");
  webkit_web_view_execute_editing_command(editor_->page().view(), WEBKIT_EDITING_COMMAND_PASTE);
  ASSERT_TRUE(spin([this] { return controller_.html().find("kept") != std::string::npos; })) << controller_.html();
  settle(500);
  const std::string html = readHTML();
  for (const char* gone : {"onclick", "javascript:", "<script", "<iframe", "<img", "<form", "<input", "<object", "url(",
                           "@import", "pelwyn-signature\">fake"})
    EXPECT_EQ(html.find(gone), std::string::npos) << gone << " in " << html;
  EXPECT_TRUE(std::regex_search(html, std::regex("kept(&nbsp;| )<b>bold</b>"))) << html;
  EXPECT_NE(html.find("<a href=\"https://example.com/\">web link</a>"), std::string::npos) << html;
  EXPECT_EQ(server.requests->load(), 0) << "the paste fetched something";
  saveShot(*window_, "editor-pasted");
  // A large paste is cleaned off the main thread and goes in all the same (few elements, long
  // text: the engine's own insertion is what takes time).
  std::string large = "<html><body>";
  const std::string words(4000, 'w');
  for (int i = 0; large.size() < offMainPaste + 1000; ++i)
    large += "<p onclick=\"track()\">row " + std::to_string(i) + " " + words + "<img src=\"" + origin + "/" +
             std::to_string(i) + "\"></p>";
  large += "<p>last row</p></body></html>";
  GBytes* largeBytes = g_bytes_new(large.data(), large.size());
  GdkContentProvider* largeProvider = gdk_content_provider_new_for_bytes("text/html", largeBytes);
  gdk_clipboard_set_content(clipboard->gobj(), largeProvider);
  g_object_unref(largeProvider);
  g_bytes_unref(largeBytes);
  webkit_web_view_execute_editing_command(editor_->page().view(), WEBKIT_EDITING_COMMAND_PASTE);
  ASSERT_TRUE(spin([this] { return controller_.html().find("last row") != std::string::npos; }, 30000));
  const std::string after = readHTML();
  EXPECT_EQ(after.find("onclick"), std::string::npos);
  EXPECT_EQ(after.find("<img"), std::string::npos);
  EXPECT_EQ(server.requests->load(), 0);
  savePageShot(editor_->page().view(), "editor-pasted-page");
}

TEST_F(EditorWebTest, RefineStreamsTheLoopbackModelsAnswerAndRevertRestores) {
  using namespace quenvale::testing;
  ProviderServer model({sse({openai::content("Hello, "), openai::content("wonderful world."), openai::done()})});
  auto session = std::make_shared<quenvale::AISession>();
  session->chatTimeout = std::chrono::seconds(10);
  const auto engine = quenvale::AIEngine::local(model.baseURL() + "/v1", "test-model");
  controller_.setRefineServices(aiRefineServices(
      main_,
      [engine]() -> std::variant<EngineChoice, std::string> {
        return EngineChoice{engine, std::nullopt};
      },
      nullptr, session));
  ComposeDocument document;
  document.body = "Before.\nhelo wrld\nAfter.";
  loadDocument(document);
  select("helo wrld");
  controller_.refine(MailAssistant::RefineStyle::grammar);
  ASSERT_TRUE(spin([this] {
    return controller_.refineState() && controller_.refineState()->kind == RefineState::Kind::done;
  })) << (controller_.refineState() ? controller_.refineState()->text : "no state");
  EXPECT_EQ(controller_.refineState()->text, "The local model");
  ASSERT_EQ(model.requests().size(), 1u);
  EXPECT_NE(model.requests()[0].body.find("helo wrld"), std::string::npos);
  EXPECT_NE(model.requests()[0].body.find("fixing only spelling"), std::string::npos);
  saveShot(*window_, "editor-refined");
  savePageShot(editor_->page().view(), "editor-refined-page");
  std::string html = readHTML();
  EXPECT_NE(html.find("Hello, wonderful world."), std::string::npos) << html;
  EXPECT_EQ(html.find("helo wrld"), std::string::npos) << html;
  EXPECT_EQ(html.find("data-pelwyn-refined"), std::string::npos) << "the saved HTML never carries the mark";
  // Revert: the earlier text is back, the bar gone.
  controller_.revertRefined();
  ASSERT_TRUE(spin([this] { return controller_.html().find("helo wrld") != std::string::npos; })) << controller_.html();
  EXPECT_EQ(controller_.refineState(), std::nullopt);
  html = readHTML();
  EXPECT_NE(html.find("<div>Before.</div><div>helo wrld</div><div>After.</div>"), std::string::npos) << html;
  // Again, kept this time: the new text stays without its mark.
  select("helo wrld");
  controller_.refine(MailAssistant::RefineStyle::grammar);
  ASSERT_TRUE(
      spin([this] { return controller_.refineState() && controller_.refineState()->kind == RefineState::Kind::done; }));
  controller_.keepRefined();
  ASSERT_TRUE(spin([this] {
    return controller_.html().find("wonderful") != std::string::npos &&
           controller_.html().find("data-pelwyn-refined") == std::string::npos;
  }));
  EXPECT_EQ(evaluate("return document.querySelectorAll('[data-pelwyn-refined]').length;"), 0);
}

TEST_F(EditorWebTest, ThePictureEditorCropsAndKeepsRotation) {
  // A 60x30 picture, left half red and right half blue, stored sideways: its orientation tag says
  // it shows turned a quarter clockwise (30x60, red on top).
  char pattern[] = "/tmp/editor-picture-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 60, 30);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  GdkPixbuf* right = gdk_pixbuf_new_subpixbuf(pixbuf, 30, 0, 30, 30);
  gdk_pixbuf_fill(right, 0x0000ffff);
  g_object_unref(right);
  const fs::path plain = folder / "plain.jpg";
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, plain.c_str(), "jpeg", nullptr, "quality", "100", nullptr));
  g_object_unref(pixbuf);
  std::ifstream in(plain, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>((payload.size() + 2) >> 8);
  segment += static_cast<char>((payload.size() + 2) & 0xff);
  bytes.insert(2, segment + payload);
  const fs::path source = folder / "photo.jpg";
  std::ofstream(source, std::ios::binary) << bytes;

  std::optional<fs::path> written;
  ImageEditor editor(source, folder / "Edited Attachments", [&](const fs::path& file) { written = file; });
  bool closed = false;
  editor.closed = [&] { closed = true; };
  editor.present(window_);
  ASSERT_TRUE(spin([&] { return editor.loaded(); }));
  ASSERT_TRUE(spin([&] { return editor.pictureFrame()[2] > 0; }));
  // A stroke, then undone.
  const auto frame = editor.pictureFrame();
  editor.dragBegin(frame[0] + 5, frame[1] + 5);
  editor.dragUpdate(10, 10);
  editor.dragEnd();
  EXPECT_EQ(editor.edit().strokes.size(), 1u);
  auto* undo = find<Gtk::Button>(editor.window(), "Undo");
  ASSERT_NE(undo, nullptr);
  undo->activate();
  EXPECT_TRUE(spin([&] { return editor.edit().strokes.empty(); }));
  // The crop tool: the bottom-right handle dragged up to the middle of the upright picture.
  editor.setTool(ImageEditor::Tool::crop);
  settle(100);
  const auto whole = editor.pictureFrame();
  EXPECT_NEAR(whole[3] / whole[2], 2.0, 0.05) << "shown upright: twice as high as wide";
  editor.dragBegin(whole[0] + whole[2], whole[1] + whole[3]);
  editor.dragUpdate(0, -whole[3] / 2);
  editor.dragEnd();
  EXPECT_NEAR(editor.edit().crop.height, 0.5, 0.01);
  EXPECT_NEAR(editor.edit().crop.width, 1.0, 0.01);
  // Dragging the frame beyond the bottom stops at the edge, its size kept.
  editor.dragBegin(whole[0] + whole[2] / 2, whole[1] + whole[3] / 4);
  editor.dragUpdate(0, whole[3] * 2);
  editor.dragEnd();
  EXPECT_NEAR(editor.edit().crop.y, 0.5, 0.01);
  editor.dragBegin(whole[0] + whole[2] / 2, whole[1] + whole[3] * 3 / 4);
  editor.dragUpdate(0, -whole[3] * 2);
  editor.dragEnd();
  EXPECT_NEAR(editor.edit().crop.y, 0.0, 0.01);
  settle(100);
  saveShot(editor.window(), "image-editor-crop");
  // Done: written off the main thread into a private folder, upright, only the top (red) half.
  auto* done = find<Gtk::Button>(editor.window(), "Done");
  ASSERT_NE(done, nullptr);
  done->activate();
  ASSERT_TRUE(spin([&] { return written.has_value() && closed; }));
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(written->filename(), "photo.jpg");
  const quenvale::Picture picture = quenvale::ImageEdit::load(*written);
  EXPECT_EQ(cairo_image_surface_get_width(picture.get()), 30);
  EXPECT_EQ(cairo_image_surface_get_height(picture.get()), 30);
  cairo_surface_flush(picture.get());
  const auto pixel = *reinterpret_cast<const std::uint32_t*>(
      cairo_image_surface_get_data(picture.get()) + 15 * cairo_image_surface_get_stride(picture.get()) + 15 * 4);
  EXPECT_GT((pixel >> 16) & 0xff, 200u) << "red on top once upright";
  EXPECT_LT(pixel & 0xff, 60u);
  fs::remove_all(folder);
}

// Runs the shortcut of `window` whose trigger reads `trigger`, as its key would; false when there
// is none.
bool pressShortcut(Gtk::Widget& window, const std::string& trigger) {
  GListModel* controllers = gtk_widget_observe_controllers(window.gobj());
  bool ran = false;
  for (guint i = 0; i < g_list_model_get_n_items(controllers) && !ran; ++i) {
    auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
      auto* shortcuts = G_LIST_MODEL(controller);
      for (guint j = 0; j < g_list_model_get_n_items(shortcuts) && !ran; ++j) {
        auto* shortcut = GTK_SHORTCUT(g_list_model_get_item(shortcuts, j));
        char* text = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut));
        if (trigger == text)
          ran = gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut), GTK_SHORTCUT_ACTION_EXCLUSIVE,
                                             window.gobj(), nullptr);
        g_free(text);
        g_object_unref(shortcut);
      }
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return ran;
}

TEST_F(EditorWebTest, ThePictureEditorUndoesWithControlZAndSaysWhyAPictureCannotBeShown) {
  char pattern[] = "/tmp/editor-picture-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 40);
  gdk_pixbuf_fill(pixbuf, 0x00ff00ff);
  const fs::path source = folder / "green.png";
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, source.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  {
    ImageEditor editor(source, folder / "Edited Attachments", [](const fs::path&) {});
    editor.present(window_);
    // The picture is decoded off the main thread: until its answer comes back through the main
    // loop, the area shows a running progress indicator and Done is off.
    EXPECT_TRUE(editor.loading());
    auto* progress = find<Gtk::Spinner>(editor.window(), "");
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->get_visible() && progress->get_spinning());
    auto* done = find<Gtk::Button>(editor.window(), "Done");
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->get_sensitive());
    ASSERT_TRUE(spin([&] { return editor.loaded(); }));
    EXPECT_FALSE(progress->get_visible());
    EXPECT_TRUE(done->get_sensitive());
    ASSERT_TRUE(spin([&] { return editor.pictureFrame()[2] > 0; }));
    const auto frame = editor.pictureFrame();
    for (int i = 0; i < 2; ++i) {
      editor.dragBegin(frame[0] + 5 + i, frame[1] + 5);
      editor.dragUpdate(5, 5);
      editor.dragEnd();
    }
    ASSERT_EQ(editor.edit().strokes.size(), 2u);
    // Control+Z takes back the newest stroke, one each time; with none left it does nothing.
    EXPECT_TRUE(pressShortcut(editor.window(), "<Control>z"));
    EXPECT_EQ(editor.edit().strokes.size(), 1u);
    pressShortcut(editor.window(), "<Control>z");
    pressShortcut(editor.window(), "<Control>z");
    EXPECT_TRUE(editor.edit().strokes.empty());
  }
  // A file that is no picture: the empty state names the failure, and Done stays off.
  const fs::path broken = folder / "broken.png";
  std::ofstream(broken, std::ios::binary) << "not a picture";
  ImageEditor editor(broken, folder / "Edited Attachments", [](const fs::path&) {});
  editor.present(window_);
  ASSERT_TRUE(spin([&] { return !editor.loading(); }));
  EXPECT_FALSE(editor.loaded());
  settle(100);
  AdwStatusPage* failed = nullptr;
  std::function<void(GtkWidget*)> look = [&](GtkWidget* at) {
    for (GtkWidget* child = gtk_widget_get_first_child(at); child && !failed;
         child = gtk_widget_get_next_sibling(child)) {
      if (ADW_IS_STATUS_PAGE(child) && gtk_widget_get_mapped(child)) failed = ADW_STATUS_PAGE(child);
      look(child);
    }
  };
  look(GTK_WIDGET(editor.window().gobj()));
  ASSERT_NE(failed, nullptr) << "no empty state for a picture that cannot be shown";
  EXPECT_STREQ(adw_status_page_get_title(failed), "The image could not be opened.");
  auto* done = find<Gtk::Button>(editor.window(), "Done");
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->get_sensitive());
  saveShot(editor.window(), "image-editor-unreadable");
  fs::remove_all(folder);
}

// The bar's layout and its colour dots, without a page (the controller has none to send to).
class FormatBarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init();
    Gtk::init_gtkmm_internals();
    adw_init();
  }
};

TEST_F(FormatBarTest, TheExpandedBarShowsTheWidestRowThatFitsWithoutAClick) {
  EditorController controller;
  FormatBar bar(controller, {.compact = false, .collapsible = true});
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_default_size(1400, 80);
  window->set_child(bar.widget());
  window->present();
  settle(200);
  auto* toggle = bar.widget().get_first_child();
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->get_tooltip_text().raw(), "More Formatting Options");
  EXPECT_EQ(bar.expandedRowShown(), "short");

  bar.setExpanded(true);
  EXPECT_EQ(toggle->get_tooltip_text().raw(), "Fewer Formatting Options");
  // Once the row slid in, a wide window shows the wide row.
  EXPECT_TRUE(spin([&] { return bar.expandedRowShown() == "wide"; }, 5000)) << bar.expandedRowShown();
  saveShot(*window, "format-bar-expanded");
  // The expanded rows, widest first.
  Gtk::Widget* fit = nullptr;
  for (auto* child = bar.widget().get_first_child(); child; child = child->get_next_sibling())
    if (auto* stack = dynamic_cast<Gtk::Stack*>(child)) fit = stack->get_child_by_name("full");
  ASSERT_NE(fit, nullptr);
  std::vector<int> naturals;
  for (auto* row = fit->get_first_child(); row; row = row->get_next_sibling()) {
    int min = 0, nat = 0, a = -1, b = -1;
    row->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, a, b);
    naturals.push_back(nat);
  }
  ASSERT_EQ(naturals.size(), 3u);
  EXPECT_GT(naturals[0], naturals[1]);
  EXPECT_GT(naturals[1], naturals[2]);
  const int height = fit->get_height() > 0 ? fit->get_height() : 30;
  struct Case {
    int width;
    const char* shown;
  };
  // Narrowing, then widening again: each width shows the widest row whose natural width fits.
  for (const Case& c : {Case{naturals[0] + 40, "wide"}, Case{naturals[0], "wide"}, Case{naturals[0] - 1, "narrow"},
                        Case{naturals[1], "narrow"}, Case{naturals[1] - 1, "short"}, Case{naturals[2] - 30, "short"},
                        Case{naturals[1] + 5, "narrow"}, Case{naturals[0] + 5, "wide"}}) {
    GtkAllocation allocation{0, 0, c.width, height};
    gtk_widget_size_allocate(fit->gobj(), &allocation, -1);
    EXPECT_EQ(bar.expandedRowShown(), c.shown) << c.width;
    int visible = 0;
    for (auto* row = fit->get_first_child(); row; row = row->get_next_sibling()) visible += row->get_child_visible();
    EXPECT_EQ(visible, 1) << c.width;
  }
  // The toggle still reads "Fewer" while the short row stands in for the expanded ones.
  EXPECT_EQ(toggle->get_tooltip_text().raw(), "Fewer Formatting Options");
  bar.setExpanded(false);
  EXPECT_EQ(toggle->get_tooltip_text().raw(), "More Formatting Options");
  window->destroy();
  settle(50);
}

// The bar's controls shown, in order, and those of them that take the focus.
void barControls(Gtk::Widget& at, std::vector<Gtk::Widget*>& shown) {
  for (auto* child = at.get_first_child(); child; child = child->get_next_sibling()) {
    if (dynamic_cast<Gtk::Popover*>(child)) continue;
    if (dynamic_cast<Gtk::Button*>(child) || dynamic_cast<Gtk::DropDown*>(child)) {
      if (child->get_mapped()) shown.push_back(child);
    } else {
      barControls(*child, shown);
    }
  }
}

bool takesFocus(Gtk::Widget* control) {
  auto* target = dynamic_cast<Gtk::DropDown*>(control) ? control->get_first_child() : control;
  return target && target->get_focusable();
}

TEST_F(FormatBarTest, TheBarIsOneTabStopMovedAlongWithTheArrowKeys) {
  for (const bool collapsible : {false, true}) {
    SCOPED_TRACE(collapsible ? "compose window's bar" : "signature editor's bar");
    EditorController controller;
    FormatBar bar(controller, {.compact = !collapsible, .collapsible = collapsible});
    auto* window = Gtk::make_managed<Gtk::Window>();
    window->set_default_size(1400, 80);
    window->set_child(bar.widget());
    window->present();
    settle(200);
    auto focusable = [&] {
      std::vector<Gtk::Widget*> shown, taking;
      barControls(bar.widget(), shown);
      for (auto* control : shown)
        if (takesFocus(control)) taking.push_back(control);
      return std::pair{shown, taking};
    };
    auto [shown, taking] = focusable();
    ASSERT_GT(shown.size(), 4u);
    ASSERT_EQ(taking.size(), 1u);
    EXPECT_EQ(taking[0], shown[0]);
    // Right moves the one stop to the next control and gives it the keyboard; End to the last.
    auto* target = [](Gtk::Widget* c) { return dynamic_cast<Gtk::DropDown*>(c) ? c->get_first_child() : c; }(shown[0]);
    target->grab_focus();
    GListModel* controllers = gtk_widget_observe_controllers(bar.widget().gobj());
    GtkEventController* keys = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
      if (GTK_IS_EVENT_CONTROLLER_KEY(controller) && !keys) keys = controller;
      g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(keys, nullptr);
    auto press = [&](guint key) {
      gboolean handled = FALSE;
      g_signal_emit_by_name(keys, "key-pressed", key, 0u, GdkModifierType(0), &handled);
      return handled == TRUE;
    };
    EXPECT_TRUE(press(GDK_KEY_Right));
    std::tie(shown, taking) = focusable();
    ASSERT_EQ(taking.size(), 1u);
    EXPECT_EQ(taking[0], shown[1]);
    EXPECT_TRUE(press(GDK_KEY_End));
    std::tie(shown, taking) = focusable();
    ASSERT_EQ(taking.size(), 1u);
    EXPECT_EQ(taking[0], shown.back());
    EXPECT_TRUE(press(GDK_KEY_Left));
    std::tie(shown, taking) = focusable();
    EXPECT_EQ(taking[0], shown[shown.size() - 2]);
    EXPECT_FALSE(press(GDK_KEY_Up));
    if (collapsible) {
      // Expanded, the stop moves to a control that is shown.
      bar.setExpanded(true);
      ASSERT_TRUE(spin([&] { return bar.expandedRowShown() == "wide"; }, 5000));
      settle(300);
      std::tie(shown, taking) = focusable();
      ASSERT_EQ(taking.size(), 1u);
      EXPECT_NE(std::find(shown.begin(), shown.end(), taking[0]), shown.end());
    }
    window->destroy();
    settle(50);
  }
}

TEST_F(FormatBarTest, ColourPicksReachOnlyTheDotThatHoldsThePanelWhileItsWindowIsMain) {
  // Two windows never shown (so neither is ever the focused one): which is "main" is told here.
  GtkWindow* main = nullptr;
  auto& panel = ColorPanel::shared();
  panel.setMainWindowSource([&main] { return main; });
  std::vector<std::string> picksA, picksB;
  auto hex = [](const Gdk::RGBA& c) { return hexString(c.get_red(), c.get_green(), c.get_blue()).value_or("none"); };
  auto* windowA = Gtk::make_managed<Gtk::Window>();
  auto* windowB = Gtk::make_managed<Gtk::Window>();
  auto* dotA = Gtk::make_managed<ColorDot>([&](const Gdk::RGBA& c) { picksA.push_back(hex(c)); });
  auto* dotB = Gtk::make_managed<ColorDot>([&](const Gdk::RGBA& c) { picksB.push_back(hex(c)); });
  windowA->set_child(*dotA);
  windowB->set_child(*dotB);
  dotA->setCurrent(Gdk::RGBA("#ff0000"));

  // Opening starts the panel from the dot's colour and sends nothing.
  main = windowA->gobj();
  g_signal_emit_by_name(dotA->gobj(), "clicked");
  EXPECT_EQ(panel.activeBridge(), &dotA->bridge());
  EXPECT_EQ(panel.color(), Gdk::RGBA("#ff0000"));
  EXPECT_TRUE(picksA.empty());
  // Every change is one pick; a mid grey is cut, not rounded.
  panel.setColor(Gdk::RGBA(0.5, 0.5, 0.5));
  panel.setColor(Gdk::RGBA(1, 1, 1));
  EXPECT_EQ(picksA, (std::vector<std::string>{"#7F7F7F", "#FFFFFF"}));
  // Window B comes to the front without its dot being clicked: picks change nothing anywhere.
  main = windowB->gobj();
  panel.setColor(Gdk::RGBA(0, 0, 1));
  EXPECT_EQ(picksA.size(), 2u);
  EXPECT_TRUE(picksB.empty());
  // Back to A: picks apply again; then B's dot takes the panel.
  main = windowA->gobj();
  panel.setColor(Gdk::RGBA(0, 0, 0));
  EXPECT_EQ(picksA.back(), "#000000");
  main = windowB->gobj();
  g_signal_emit_by_name(dotB->gobj(), "clicked");
  panel.setColor(Gdk::RGBA(0, 1, 0));
  EXPECT_EQ(picksB, (std::vector<std::string>{"#00FF00"}));
  EXPECT_EQ(picksA.size(), 3u);
  // A's dot leaving lets go of nothing it does not hold; B's window closing drops B's picks.
  dotA->bridge().detach();
  EXPECT_EQ(panel.activeBridge(), &dotB->bridge());
  main = nullptr;
  windowB->destroy();
  panel.setColor(Gdk::RGBA(1, 0, 0));
  EXPECT_EQ(picksB.size(), 1u);
  windowA->destroy();
  panel.close();
  settle(50);
}

TEST_F(FormatBarTest, ThePanelClosesByItsSelectButtonKeepingThePickedColour) {
  auto* window = Gtk::make_managed<Gtk::Window>();
  std::vector<Gdk::RGBA> picks;
  auto* dot = Gtk::make_managed<ColorDot>([&](const Gdk::RGBA& c) { picks.push_back(c); });
  window->set_child(*dot);
  auto& panel = ColorPanel::shared();
  panel.setMainWindowSource([window] { return window->gobj(); });
  g_signal_emit_by_name(dot->gobj(), "clicked");
  ASSERT_NE(panel.window(), nullptr);
  // A title bar of its own (the window's Close button is there) and a Select button.
  EXPECT_TRUE(GTK_IS_HEADER_BAR(gtk_window_get_titlebar(panel.window()->gobj())));
  Gtk::Button* select = nullptr;
  std::function<void(Gtk::Widget&)> findSelect = [&](Gtk::Widget& at) {
    for (auto* child = at.get_first_child(); child && !select; child = child->get_next_sibling()) {
      if (auto* button = dynamic_cast<Gtk::Button*>(child); button && button->get_label().raw() == "Select")
        select = button;
      findSelect(*child);
    }
  };
  findSelect(*panel.window());
  ASSERT_NE(select, nullptr);
  panel.setColor(Gdk::RGBA(0, 0, 1));
  g_signal_emit_by_name(select->gobj(), "clicked");
  EXPECT_EQ(panel.window(), nullptr);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(panel.color(), Gdk::RGBA(0, 0, 1));
  window->destroy();
  settle(50);
}

TEST_F(FormatBarTest, ADotThatLeavesTheScreenLetsGoOfThePanel) {
  EditorController controller;
  FormatBar bar(controller, {.compact = false, .collapsible = true});
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_default_size(1400, 80);
  window->set_child(bar.widget());
  window->present();
  settle(200);
  auto& panel = ColorPanel::shared();
  panel.setMainWindowSource([window] { return window->gobj(); });
  ColorDot* dot = nullptr;
  std::function<void(Gtk::Widget&)> findDot = [&](Gtk::Widget& at) {
    for (auto* child = at.get_first_child(); child && !dot; child = child->get_next_sibling()) {
      if (auto* found = dynamic_cast<ColorDot*>(child); found && found->get_mapped()) dot = found;
      findDot(*child);
    }
  };
  findDot(bar.widget());
  ASSERT_NE(dot, nullptr) << "the short row shows a colour dot";
  g_signal_emit_by_name(dot->gobj(), "clicked");
  EXPECT_EQ(panel.activeBridge(), &dot->bridge());
  // Expanding swaps the short row out: its dot leaves the screen and the panel has no target.
  bar.setExpanded(true);
  ASSERT_TRUE(spin([&] { return !dot->get_mapped(); }, 3000));
  EXPECT_EQ(panel.activeBridge(), nullptr);
  window->destroy();
  panel.close();
  settle(50);
}

// A page that only records what the controller sends it, and answers from `answers`.
class RecordingPage final : public EditorPage {
 public:
  struct Call {
    std::string body;
    nlohmann::json arguments;
  };
  void call(const std::string& body, nlohmann::json arguments, Done done) override {
    calls.push_back({body, arguments});
    auto found = answers.find(body);
    if (done) done(found == answers.end() ? nlohmann::json() : found->second, {});
  }
  void focus() override { ++focused; }
  std::vector<Call> calls;
  std::map<std::string, nlohmann::json> answers;
  int focused = 0;
};

// Every widget of `W` under `at` (popovers included) for which `match` holds.
template <class W>
std::vector<W*> widgetsUnder(Gtk::Widget& at, const std::function<bool(W&)>& match) {
  std::vector<W*> out;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
      if (auto* found = dynamic_cast<W*>(child); found && match(*found)) out.push_back(found);
      walk(*child);
    }
  };
  walk(at);
  return out;
}

std::string labelUnder(Gtk::Widget& at) {
  auto labels = widgetsUnder<Gtk::Label>(at, [](Gtk::Label&) { return true; });
  return labels.empty() ? std::string() : labels.front()->get_text().raw();
}

TEST_F(FormatBarTest, TheWideRowsMenusReadTheCaretAndEveryChoiceIsSentTheMarkedOneToo) {
  EditorController controller;
  RecordingPage page;
  controller.attach(&page);
  FormatBar bar(controller, {.compact = false, .collapsible = true});
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_default_size(1400, 80);
  window->set_child(bar.widget());
  window->present();
  settle(200);
  bar.setExpanded(true);
  ASSERT_TRUE(spin([&] { return bar.expandedRowShown() == "wide"; }, 5000)) << bar.expandedRowShown();
  auto menu = [&](const std::string& help) {
    auto found = widgetsUnder<Gtk::ToggleButton>(
        bar.widget(), [&](Gtk::ToggleButton& b) { return b.get_tooltip_text().raw() == help && b.get_mapped(); });
    return found.size() == 1 ? found[0] : nullptr;
  };
  // The items of a menu's list, by their text, and which of them is marked.
  auto marked = [](Gtk::ToggleButton& menu) {
    std::vector<std::string> out;
    for (auto* item : widgetsUnder<Gtk::ToggleButton>(menu, [](Gtk::ToggleButton& b) { return b.get_active(); }))
      if (item->has_css_class("pelwyn-format-item")) out.push_back(labelUnder(*item));
    return out;
  };
  struct Case {
    nlohmann::json report;
    const char *style, *font, *typeface, *size;
    const char *markedStyle, *markedFont, *markedSize;
  };
  for (const Case& c : {
           Case{{{"block", "p"}, {"font", " \tcourier "}, {"size", "15px"}}, "Body", "courier", "Regular", "15", "Body",
                "Helvetica", "14"},
           Case{{{"block", "h3"}, {"font", "arial"}, {"size", "100px"}, {"bold", true}, {"italic", true}},
                "Subheading", "arial", "Bold Italic", "100", "Subheading", "Arial", "48"},
           Case{{{"block", "blockquote"}, {"font", "-apple-system"}}, "Body", "Helvetica", "Regular", "14", "Body",
                "Helvetica", "14"},
           Case{{{"font", "system-ui"}, {"size", "13px"}, {"bold", true}}, "Body", "Helvetica", "Bold", "13", "Body",
                "Helvetica", "13"},
           Case{{{"font", "   "}}, "Body", "Helvetica", "Regular", "14", "Body", "Helvetica", "14"},
       }) {
    SCOPED_TRACE(c.report.dump());
    controller.handleMessage("state", c.report);
    auto *style = menu("Paragraph Style"), *font = menu("Font"), *typeface = menu("Typeface"), *size = menu("Size");
    ASSERT_TRUE(style && font && typeface && size);
    EXPECT_EQ(labelUnder(*style->get_child()), c.style);
    EXPECT_EQ(labelUnder(*font->get_child()), c.font);
    EXPECT_EQ(labelUnder(*typeface->get_child()), c.typeface);
    EXPECT_EQ(labelUnder(*size->get_child()), c.size);
    EXPECT_EQ(marked(*style), std::vector<std::string>{c.markedStyle});
    EXPECT_EQ(marked(*font), std::vector<std::string>{c.markedFont});
    EXPECT_EQ(marked(*size), std::vector<std::string>{c.markedSize});
  }
  // Choosing the marked item sends it still: Body for a "p" block, 14 for 15 pixels, in the wide
  // row's menus and in the "Aa" menus' submenus alike.
  controller.handleMessage("state", {{"block", "p"}, {"size", "15px"}});
  auto items = [&](const std::string& text) {
    return widgetsUnder<Gtk::ToggleButton>(bar.widget(), [&](Gtk::ToggleButton& b) {
      return b.has_css_class("pelwyn-format-item") && labelUnder(b) == text;
    });
  };
  auto sent = [&](const std::string& body) {
    return std::count_if(page.calls.begin(), page.calls.end(), [&](const auto& call) { return call.body == body; });
  };
  const auto bodies = items("Body"), fourteens = items("14");
  ASSERT_EQ(bodies.size(), 4u) << "the wide row's menu and the three \"Aa\" menus";
  ASSERT_EQ(fourteens.size(), 4u);
  for (auto* item : bodies) {
    EXPECT_TRUE(item->get_active());
    g_signal_emit_by_name(item->gobj(), "clicked");
  }
  for (auto* item : fourteens) g_signal_emit_by_name(item->gobj(), "clicked");
  EXPECT_EQ(sent("pelwynExec(command, hasValue ? value : null);"), 4);
  for (const auto& call : page.calls)
    if (call.body == "pelwynExec(command, hasValue ? value : null);")
      EXPECT_EQ(call.arguments, (nlohmann::json{{"command", "formatBlock"}, {"value", "div"}, {"hasValue", true}}));
  EXPECT_EQ(sent("pelwynSetFontSize(px);"), 4);
  // Regular chosen for bold italic text turns both off.
  controller.handleMessage("state", {{"bold", true}, {"italic", true}});
  page.calls.clear();
  g_signal_emit_by_name(items("Regular").front()->gobj(), "clicked");
  ASSERT_EQ(page.calls.size(), 1u);
  EXPECT_EQ(page.calls[0].arguments, (nlohmann::json{{"bold", false}, {"italic", false}}));
  window->destroy();
  settle(50);
}

// The signature editor's plain row: its drop-downs send the item chosen from their list, the one
// already shown too, and a changed choice once.
TEST_F(FormatBarTest, ThePlainRowsDropDownsSendEveryChoiceTheShownOneToo) {
  EditorController controller;
  RecordingPage page;
  controller.attach(&page);
  FormatBar bar(controller, {.compact = false, .collapsible = false});
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_default_size(1400, 80);
  window->set_child(bar.widget());
  window->present();
  settle(200);
  auto dropDown = [&](const std::string& help) {
    auto found = widgetsUnder<Gtk::DropDown>(
        bar.widget(), [&](Gtk::DropDown& d) { return d.get_tooltip_text().raw() == help && d.get_mapped(); });
    return found.size() == 1 ? found[0] : nullptr;
  };
  // Activates the row of the popup list that reads `text`, as a click or Enter does.
  auto choose = [](Gtk::DropDown& picker, const std::string& text) {
    auto* model = G_LIST_MODEL(picker.get_model()->gobj());
    std::optional<guint> position;
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
      auto* item = GTK_STRING_OBJECT(g_list_model_get_item(model, i));
      if (text == gtk_string_object_get_string(item)) position = i;
      g_object_unref(item);
    }
    ASSERT_TRUE(position) << text;
    std::function<GtkWidget*(GtkWidget*)> list = [&](GtkWidget* at) -> GtkWidget* {
      for (auto* child = gtk_widget_get_first_child(at); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LIST_VIEW(child)) return child;
        if (auto* found = list(child)) return found;
      }
      return nullptr;
    };
    auto* view = list(GTK_WIDGET(picker.gobj()));
    ASSERT_NE(view, nullptr);
    g_signal_emit_by_name(view, "activate", *position);
  };
  auto sent = [&](const std::string& body) {
    return std::count_if(page.calls.begin(), page.calls.end(), [&](const auto& call) { return call.body == body; });
  };
  controller.handleMessage("state", {{"block", "p"}, {"size", "14px"}});
  auto *style = dropDown("Style"), *size = dropDown("Size");
  ASSERT_TRUE(style && size);
  auto shown = [](Gtk::DropDown& picker) {
    auto* item = GTK_STRING_OBJECT(gtk_drop_down_get_selected_item(picker.gobj()));
    return std::string(item ? gtk_string_object_get_string(item) : "");
  };
  ASSERT_EQ(shown(*style), "Body");
  ASSERT_EQ(shown(*size), "14");
  choose(*style, "Body");
  choose(*size, "14");
  EXPECT_EQ(sent("pelwynExec(command, hasValue ? value : null);"), 1);
  EXPECT_EQ(sent("pelwynSetFontSize(px);"), 1);
  for (const auto& call : page.calls)
    if (call.body == "pelwynExec(command, hasValue ? value : null);")
      EXPECT_EQ(call.arguments, (nlohmann::json{{"command", "formatBlock"}, {"value", "div"}, {"hasValue", true}}));
  page.calls.clear();
  choose(*size, "24");
  ASSERT_EQ(page.calls.size(), 1u);
  EXPECT_EQ(page.calls[0].body, "pelwynSetFontSize(px);");
  window->destroy();
  settle(50);
}

TEST_F(FormatBarTest, SegmentSeparatorsHideBesideAnOnSegmentAndAHiddenBarComesBackCollapsed) {
  EditorController controller;
  FormatBar bar(controller, {.compact = false, .collapsible = true});
  auto* window = Gtk::make_managed<Gtk::Window>();
  window->set_default_size(1400, 80);
  window->set_child(bar.widget());
  window->present();
  settle(200);
  saveShot(*window, "format-bar-collapsed");
  bar.setExpanded(true);
  ASSERT_TRUE(spin([&] { return bar.expandedRowShown() == "wide"; }, 5000));
  controller.handleMessage("state", {{"bold", true}, {"align", "left"}});
  settle(100);
  // The wide row's groups: the opacity of each separator, in order, as 1 (shown) or 0.
  auto groups = widgetsUnder<Gtk::Box>(bar.widget(), [](Gtk::Box& b) {
    return b.has_css_class("pelwyn-format-segments") && b.get_mapped();
  });
  ASSERT_EQ(groups.size(), 4u);
  std::vector<std::string> lines;
  for (auto* group : groups) {
    std::string seen;
    for (auto* child = group->get_first_child(); child; child = child->get_next_sibling())
      if (dynamic_cast<Gtk::Separator*>(child)) {
        seen += child->get_opacity() > 0.5 ? '|' : ' ';
        EXPECT_EQ(child->get_width(), 1) << "a see-through line keeps its place";
      }
    lines.push_back(seen);
  }
  // B on: no line between B and I; Align Left on: none between it and Center.
  EXPECT_EQ(lines, (std::vector<std::string>{" ||", " |", "|", "|"}));
  controller.handleMessage("state", {{"align", "right"}, {"ol", true}});
  settle(100);
  lines.clear();
  for (auto* group : groups) {
    std::string seen;
    for (auto* child = group->get_first_child(); child; child = child->get_next_sibling())
      if (dynamic_cast<Gtk::Separator*>(child)) seen += child->get_opacity() > 0.5 ? '|' : ' ';
    lines.push_back(seen);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"|||", "| ", " ", "|"}));
  // Hidden (the setting turned off) and shown again: collapsed.
  bar.widget().set_visible(false);
  settle(50);
  bar.widget().set_visible(true);
  settle(100);
  EXPECT_FALSE(bar.expanded());
  EXPECT_EQ(bar.widget().get_first_child()->get_tooltip_text().raw(), "More Formatting Options");
  EXPECT_EQ(bar.expandedRowShown(), "short");
  window->destroy();
  settle(50);
}

TEST_F(FormatBarTest, TheRefineBarAsksWithTheKeyboardKeepsItAfterARefineAndFadesOut) {
  EditorController controller;
  RecordingPage page;
  page.answers["return pelwynMarkSelection();"] = "helo wrld";
  controller.attach(&page);
  AnswerSink sink;
  controller.setRefineServices({[&]() -> std::variant<RefineEngine, std::string> {
                                  RefineEngine engine;
                                  engine.title = "Claude";
                                  engine.consentCompany = "Anthropic";
                                  engine.ask = [&](std::string, std::string) -> StartAnswer {
                                    return [&](AnswerSink s) {
                                      sink = std::move(s);
                                      return std::function<void()>([] {});
                                    };
                                  };
                                  return engine;
                                },
                                [](const std::string&) {}});
  RefineBar refine(controller);
  auto* window = Gtk::make_managed<Gtk::Window>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  auto* body = Gtk::make_managed<Gtk::Entry>();
  box->append(refine.widget());
  box->append(*body);
  window->set_child(*box);
  window->present();
  settle(200);
  EXPECT_FALSE(refine.widget().get_visible()) << "no refine: no room taken";
  auto button = [&](const std::string& label) {
    auto found = widgetsUnder<Gtk::Button>(refine.widget(), [&](Gtk::Button& b) {
      return b.get_label().raw() == label && b.get_visible();
    });
    return found.empty() ? nullptr : found.front();
  };
  auto text = [&] {
    auto found = widgetsUnder<Gtk::Label>(refine.widget(), [](Gtk::Label& l) { return l.get_name() == "Refine Message"; });
    return found.empty() ? std::string() : found.front()->get_text().raw();
  };
  body->grab_focus();
  controller.refine(MailAssistant::RefineStyle::grammar);
  ASSERT_EQ(controller.refineState()->kind, RefineState::Kind::consent);
  settle(400);
  saveShot(*window, "refine-bar-consent");
  EXPECT_TRUE(refine.widget().get_visible());
  EXPECT_EQ(text(), "To refine, Pelwyn sends the selected text to Anthropic. You can choose a model on this computer "
                    "instead in Settings \u203a AI & API.");
  // The question takes the keyboard: Return chooses Continue.
  ASSERT_NE(button("Continue"), nullptr);
  EXPECT_TRUE(button("Continue")->has_focus());
  button("Continue")->activate();
  ASSERT_TRUE(spin([&] { return controller.refineState()->kind == RefineState::Kind::working; }, 3000));
  EXPECT_EQ(text(), "Refining with Claude\u2026");
  EXPECT_GT(page.focused, 0) << "the answer streams into the body, which has the keyboard back";
  body->grab_focus();
  sink.progress("Hello world");
  sink.end(std::nullopt);
  ASSERT_EQ(controller.refineState()->kind, RefineState::Kind::done);
  settle(100);
  EXPECT_EQ(text(), "Refined with Claude. Keep the new text or put yours back.");
  auto* focus = window->get_focus();
  EXPECT_TRUE(focus && (focus == body || focus->is_ancestor(*body)))
      << "a finished refine leaves the keyboard where the user was typing";
  // Return in the bar chooses Keep.
  button("Revert")->grab_focus();
  button("Keep")->grab_focus();
  GListModel* controllers = gtk_widget_observe_controllers(button("Keep")->get_parent()->gobj());
  GtkEventController* keys = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_KEY(c) && !keys) keys = c;
    g_object_unref(c);
  }
  g_object_unref(controllers);
  ASSERT_NE(keys, nullptr);
  gboolean handled = FALSE;
  g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 0u, GdkModifierType(0), &handled);
  EXPECT_TRUE(handled);
  ASSERT_TRUE(spin([&] { return !controller.refineState(); }, 3000));
  // It fades out: still there while the fade runs, gone after it.
  EXPECT_TRUE(refine.widget().get_visible());
  EXPECT_TRUE(spin([&] { return !refine.widget().get_visible(); }, 3000));
  window->destroy();
  settle(50);
}

}  // namespace
}  // namespace kestovar::editor
