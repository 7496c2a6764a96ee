// The reading pane's pages on a display (run it under Xvfb: app/window/tests/ui/run-gtk.sh).
//
//   reader_bench [--rounds=10] [--conversation] [--over]
//
// The reader's page and plain-text view sit in a window the way the reading pane holds them; the
// program runs the GLib main loop by hand, timing every dispatch. A message "shown" is timed from
// the call that shows it (what a selection in the list leads to once the message is read from
// the store) to its body drawn: for a web page, the document loaded, two animation frames of the
// page gone by (its first frame composited) and the window's next frame painted; for plain text,
// the window's next frame painted. It prints:
//   - the first message after the start: the web process starts on the way;
//   - a 50 KB HTML newsletter (remote images blocked), a 2 MB HTML message and 1 MB of plain text,
//     each shown anew every round after another message: median and slowest, and the longest
//     main-loop dispatch meanwhile (and for the text, until all of it is in its view, which takes
//     it by pieces); for HTML also the middle round's times in the page, from its navigation's
//     start: received, parsed, our scripts done, loaded, drawn;
//   - a conversation of 100 messages in one page: its first card drawn, the steps on the way
//     (the call returned, the load's start, commit and end as the program sees them; the page's and
//     the selected card's frame's navigation, parse and first paint), the page's own animation
//     frames while it scrolls from top to end (p50, p99, max), how long the cards in view have
//     their frames loaded after a jump half way back up, the window's own frames meanwhile (how
//     far apart, their paint), the times of the selected card's
//     frame in the page, and the memory of the program and its web engine processes (resident and
//     proportional: shared pages counted once);
//   - the same for a conversation of 40 as mail has it (realisticConversation: HTML of three mail
//     programs and plain text, each quoting the whole of the one before, files on some), its
//     cards and documents made in the timed dispatch as the reading pane makes them, each figure
//     beside its goal; then, as the control of its scrolling, the same cards in a bare web view
//     (bodies inline, none of our scripts, no frames) scrolled the same way.
// With --over, every dispatch over 8 ms while a message is shown is listed with its start on the
// monotonic clock (seconds, as `perf record -k CLOCK_MONOTONIC` stamps its samples), its wall and
// processor time, how often the main thread waited or was taken off the processor, and the
// window's frame it held, if any, with the frame's update, layout and paint, so that a profile
// can be cut to it and the window's own drawing told apart from the program's handlers.

#include <adwaita.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/model/main_context.hpp"
#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/reader/conversation_page.hpp"
#include "app/window/reader/header_text.hpp"
#include "app/window/reader/message_document.hpp"
#include "app/window/reader/plain_text.hpp"
#include "app/window/reader/plain_text_view.hpp"
#include "app/window/reader/reader_page.hpp"
#include "app/window/reader/remote_content.hpp"
#include "bench/timed_loop.hpp"
#include "core/text/html_reader.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using kestovar::bench::TimedLoop;
namespace reader = kestovar::reader;

const auto processStart = Steady::now();

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// MARK: Mail of the sizes asked

std::string newsletter(int n) {
  std::string html =
      "<html><head><style>body{font-family:Helvetica,Arial,sans-serif;background:#f4f4f4}"
      ".story{background:#fff;margin:12px auto;width:600px;padding:16px}"
      ".story h2{color:#204a87}</style></head><body><table width=100% cellpadding=0 cellspacing=0>";
  int i = 0;
  while (html.size() < 50 * 1024) {
    html += "<tr><td class=story><img src=\"https://img.example.test/n" + std::to_string(n) + "/" + std::to_string(i) +
            ".jpg\" width=560 height=200 alt=\"\"><h2>Story " + std::to_string(i) +
            " of the week</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
            "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation "
            "ullamco laboris nisi ut aliquip ex ea commodo consequat.</p><p><a href=\"https://news.example.test/s/" +
            std::to_string(i) +
            "\" style=\"color:#fff;background:#3465a4;padding:6px 12px\">Read more</a></p></td></tr>";
    ++i;
  }
  return html + "</table></body></html>";
}

std::string largeHtml() {
  std::string html = "<html><body>";
  int i = 0;
  while (html.size() < 2 * 1024 * 1024) {
    html += "<div><p>Paragraph " + std::to_string(i) +
            ": the quick brown fox jumps over the lazy dog, and again the quick brown fox jumps over the lazy "
            "dog.</p><table border=1><tr><td>" +
            std::to_string(i) + "</td><td>cell</td><td>another cell</td></tr></table></div>";
    ++i;
  }
  return html + "</body></html>";
}

std::string largeText() {
  std::string text;
  int i = 0;
  while (text.size() < 1024 * 1024) {
    const int level = i % 7 == 0 ? 2 : (i % 3 == 0 ? 1 : 0);
    text += std::string(static_cast<std::size_t>(level), '>') + (level ? " " : "") + "Line " + std::to_string(i) +
            " of the report, with a link https://reader.example.test/r?line=" + std::to_string(i) +
            " and words enough to wrap in a narrow pane.\n";
    ++i;
  }
  return text;
}

quenvale::Message htmlMessage(std::int64_t id, std::string html) {
  quenvale::Message m;
  m.id = id;
  m.subject = "Message " + std::to_string(id);
  m.fromAddress = "news@example.test";
  m.bodyHTML = std::move(html);
  m.isBodyLoaded = true;
  return m;
}

// MARK: A conversation as mail has it

// The people of the conversation, and what each writes with.
struct Person {
  const char* name;
  const char* address;
  enum class Client { gmail, outlook, apple, plain } client;
};
constexpr Person people[] = {
    {"Maria Lindqvist", "maria.lindqvist@example.test", Person::Client::gmail},
    {"Tomás Okafor", "t.okafor@example.test", Person::Client::outlook},
    {"Priya Raman", "priya@example.test", Person::Client::plain},
    {"Jonas Weber", "jonas.weber@example.test", Person::Client::apple},
    {"Aiko Tanaka", "aiko.tanaka@example.test", Person::Client::outlook},
};

std::string paragraphText(int message, int paragraph) {
  static const char* const sentences[] = {
      "Thanks for sending the figures over, they line up with what finance gave us last week.",
      "I went through the launch checklist again and two items are still open: the press kit and the pricing page.",
      "Could we move the review to Thursday afternoon? Wednesday is taken by the board call.",
      "The vendor confirmed the delivery date, but they want the signed order by Friday.",
      "Attached is the revised deck; slides 4 to 9 changed, the rest is as before.",
      "I'm not sure the second option scales, the support team would need two more people for it.",
      "Let's keep the scope as agreed and note the extras for the next quarter.",
      "Jonas has the numbers for the regional roll-out, he will share them in the meeting.",
  };
  std::string text;
  for (int s = 0; s < 2 + (message + paragraph) % 3; ++s) {
    if (s) text += ' ';
    text += sentences[(message * 3 + paragraph * 5 + s) % 8];
  }
  return text;
}

// The new text of message `i`: a greeting, two to five paragraphs, a sign-off.
std::vector<std::string> ownParagraphs(int i) {
  std::vector<std::string> out{std::string("Hi all,")};
  for (int p = 0; p < 2 + i % 4; ++p) out.push_back(paragraphText(i, p));
  out.push_back(std::string("Best,\n") + people[i % 5].name);
  return out;
}

std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '\n')
      out += "<br>";
    else
      out += c;
  }
  return out;
}

// A reply's HTML as the sender's mail program writes it, quoting `quoted` (the HTML of the one
// before, its own quotes within) under an attribution line.
std::string htmlReply(int i, const std::string& quoted) {
  const Person& who = people[i % 5];
  const std::string before = people[(i + 4) % 5].name;
  std::string html;
  switch (who.client) {
    case Person::Client::gmail:
      html =
          "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head><body><div "
          "dir=\"ltr\">";
      for (const auto& p : ownParagraphs(i)) html += "<div>" + htmlEscaped(p) + "</div><div><br></div>";
      html +=
          "</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Mon, 11 May 2026 at "
          "09:" +
          std::to_string(10 + i % 50) + ", " + before +
          " wrote:<br></div><blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;border-left:1px "
          "solid rgb(204,204,204);padding-left:1ex\">" +
          quoted + "</blockquote></div></body></html>";
      break;
    case Person::Client::outlook:
      html =
          "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><meta http-equiv=\"Content-Type\" "
          "content=\"text/html; charset=utf-8\"><style>@font-face{font-family:\"Cambria Math\";}@font-face{"
          "font-family:Calibri;}p.MsoNormal,li.MsoNormal,div.MsoNormal{margin:0cm;font-size:11.0pt;font-family:"
          "\"Calibri\",sans-serif;}a:link,span.MsoHyperlink{color:#0563C1;text-decoration:underline;}"
          ".MsoChpDefault{font-size:10.0pt;}@page WordSection1{size:612.0pt 792.0pt;margin:72.0pt 72.0pt 72.0pt "
          "72.0pt;}div.WordSection1{page:WordSection1;}</style></head><body lang=\"EN-GB\" link=\"#0563C1\" "
          "vlink=\"#954F72\" style=\"word-wrap:break-word\"><div class=\"WordSection1\">";
      for (const auto& p : ownParagraphs(i))
        html += "<p class=\"MsoNormal\"><span style=\"font-size:11.0pt\">" + htmlEscaped(p) +
                "<o:p></o:p></span></p><p class=\"MsoNormal\"><o:p>&nbsp;</o:p></p>";
      html +=
          "<div style=\"border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0cm 0cm 0cm\"><p "
          "class=\"MsoNormal\"><b>From:</b> " +
          before + "<br><b>Sent:</b> Monday, 11 May 2026 09:" + std::to_string(10 + i % 50) +
          "<br><b>Subject:</b> RE: The launch plan</p></div><p "
          "class=\"MsoNormal\"><o:p>&nbsp;</o:p></p>" +
          quoted + "</div></body></html>";
      break;
    default:
      html =
          "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head><body "
          "dir=\"auto\">";
      for (const auto& p : ownParagraphs(i)) html += "<div>" + htmlEscaped(p) + "</div><div><br></div>";
      html += "<div dir=\"ltr\"><br><blockquote type=\"cite\">On 11 May 2026, at 09:" + std::to_string(10 + i % 50) +
              ", " + before + " wrote:<br><br></blockquote></div><blockquote type=\"cite\"><div dir=\"ltr\">" + quoted +
              "</div></blockquote></body></html>";
      break;
  }
  return html;
}

// The inner part of an HTML message (what a reply quotes).
std::string bodyInside(const std::string& html) {
  const auto open = html.find("<body");
  const auto start = open == std::string::npos ? 0 : html.find('>', open) + 1;
  const auto end = html.rfind("</body>");
  return html.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A plain-text reply: its own text, then the one before quoted line by line under "On ... wrote:".
std::string plainReply(int i, const std::string& quotedText) {
  std::string text;
  for (const auto& p : ownParagraphs(i)) text += p + "\n\n";
  text += "On Mon, 11 May 2026 at 09:" + std::to_string(10 + i % 50) + ", " + people[(i + 4) % 5].name + " wrote:\n";
  std::istringstream lines(quotedText);
  for (std::string line; std::getline(lines, line);)
    text += (line.empty() || line[0] == '>' ? ">" : "> ") + line + "\n";
  return text;
}

// What a message was, for the next one's quote: its HTML inside and its text.
struct Written {
  quenvale::Message message;
  std::vector<quenvale::Attachment> files;
};

// A conversation of `count` replies among five people, each quoting the whole of the one before
// (as mail programs do), so the later ones carry long quoted histories: Gmail, Outlook and Apple
// Mail HTML and plain text with ">" quotes; a file or two on every fifth message, an image with
// a remote address on one, two of the user's own in Sent and a draft at the end.
std::vector<Written> realisticConversation(int count) {
  std::vector<Written> out;
  std::string lastHtml, lastText;
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 5);
  for (int i = 0; i < count; ++i) {
    const Person& who = people[i % 5];
    Written w;
    auto& m = w.message;
    m.id = 5000 + i;
    m.subject = i == 0 ? "The launch plan" : "Re: The launch plan";
    m.fromName = who.name;
    m.fromAddress = who.address;
    for (int k = 0; k < 5; ++k)
      if (k != i % 5) m.toAddresses.emplace_back(std::string(people[k].name), std::string(people[k].address));
    if (i % 3 == 0) m.ccAddresses.emplace_back(std::string("Launch team"), std::string("launch@example.test"));
    m.date = start + std::chrono::minutes(97 * i);
    m.isBodyLoaded = true;
    std::string text;
    if (who.client == Person::Client::plain) {
      text = plainReply(i, lastText);
      m.bodyText = text;
      lastHtml = "<div>" + htmlEscaped(text) + "</div>";
    } else {
      std::string html = htmlReply(i, lastHtml);
      if (i == 7)  // a signature image from the sender's server: remote content
        html.insert(html.find("</body>"), "<img src=\"https://cdn.example.test/sig/okafor.png\" width=120 height=40>");
      text = quenvale::HTMLReader::readableText(html);
      m.bodyHTML = html;
      m.bodyText = text;
      lastHtml = bodyInside(html);
    }
    lastText = text;
    if (i % 5 == 4) {
      const char* names[] = {"launch-plan-v", "figures-Q2-", "press-kit-"};
      const char* types[] = {"application/pdf", "application/vnd.ms-excel", "application/zip"};
      for (int f = 0; f < 1 + i % 2; ++f) {
        quenvale::Attachment a;
        a.id = 90000 + i * 10 + f;
        a.messageId = *m.id;
        a.filename = std::string(names[(i + f) % 3]) + std::to_string(i) + (f ? ".xlsx" : ".pdf");
        a.mimeType = types[(i + f) % 3];
        a.size = 48000 + 91000 * f + 1300 * i;
        a.encoding = "base64";
        w.files.push_back(a);
      }
      m.hasAttachments = true;
    }
    out.push_back(std::move(w));
  }
  return out;
}

// MARK: Memory of the program and its engine's processes

struct Memory {
  long rssKb = 0;
  long pssKb = 0;
  int processes = 0;
  /// Each process: its name, resident and proportional kB.
  std::string each;
};

long field(const std::string& path, const char* name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
  return 0;
}

Memory memoryOfTree() {
  // Parents of every process, to find this one's descendants (the engine's processes, and their
  // sandbox's).
  std::vector<std::pair<int, int>> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      parents.emplace_back(pid, ppid);
    }
    closedir(proc);
  }
  std::set<int> tree{getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parents)
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
  }
  Memory memory;
  for (int pid : tree) {
    const std::string base = "/proc/" + std::to_string(pid);
    const long rss = field(base + "/status", "VmRSS:");
    const long pss = field(base + "/smaps_rollup", "Pss:");
    memory.rssKb += rss;
    memory.pssKb += pss;
    ++memory.processes;
    std::ifstream name(base + "/comm");
    std::string comm;
    std::getline(name, comm);
    if (rss > 0)
      memory.each += "  " + comm + " " + std::to_string(rss / 1024) + "/" + std::to_string(pss / 1024) + " MB;";
  }
  return memory;
}

/// Scrolls a page down from its top, 40 px an animation frame (400 frames at most), timing the
/// page's frames; then jumps half way back up and waits for the cards in view there to fill.
/// Answers "frames p50 p99 max height filled-ms".
const char* const scrollScript =
    "document.dispatchEvent(new WheelEvent('wheel'));"
    "window.scrollTo(0, 0);"
    "await new Promise(r => requestAnimationFrame(r));"
    "const times = []; let last = performance.now();"
    "const end = document.documentElement.scrollHeight - window.innerHeight;"
    "while (window.scrollY < end && times.length < 400) {"
    "  window.scrollBy(0, 40);"
    "  await new Promise(r => requestAnimationFrame(r));"
    "  const now = performance.now(); times.push(now - last); last = now; }"
    "times.sort((a, b) => a - b);"
    "const at = p => times[Math.min(times.length - 1, Math.round(p * (times.length - 1)))];"
    // Then a jump half way back up (the scrollbar dragged there), and the cards in the view
    // there filled: no placeholder left in it, and every frame in it loaded (3 s at most).
    "window.scrollTo(0, Math.round(end / 2));"
    "const stopped = performance.now();"
    "const seen = (e) => { const b = e.getBoundingClientRect(); return b.bottom > 0 && b.top < innerHeight; };"
    "const filled = () => !Array.from(document.querySelectorAll('.frame[data-src]')).some(seen) &&"
    "  Array.from(document.querySelectorAll('iframe.frame')).filter(seen).every("
    "    (f) => f.contentDocument && f.contentDocument.readyState === 'complete');"
    "while (!filled() && performance.now() - stopped < 3000) await new Promise(r => requestAnimationFrame(r));"
    "return [times.length, at(0.5).toFixed(1), at(0.99).toFixed(1), at(1).toFixed(1), end,"
    "  (performance.now() - stopped).toFixed(0)].join(' ');";

// MARK: The bench

class Bench {
 public:
  Bench() : loop_(g_main_context_default()) {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 900, 800);
    stack_ = GTK_STACK(gtk_stack_new());
    page_.emplace(nullptr);
    page_->page().loaded = [this] { ++loads_; };
    gtk_stack_add_named(stack_, GTK_WIDGET(page_->widget().gobj()), "web");
    scroll_ = GTK_SCROLLED_WINDOW(gtk_scrolled_window_new());
    gtk_scrolled_window_set_policy(scroll_, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(scroll_, GTK_WIDGET(text_.gobj()));
    gtk_stack_add_named(stack_, GTK_WIDGET(scroll_), "text");
    gtk_window_set_child(window_, GTK_WIDGET(stack_));
    gtk_window_present(window_);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
    runUntil([&] { return (clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_))) != nullptr; }, 10000);
    g_signal_connect(clock, "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer self) { ++static_cast<Bench*>(self)->paints_; }), this);
    watchFrames(clock);
    runUntil([&] { return paints_ > 0; }, 10000);
  }

  void runUntil(const std::function<bool()>& done, double limitMs) {
    loop_.runUntil(done, std::chrono::milliseconds(static_cast<long>(limitMs)));
  }
  void idle(double forMs) {
    const auto end = Steady::now() + std::chrono::milliseconds(static_cast<long>(forMs));
    runUntil([&] { return Steady::now() >= end; }, forMs + 100);
  }
  /// The window's next frame painted.
  void nextPaint() {
    const int before = paints_;
    gtk_widget_queue_draw(GTK_WIDGET(window_));
    runUntil([&] { return paints_ > before; }, 10000);
  }
  /// Runs a script in our world and waits for its answer (as text).
  std::string call(const std::string& body) {
    std::optional<std::string> answer;
    page_->page().call(body, nullptr, [&](JSCValue* value) {
      gchar* text = value ? jsc_value_to_string(value) : nullptr;
      answer = text ? text : "(failed)";
      g_free(text);
    });
    runUntil([&] { return answer.has_value(); }, 60000);
    return answer.value_or("");
  }
  /// The page's first frame composited, then the window's frame that shows it.
  void pageDrawn() {
    call("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
    nextPaint();
  }

  /// The page's times from its navigation's start: received, parsed, our scripts done, loaded, now.
  std::string pagePhases() {
    return call(
        "const t = performance.timing, at = (v) => (v ? v - t.navigationStart : -1);"
        "return [at(t.responseEnd), at(t.domInteractive), at(t.domContentLoadedEventEnd), at(t.loadEventEnd),"
        " Date.now() - t.navigationStart].join(' ');");
  }

  /// The selected card's frame's times from the page's navigation start: its navigation started,
  /// its document received, parsed, loaded.
  std::string framePhases() {
    return call(
        "const frame = document.querySelector('article.card.selected iframe');"
        "if (!frame || !frame.contentWindow) return 'none';"
        "const t = frame.contentWindow.performance.timing, start = performance.timing.navigationStart;"
        "const at = (v) => (v ? v - start : -1);"
        "return [at(t.navigationStart), at(t.responseEnd), at(t.domInteractive), at(t.loadEventEnd)].join(' ');");
  }

  /// The conversation's way to its first card drawn, in ms from the call that showed it (`call`,
  /// on the wall clock, which the page's times are on): the page's navigation started, its
  /// document parsed, its first paint, the selected card's frame's navigation started, its
  /// document parsed, its first paint. The engine gives a paint time only where it has one.
  std::string conversationSteps(double callMs) {
    char at[32];
    std::snprintf(at, sizeof at, "%.1f", callMs);
    return call(std::string("const call = ") + at +
                ", ms = (v) => (v ? Math.round(v - call) : -1);"
                "const paint = (w) => { const e = w.performance.getEntriesByType('paint')[0];"
                "  return e ? Math.round(w.performance.timeOrigin + e.startTime - call) : -1; };"
                "const t = performance.timing, steps = [ms(t.navigationStart), ms(t.domInteractive), paint(window)];"
                "const frame = document.querySelector('article.card.selected iframe');"
                "const inner = frame && frame.contentWindow;"
                "if (inner) { const f = inner.performance.timing;"
                "  steps.push(ms(f.navigationStart), ms(f.domInteractive), paint(inner)); }"
                "return steps.join(' ');");
  }

  double showHtml(const quenvale::Message& message) {
    gtk_stack_set_visible_child_name(stack_, "web");
    const int before = loads_;
    const auto start = Steady::now();
    page_->showMessage(message, false, reader::ReadingAppearance());
    runUntil([&] { return loads_ > before; }, 60000);
    pageDrawn();
    return ms(Steady::now() - start);
  }
  double showText(const std::string& text, double zoom, double* whole = nullptr) {
    const auto start = Steady::now();
    text_.show(text, reader::ReadingAppearance(), zoom);
    gtk_stack_set_visible_child_name(stack_, "text");
    nextPaint();
    const double drawn = ms(Steady::now() - start);
    // A long text goes in by pieces after its first screen is drawn: until all of it is in.
    runUntil([&] { return !text_.filling(); }, 60000);
    if (whole) *whole = ms(Steady::now() - start);
    return drawn;
  }

  struct Figures {
    std::vector<double> times;
    double longestDispatch = 0;
    double longestDispatchCpu = 0;
    /// The page's own times of each round, from its navigation's start.
    std::vector<std::string> phases;
  };
  /// The window's frames: when each began (before-paint) and when its steps ended: the frame
  /// clock's update (tick callbacks), the layout, the paint, and the frame itself (after-paint).
  /// GTK's own handlers of those steps were connected when the window was realized, before these,
  /// so each of these runs at the end of its step.
  struct Frame {
    Steady::time_point begin, updated, laidOut, painted, end;
  };
  std::vector<Frame> frames_;
  void watchFrames(GdkFrameClock* clock) {
    auto at = [](const char* signal, Steady::time_point Frame::*field) { return std::make_pair(signal, field); };
    static const std::pair<const char*, Steady::time_point Frame::*> steps[] = {
        at("before-paint", &Frame::begin), at("update", &Frame::updated), at("layout", &Frame::laidOut),
        at("paint", &Frame::painted), at("after-paint", &Frame::end)};
    for (const auto& step : steps) {
      struct Step {
        Bench* bench;
        Steady::time_point Frame::*field;
      };
      g_signal_connect_data(
          clock, step.first, G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            auto* s = static_cast<Step*>(data);
            auto& frames = s->bench->frames_;
            if (s->field == &Frame::begin) {
              if (frames.size() > 4000) frames.erase(frames.begin(), frames.begin() + 2000);
              frames.push_back({});
            }
            if (!frames.empty()) frames.back().*(s->field) = Steady::now();
          }),
          new Step{this, step.second}, +[](gpointer data, GClosure*) { delete static_cast<Step*>(data); },
          GConnectFlags(0));
    }
  }

  /// The dispatches over the loop's limit since its last reset (with --over): when each began,
  /// its wall and processor time, how often its thread waited and was taken off the processor,
  /// and the window's frame in it (its update, layout and paint).
  void listOver(const char* what) {
    if (!listOver_) return;
    for (const auto& d : loop_.over()) {
      std::printf("  over: %s at %.6f s: %.1f ms (cpu %.1f ms; waited %ld, preempted %ld)", what,
                  std::chrono::duration<double>(d.start.time_since_epoch()).count(), ms(d.took), ms(d.cpu), d.waits,
                  d.preempted);
      for (const Frame& f : frames_) {
        if (f.begin < d.start || f.end > d.start + d.took || f.end < f.begin) continue;
        // A step the clock had no request for is not emitted: it took nothing.
        const auto updated = std::max(f.updated, f.begin), laidOut = std::max(f.laidOut, updated),
                   painted = std::max(f.painted, laidOut);
        std::printf("; frame %.1f ms (update %.1f, layout %.1f, paint %.1f)", ms(f.end - f.begin),
                    ms(updated - f.begin), ms(laidOut - updated), ms(painted - laidOut));
      }
      std::printf("\n");
    }
  }
  bool listOver_ = false;

  void print(const char* what, const Figures& f) {
    std::printf("%-32s median %7.1f ms  slowest %7.1f ms  (%zu rounds); longest dispatch %6.1f ms (cpu %5.1f ms)\n",
                what, percentile(f.times, 0.5), percentile(f.times, 1.0), f.times.size(), f.longestDispatch,
                f.longestDispatchCpu);
    // The middle round's page times: received, parsed, its scripts run, loaded, drawn.
    if (!f.phases.empty() && !f.phases[f.phases.size() / 2].empty())
      std::printf("  in the page (ms from its start): received, parsed, script done, loaded, drawn: %s\n",
                  f.phases[f.phases.size() / 2].c_str());
  }

  void run(int rounds, bool conversationOnly) {
    if (conversationOnly) {
      hundredCards();
      realistic(40);
      return;
    }
    // The first message: the web process starts on the way.
    {
      loop_.reset();
      const double first = showHtml(htmlMessage(1, newsletter(0)));
      std::printf(
          "first message after the start (web process starting): %.1f ms; longest dispatch %.1f ms; "
          "%.1f ms after the process started\n",
          first, ms(loop_.longest()), ms(Steady::now() - processStart));
    }
    std::int64_t id = 10;
    auto htmlRounds = [&](const char* what, const std::string& html) {
      Figures f;
      for (int i = 0; i < rounds; ++i) {
        showText("another message\n", 1.0);  // the page shows the next one anew
        idle(100);
        loop_.reset();
        f.times.push_back(showHtml(htmlMessage(++id, html)));
        f.phases.push_back(pagePhases());
        f.longestDispatch = std::max(f.longestDispatch, ms(loop_.longest()));
        f.longestDispatchCpu = std::max(f.longestDispatchCpu, ms(loop_.longestCpu()));
        listOver(what);
        idle(100);
      }
      print(what, f);
    };
    htmlRounds("50 KB HTML newsletter", newsletter(1));
    htmlRounds("2 MB HTML message", largeHtml());
    {
      const std::string text = largeText();
      Figures f;
      std::vector<double> wholes;
      for (int i = 0; i < rounds; ++i) {
        showText("another message\n", 1.0);
        idle(100);
        loop_.reset();
        // A zoom of its own each round, so the view takes the text anew.
        double whole = 0;
        f.times.push_back(showText(text, 1.0 + 0.01 * (i + 1), &whole));
        wholes.push_back(whole);
        f.longestDispatch = std::max(f.longestDispatch, ms(loop_.longest()));
        f.longestDispatchCpu = std::max(f.longestDispatchCpu, ms(loop_.longestCpu()));
        listOver("plain text");
        idle(100);
      }
      print("1 MB plain text", f);
      std::printf("%-32s median %7.1f ms  slowest %7.1f ms\n", "  all of it in the view", percentile(wholes, 0.5),
                  percentile(wholes, 1.0));
    }
    hundredCards();
    realistic(40);
  }

  /// A conversation of 100 short HTML messages, each body's document made beforehand.
  void hundredCards() {
    reader::ReaderPage::Conversation c;
    c.page.countText = "100 Messages";
    for (std::int64_t i = 1; i <= 100; ++i) {
      reader::Card card;
      card.messageId = 1000 + i;
      card.body = reader::Card::Body::html;
      card.sender = {{"Sender " + std::to_string(i), reader::TextPiece::Style::bold}};
      card.subject = "Re: the launch plan";
      card.initials = "S" + std::to_string(i % 10);
      card.date = "12 May 2026 at 10:" + std::to_string(10 + i % 50);
      card.selected = i == 100;
      c.page.cards.push_back(card);
      std::string body = "<p>Message " + std::to_string(i) + ".</p>";
      for (int p = 0; p < 6; ++p)
        body +=
            "<p>We should settle the launch plan this week: the figures are in, the team is ready, and the "
            "press notes are drafted. Let me know what you think.</p>";
      body += "<div>On Monday, someone wrote:</div><blockquote type=cite><p>Shall we?</p></blockquote>";
      c.bodies[card.messageId] = reader::messageDocument(body, "", reader::ReadingAppearance());
    }
    conversation("conversation of 100", [&] { return std::move(c); });
  }

  /// A conversation of `count` messages as mail has them, its cards and documents made in the
  /// timed part the way the reading pane makes them when it draws the conversation.
  void realistic(int count) {
    const auto mail = realisticConversation(count);
    std::int64_t bytes = 0;
    for (const auto& w : mail)
      bytes += static_cast<std::int64_t>(w.message.bodyHTML.value_or(w.message.bodyText.value_or("")).size());
    std::printf("a conversation of %d as mail has it: %lld KB of bodies, the last %zu KB\n", count,
                static_cast<long long>(bytes / 1024),
                mail.back().message.bodyHTML.value_or(mail.back().message.bodyText.value_or("")).size() / 1024);
    const std::string name = "realistic conversation of " + std::to_string(count);
    conversation(name.c_str(), [&] { return realisticPage(mail, false); });
    bareControl(realisticPage(mail, true).page);
  }

  /// The conversation's page as the reading pane makes it. For the control (`bare`), every body is
  /// the message's own text inline (what its card shows with the quote folded), no frame.
  static reader::ReaderPage::Conversation realisticPage(const std::vector<Written>& mail, bool bare) {
    reader::ReaderPage::Conversation c;
    c.page.countText = std::to_string(mail.size()) + " Messages";
    const reader::HeaderSettings headers;
    const reader::ReadingAppearance appearance;
    const auto now = std::chrono::system_clock::now();
    for (const auto& w : mail) {
      const auto& m = w.message;
      reader::Card card;
      card.messageId = *m.id;
      card.selected = &w == &mail.back();
      if (m.fromAddress == people[2].address)  // the user's own: in Sent
        card.foundIn = reader::FoundIn{"Found in Sent – priya@example.test", "paperplane", false};
      card.sender = reader::senderLine(m.fromName, m.fromAddress);
      card.subject = m.subject;
      card.to = reader::addressLine("To", m.toAddresses, headers);
      if (!m.ccAddresses.empty()) card.cc = reader::addressLine("Cc", m.ccAddresses, headers);
      card.initials = reader::initials(m.fromName, m.fromAddress);
      card.date = reader::relativeDateText(m.date, now);
      card.hasAttachments = m.hasAttachments;
      card.translatable = true;
      for (const auto& file : w.files)
        card.attachments.push_back(
            {*file.id, file.filename, kestovar::shelf::sizeText(kestovar::shelf::decodedSize(file))});
      if (!w.files.empty()) card.filesHeader = kestovar::shelf::header(w.files);
      if (bare) {
        std::string own;
        for (const auto& p : ownParagraphs(static_cast<int>(*m.id - 5000))) own += p + "\n\n";
        card.body = reader::Card::Body::plain;
        card.plainHTML = reader::plainTextHTML(own, appearance);
      } else if (m.bodyHTML) {
        card.body = reader::Card::Body::html;
        c.bodies[card.messageId] = reader::messageDocument(*m.bodyHTML, "", appearance);
        card.offersRemoteContent = reader::hasRemoteContent(*m.bodyHTML);
      } else {
        card.body = reader::Card::Body::plain;
        card.plainHTML = reader::plainTextHTML(*m.bodyText, appearance);
      }
      c.page.cards.push_back(std::move(card));
    }
    return c;
  }

  /// The control: the same cards in a bare web view of its own (no scripts of ours, no frames, no
  /// content rules), every card in the page from the start, scrolled the same way.
  void bareControl(const reader::ConversationPage& page) {
    // Every card in the first frame: nothing lets the later ones in without our script.
    const std::string html =
        std::regex_replace(reader::conversationPageHTML(page), std::regex("(class=\"card[^\"]*?) later"), "$1");
    WebKitWebView* bare = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_stack_add_named(stack_, GTK_WIDGET(bare), "bare");
    gtk_stack_set_visible_child_name(stack_, "bare");
    bool loaded = false;
    const gulong watch =
        g_signal_connect(bare, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded);
    webkit_web_view_load_html(bare, html.c_str(), "about:blank");
    runUntil([&] { return loaded; }, 60000);
    g_signal_handler_disconnect(bare, watch);
    idle(2000);
    loop_.reset();
    std::optional<std::string> answer;
    webkit_web_view_call_async_javascript_function(
        bare, scrollScript, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          gchar* text = value ? jsc_value_to_string(value) : nullptr;
          *static_cast<std::optional<std::string>*>(data) = text ? text : "(failed)";
          g_free(text);
          if (value) g_object_unref(value);
        },
        &answer);
    runUntil([&] { return answer.has_value(); }, 60000);
    int frames = 0, height = 0;
    double p50 = 0, p99 = 0, max = 0;
    std::istringstream(answer.value_or("")) >> frames >> p50 >> p99 >> max >> height;
    std::printf(
        "control, the same cards in a bare web view (bodies inline, none of our scripts): %d frames over %d px: "
        "p50 %.1f ms  p99 %.1f ms  max %.1f ms; longest dispatch %.1f ms\n",
        frames, height, p50, p99, max, ms(loop_.longest()));
    gtk_stack_set_visible_child_name(stack_, "web");
    gtk_stack_remove(stack_, GTK_WIDGET(bare));
    idle(200);
  }

  /// Shows a conversation (made by `make`, in the timed part) and times it to its first card
  /// drawn, then scrolls it.
  void conversation(const char* what, const std::function<reader::ReaderPage::Conversation()>& make) {
    idle(200);
    loop_.reset();
    const int before = loads_;
    // The program's side of the load: started, committed, finished.
    struct Events {
      Steady::time_point start;
      double at[3] = {-1, -1, -1};
    } events;
    const gulong watch = g_signal_connect(page_->page().view(), "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                            auto* e = static_cast<Events*>(data);
                                            const int i = event == WEBKIT_LOAD_STARTED     ? 0
                                                          : event == WEBKIT_LOAD_COMMITTED ? 1
                                                          : event == WEBKIT_LOAD_FINISHED  ? 2
                                                                                           : -1;
                                            if (i >= 0 && e->at[i] < 0) e->at[i] = ms(Steady::now() - e->start);
                                          }),
                                          &events);
    const double callMs = static_cast<double>(g_get_real_time()) / 1000.0;
    const auto start = Steady::now();
    events.start = start;
    // Asked for, then shown, as the reading pane does (the page shown before would be the last
    // message's, out of sight since the text was shown).
    // In a dispatch of the main loop of its own, as the reading pane draws a conversation.
    double called = -1;
    auto show = [&] {
      const auto shown = page_->showConversation(make());
      gtk_stack_set_visible_child_name(stack_, "web");
      // As the reading pane does once it has shown the page: the selection told to it.
      for (const auto& card : shown)
        if (card.selected)
          page_->run("window.pelwynConversation && pelwynConversation.select(" + std::to_string(card.messageId) + ")");
      called = ms(Steady::now() - start);
    };
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer data) {
          (*static_cast<decltype(show)*>(data))();
          return G_SOURCE_REMOVE;
        },
        &show, nullptr);
    runUntil([&] { return called >= 0; }, 60000);
    runUntil([&] { return loads_ > before; }, 60000);
    pageDrawn();
    const double first = ms(Steady::now() - start);
    g_signal_handler_disconnect(page_->page().view(), watch);
    std::printf("%s: first card drawn %.1f ms (goal <= 150 ms); longest dispatch %.1f ms (cpu %.1f ms)\n", what, first,
                ms(loop_.longest()), ms(loop_.longestCpu()));
    std::printf(
        "  from the call (ms): returned %.0f, load started %.0f, committed %.0f, finished %.0f; in the page: "
        "navigation, parsed, first paint; selected frame: navigation, parsed, first paint: %s\n",
        called, events.at[0], events.at[1], events.at[2], conversationSteps(callMs).c_str());
    std::printf("  in the page (ms from its start): received, parsed, script done, loaded, drawn: %s\n",
                pagePhases().c_str());
    std::printf("  the selected card's frame (ms from the page's start): started, received, parsed, loaded: %s\n",
                framePhases().c_str());
    listOver(what);
    idle(2000);  // the frames settle to their heights
    // Scrolls the page down from its top, 40 px an animation frame (400 frames at most), timing the
    // page's frames. A wheel event first, as the user's scrolling gives: the page stops holding
    // the selected card in place.
    const auto scrollStart = Steady::now();
    loop_.reset();
    const std::string figures = call(scrollScript);
    int frames = 0, height = 0;
    double p50 = 0, p99 = 0, max = 0, filled = 0;
    std::istringstream(figures) >> frames >> p50 >> p99 >> max >> height >> filled;
    if (frames == 0) std::printf("%s scrolling: no figures (%s)\n", what, figures.c_str());
    std::printf("%s scrolling: %d frames over %d px: p50 %.1f ms  p99 %.1f ms (goal <= 16.7 ms)  max %.1f ms\n", what,
                frames, height, p50, p99, max);
    // The window's own frames meanwhile (the scroll and the jump's wait): how far apart they
    // began, and their paint (the web view's drawing in this process).
    std::vector<double> apart, paint;
    const Frame* last = nullptr;
    for (const Frame& f : frames_) {
      if (f.begin < scrollStart || f.end < f.begin) continue;
      if (last) apart.push_back(ms(f.begin - last->begin));
      paint.push_back(ms(std::max(f.painted, f.begin) - std::max({f.laidOut, f.updated, f.begin})));
      last = &f;
    }
    std::printf("  the longest dispatch of the program meanwhile: %.1f ms (cpu %.1f ms)\n", ms(loop_.longest()),
                ms(loop_.longestCpu()));
    std::printf(
        "  the window's frames meanwhile: %zu, apart p50 %.1f ms  p99 %.1f ms; paint p50 %.1f ms  p99 %.1f ms\n",
        paint.size(), percentile(apart, 0.5), percentile(apart, 0.99), percentile(paint, 0.5), percentile(paint, 0.99));
    std::printf("  then a jump half way up: the cards in view there filled %.0f ms after it\n", filled);
    const Memory memory = memoryOfTree();
    std::printf("memory with the conversation shown: %d processes, resident %.0f MB, proportional %.0f MB\n%s\n",
                memory.processes, memory.rssKb / 1024.0, memory.pssKb / 1024.0, memory.each.c_str());
  }

 private:
  TimedLoop loop_;
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  GtkScrolledWindow* scroll_ = nullptr;
  std::optional<reader::ReaderPage> page_;
  reader::PlainTextView text_;
  int loads_ = 0;
  int paints_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The allocator set up as the application sets it.
  kestovar::keepFreesOffMainThread();
  kestovar::keepFrameBuffersInHeap();
  int rounds = 10;
  bool conversationOnly = false;
  bool listOver = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strcmp(argv[i], "--conversation") == 0) conversationOnly = true;
    if (std::strcmp(argv[i], "--over") == 0) listOver = true;
  }
  gtk_init();
  Gtk::init_gtkmm_internals();
  adw_init();
  Bench bench;
  bench.listOver_ = listOver;
  bench.run(rounds, conversationOnly);
  return 0;
}
