#pragma once
// What the message window decides without a display: the size it opens at and the size it
// remembers, its toolbar's looks and enabling, the flag's tint, the move menu, the state it is in
// while it follows the mail underneath it, and the print header and plain-text document of a
// message. Tested headless.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/mailbox.hpp"
#include "core/model/message.hpp"
#include "core/model/message_location.hpp"

namespace kestovar::message_window {

// MARK: Size

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

/// A rectangle with the origin at the bottom left and y growing upwards.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool operator==(const Frame&) const = default;
};

/// The smallest content a message window has.
inline constexpr Size minimumContent{560, 420};
/// The narrowest the window can be made (a phone's width): its buttons then share two bars.
inline constexpr double narrowestWidth = 360;
/// A stored size smaller than this in either direction is ignored.
inline constexpr Size smallestStored{400, 300};

/// The size a window opens at without a stored one: 0.6 of the visible width (at most 1100) and
/// 0.85 of its height, each rounded half away from zero, at least 800 × 500, at most the
/// visible area.
Size defaultSize(Size visible);
/// The stored form of a size, "{width, height}".
std::string sizeText(Size size);
/// The stored text read back; a text that does not read as a size gives 0 × 0.
Size parseSize(std::string_view text);
/// The size a new window opens at: the stored size when it is at least 400 × 300, else the
/// default; then cut down to the visible area.
Size openingSize(Size visible, const std::optional<std::string>& stored);
/// Where the window goes: its top-left corner kept, moved left or down only as far as needed to
/// lie inside the visible frame, never left of or below it. (A display server that places
/// windows itself ignores this; the size still applies.)
Frame placedFrame(const Frame& visible, const Frame& current, Size size);
/// Whether closing a window in this state stores its size (maximised and full-screen windows
/// store nothing).
bool storesSize(bool maximized, bool fullscreen);

// MARK: Toolbar

struct Control {
  std::string title;
  std::string symbol;
  std::string help;
  bool operator==(const Control&) const = default;
};

/// "Junk" / "Move to Junk", or "Not Junk" / "Move to Inbox" for a message in Junk.
Control junkControl(bool inJunk);

struct ToolbarState {
  bool smaller = false;
  bool bigger = false;
  /// Print, Flag and Move need a current message; the other buttons stay enabled.
  bool print = false;
  bool flag = false;
  bool move = false;
  bool operator==(const ToolbarState&) const = default;
};
ToolbarState toolbarState(double zoom, bool hasCurrentMessage);

/// The next text size down or up: tenths, rounded half away from zero, within 0.5 and 3.0.
double smallerZoom(double zoom);
double biggerZoom(double zoom);

/// The colour a click on Flag sets when the message has none, and the tint of the control: the
/// stored "lastFlagColor" when it holds 0 to 6, else red.
quenvale::FlagColor lastFlagColor(std::optional<std::int64_t> stored);
quenvale::FlagColor flagTint(std::optional<quenvale::FlagColor> flag, std::optional<std::int64_t> stored);

/// The move menu: the account's mailboxes in the given (user's) order without Drafts, each
/// titled with four spaces a level of depth and its role's name or its own.
struct MoveTarget {
  std::int64_t mailboxId = 0;
  std::string title;
  bool operator==(const MoveTarget&) const = default;
};
std::vector<MoveTarget> moveTargets(const std::vector<quenvale::Mailbox>& ordered);

// MARK: Following the mail

/// The message the window acts on: the loaded one when it is the one meant to be shown.
const quenvale::Message* currentMessage(const std::optional<quenvale::Message>& loaded,
                                        std::optional<std::int64_t> shownId);

/// After the shown message was found missing: the id to show next (the previous one when it
/// still exists, else the first of the conversation that does), or none: the window is gone.
std::optional<std::int64_t> fallbackId(std::optional<std::int64_t> previous, const std::vector<std::int64_t>& remaining,
                                       const std::function<bool(std::int64_t)>& exists);

/// The newest message of a conversation: the latest date; of equal dates the one earlier in the list.
std::optional<std::int64_t> newestId(const std::vector<quenvale::Message>& thread);

enum class Content { opening, single, conversation, goneBeforeShowing };
/// What the window draws: the conversation stack for two or more messages while not gone, else
/// the loaded message, else "This message is no longer here" once gone, else a spinner.
Content contentFor(std::size_t threadSize, bool gone, bool hasMessage);

// MARK: Printing

struct HeaderRow {
  std::string label;
  std::string value;
  bool operator==(const HeaderRow&) const = default;
};
/// From, Subject, Date, To and (only when there is one) Cc, labels localised.
std::vector<HeaderRow> printHeaderRows(const quenvale::Message& message, const std::string& zone = {});
/// The print header block the page carries, hidden on screen: `<div id="pelwyn-print-header">`,
/// one `<div><b>label</b> value</div>` a row, a rule at the end; "&", "<", ">" escaped.
std::string printHeaderHTML(const quenvale::Message& message, const std::string& zone = {});

enum class PrintPath {
  /// The body is not loaded, or an HTML message has no ready page and no plain text: a beep.
  refuse,
  /// The page in the web view, with its header block.
  page,
  /// The plain-text document.
  text,
};
PrintPath printPath(const quenvale::Message& message, bool pageReady);

/// The plain-text document as Pango markup: each header row's label and a space in bold 11 pt,
/// its value and a line feed in 11 pt, then a line feed and the plain-text body in 12 pt.
std::string plainTextMarkup(const quenvale::Message& message, const std::string& zone = {});

}  // namespace kestovar::message_window
