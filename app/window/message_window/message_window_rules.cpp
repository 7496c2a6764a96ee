/*
 * Turns plain values into the message window's decisions, with no widget touched, so the results
 * depend on the arguments and on the current language. Sizes pass through a stored text form: one
 * function writes it, another reads it back, and the opening size takes the result only if it is
 * large enough. The functions that follow the mail choose which message is current, which to show
 * next and what to draw. Printing first chooses a path; the page's header block and the plain-text
 * document then share one list of header rows, each escaping it for its own output.
 */
#include "app/window/message_window/message_window_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/model/app_model.hpp"
#include "app/window/reader/header_text.hpp"
#include "app/window/reader/message_document.hpp"
#include "app/window/widgets/menu_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar::message_window {

using quenvale::localized;

namespace {

// Half away from zero, as std::round does.
double nearest(double value) { return std::round(value); }

// Keeps at most six significant digits and drops trailing zeros: 820 gives "820", 820.5 gives
// "820.5".
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// One pass over the input, so the ampersand of an inserted entity is not escaped again. Quotes
// pass through unchanged: the result fits between tags, not inside an attribute value.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string addressList(const std::vector<quenvale::EmailAddress>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    if (!out.empty()) out += ", ";
    out += address.displayName();
  }
  return out;
}

}  // namespace

// MARK: Size

Size defaultSize(Size visible) {
  // The order of the limits matters: the visible area is applied last and wins over the minimum.
  // 1920 × 1080 gives 1152 cut to 1100, by 918; 700 × 480 gives 420 × 408, raised to 800 × 500,
  // then cut to 700 × 480.
  double width = std::min(nearest(0.6 * visible.width), 1100.0);
  double height = nearest(0.85 * visible.height);
  width = std::max(width, 800.0);
  height = std::max(height, 500.0);
  return {std::min(width, visible.width), std::min(height, visible.height)};
}

std::string sizeText(Size size) { return "{" + number(size.width) + ", " + number(size.height) + "}"; }

Size parseSize(std::string_view text) {
  std::string held(text);
  double width = 0, height = 0;
  char close = 0;
  // The third conversion takes the closing brace, so a text cut off before it fails the count. The
  // finite checks are needed because %lf also accepts "inf" and "nan".
  if (std::sscanf(held.c_str(), " {%lf ,%lf %c", &width, &height, &close) != 3 || close != '}' ||
      !std::isfinite(width) || !std::isfinite(height))
    return {};
  return {width, height};
}

Size openingSize(Size visible, const std::optional<std::string>& stored) {
  Size size = defaultSize(visible);
  if (stored) {
    const Size read = parseSize(*stored);
    // Unreadable text arrives here as 0 × 0 and fails this test, leaving the default. Both sides
    // must pass: 900 × 250 is ignored as a whole.
    if (read.width >= smallestStored.width && read.height >= smallestStored.height) size = read;
  }
  return {std::min(size.width, visible.width), std::min(size.height, visible.height)};
}

// With y growing upwards the top edge is the fixed one. In a visible frame of 1000 × 800 at the
// origin, a window at (600, 500) of 300 × 200 has its top at 700; resized to 500 × 400 it lands at
// (500, 300).
Frame placedFrame(const Frame& visible, const Frame& current, Size size) {
  const double top = std::min(visible.maxY(), current.maxY());
  double x = std::min(visible.maxX() - size.width, current.x);
  double y = top - size.height;
  // These come after the right and top limits, so a size larger than the visible frame sticks out
  // at the right or top.
  x = std::max(x, visible.x);
  y = std::max(y, visible.y);
  return {x, y, size.width, size.height};
}

bool storesSize(bool maximized, bool fullscreen) { return !maximized && !fullscreen; }

// MARK: Toolbar

Control junkControl(bool inJunk) {
  if (inJunk) return {localized("Not Junk"), "tray.and.arrow.down", localized("Move to Inbox")};
  return {localized("Junk"), "xmark.bin", localized("Move to Junk")};
}

// The values are positional and must keep the field order of ToolbarState. The comparisons are
// strict, so a zoom at a limit turns off the button that would pass it.
ToolbarState toolbarState(double zoom, bool hasCurrentMessage) {
  return {zoom > smallestZoom, zoom < largestZoom, hasCurrentMessage, hasCurrentMessage, hasCurrentMessage};
}

double smallerZoom(double zoom) { return zoomedOut(zoom); }
double biggerZoom(double zoom) { return zoomedIn(zoom); }

quenvale::FlagColor lastFlagColor(std::optional<std::int64_t> stored) {
  if (stored)
    if (auto color = quenvale::flagColorFromRawValue(*stored)) return *color;
  return quenvale::FlagColor::red;
}

quenvale::FlagColor flagTint(std::optional<quenvale::FlagColor> flag, std::optional<std::int64_t> stored) {
  return flag ? *flag : lastFlagColor(stored);
}

std::vector<MoveTarget> moveTargets(const std::vector<quenvale::Mailbox>& ordered) {
  std::vector<MoveTarget> out;
  for (const auto& mailbox : ordered) {
    // Without an id there is nothing a move could name as its target.
    if (!mailbox.id || mailbox.role == quenvale::MailboxRole::drafts) continue;
    // The clamp keeps a negative depth from turning into a huge unsigned length. Depth 2 gives
    // eight spaces.
    std::string title(static_cast<std::size_t>(std::max(0, mailbox.depth())) * 4, ' ');
    title += mailbox.role ? AppModel::roleName(*mailbox.role) : mailbox.name;
    out.push_back({*mailbox.id, std::move(title)});
  }
  return out;
}

// MARK: Following the mail

const quenvale::Message* currentMessage(const std::optional<quenvale::Message>& loaded,
                                        std::optional<std::int64_t> shownId) {
  // While another message is still loading, the old one no longer matches and gives null, so
  // commands cannot act on it. The pointer returned points into `loaded` and lasts only until that
  // is reassigned.
  if (!loaded || loaded->id != shownId) return nullptr;
  return &*loaded;
}

std::optional<std::int64_t> fallbackId(std::optional<std::int64_t> previous, const std::vector<std::int64_t>& remaining,
                                       const std::function<bool(std::int64_t)>& exists) {
  if (previous && exists(*previous)) return previous;
  for (auto id : remaining)
    if (exists(id)) return id;
  return std::nullopt;
}

std::optional<std::int64_t> newestId(const std::vector<quenvale::Message>& thread) {
  const quenvale::Message* newest = nullptr;
  for (const auto& message : thread)
    if (!newest || message.date > newest->date) newest = &message;
  return newest ? newest->id : std::nullopt;
}

// The order decides: once gone, even a conversation of three falls through to the loaded message
// if there is one.
Content contentFor(std::size_t threadSize, bool gone, bool hasMessage) {
  if (threadSize >= 2 && !gone) return Content::conversation;
  if (hasMessage) return Content::single;
  return gone ? Content::goneBeforeShowing : Content::opening;
}

// MARK: Printing

std::vector<HeaderRow> printHeaderRows(const quenvale::Message& message, const std::string& zone) {
  std::vector<HeaderRow> rows;
  const bool named = message.fromName && !message.fromName->empty();
  rows.push_back(
      {localized("From:"), named ? *message.fromName + " <" + message.fromAddress + ">" : message.fromAddress});
  rows.push_back({localized("Subject:"), message.subject});
  rows.push_back({localized("Date:"), reader::longDateText(message.date, zone)});
  rows.push_back({localized("To:"), addressList(message.toAddresses)});
  if (!message.ccAddresses.empty()) rows.push_back({localized("Cc:"), addressList(message.ccAddresses)});
  return rows;
}

std::string printHeaderHTML(const quenvale::Message& message, const std::string& zone) {
  std::string out = "<div id=\"pelwyn-print-header\">";
  for (const auto& row : printHeaderRows(message, zone))
    out += "<div><b>" + escaped(row.label) + "</b> " + escaped(row.value) + "</div>";
  out += "<hr></div>";
  return out;
}

PrintPath printPath(const quenvale::Message& message, bool pageReady) {
  // An HTML message whose page is not ready falls back to its plain text. A loaded message with
  // neither body still takes the text path and prints its header rows alone.
  if (!message.isBodyLoaded) return PrintPath::refuse;
  if (message.bodyHTML && !message.bodyHTML->empty()) {
    if (pageReady) return PrintPath::page;
    if (!message.bodyText || message.bodyText->empty()) return PrintPath::refuse;
  }
  return PrintPath::text;
}

std::string plainTextMarkup(const quenvale::Message& message, const std::string& zone) {
  std::string out;
  for (const auto& row : printHeaderRows(message, zone)) {
    out += "<span font_weight=\"bold\" size=\"11pt\">" + reader::escapeHTML(row.label + " ") + "</span>";
    out += "<span size=\"11pt\">" + reader::escapeHTML(row.value) + "\n</span>";
  }
  // Each row already ends its line, so the line feed at the start here leaves an empty line
  // between header and body.
  out +=
      "<span size=\"12pt\">\n" + reader::escapeHTML(message.bodyText ? *message.bodyText : std::string()) + "</span>";
  return out;
}

}  // namespace kestovar::message_window
