/*
 * Builds the HTML document that shows a conversation as a column of cards. conversationPageHTML
 * writes the stylesheet, the count, one inert copy of the card actions and then an article for
 * each card, whose contents come from cardParts in three fragments: top, body and files. Elements
 * name what they do in data-act, and conversation.js brings the page to life from there. Text goes
 * through escapeHTML where it enters the markup, while ready-made markup such as a plain message's
 * HTML is inserted as it is. Apart from the icon rules, built once, the output depends on the
 * arguments and the current language.
 */
#include "app/window/reader/conversation_page.hpp"

#include <algorithm>
#include <functional>

#include "app/window/reader/message_document.hpp"
#include "core/support/localized.hpp"

namespace kestovar::reader {

using quenvale::localized;

namespace {

// Path data for a box of 16 by 16 units, the viewBox iconRules gives each drawing. It is put
// unescaped into a data address inside a quoted CSS url, so a path must hold no quotes, percent
// signs, number signs or angle brackets.
constexpr const char* trashPath = "M6 1h4l1 1h3v2H2V2h3zM3 5h10l-1 10H4z";
constexpr const char* replyPath = "M7 2 1 7.5 7 13V10c3.5 0 5.8 1 8 4-.7-4.5-3.2-8-8-8.5z";
constexpr const char* replyAllPath =
    "M9 2 3.5 7.5 9 13V10c3 0 5 1 7 4-.6-4.5-3-8-7-8.5zM5.5 2 0 7.5 5.5 13v-1.8L2.3 7.5 5.5 3.8z";
constexpr const char* forwardPath = "M9 2l6 5.5L9 13V10c-3.5 0-5.8 1-8 4 .7-4.5 3.2-8 8-8.5z";
constexpr const char* clipPath =
    "M11 4v6.5a3 3 0 0 1-6 0V3.8a2 2 0 0 1 4 0V10a1 1 0 0 1-2 0V4H6v6a2 2 0 0 0 4 0V3.8a3 3 0 0 0-6 0v6.7a4 4 0 0 0 "
    "8 0V4z";
constexpr const char* photoPath = "M1 3h14v10H1zm2 2v6h10V5zm1 5 3-3 2 2 1-1 2 2z";
constexpr const char* folderPath = "M1 3h5l1.5 1.5H15V13H1z";
constexpr const char* sentPath = "M1 8 15 1l-3 14-4-5zm7 1.5 1 3.3 1.8-8.3z";
constexpr const char* draftPath = "M3 1h7l3 3v11H3zm2 5v1h6V6zm0 3v1h6V9zm0 3v1h4v-1z";
constexpr const char* translatePath =
    "M1 2h7v1.5H5.6C5.3 5.2 4.6 6.7 3.6 7.9c.6.5 1.3 1 2.1 1.3l-.6 1.4c-.9-.4-1.8-1-2.5-1.6-.6.6-1.4 1.1-2.2 "
    "1.5L0 9.1c.7-.3 1.3-.7 1.8-1.2C1.2 7.1.7 6.2.4 5.2h1.6c.2.6.5 1.2.9 1.7.6-.9 1-2 1.2-3.4H1zm9.2 4h1.6L15 15h-1.6"
    "l-.8-2.3H9.4L8.6 15H7zm.8 2.1-1.1 3.1h2.2z";
constexpr const char* downPath = "M3.5 6h9L8 11z";

// Symbolic icons drawn by the page itself (the page loads nothing), in the text colour: each is
// one rule of the page's stylesheet, a mask of the element's colour, so that a hundred cards hold
// no drawing of their own (four in every card's toolbar were two elements each).
struct Icon {
  // Becomes the class i- plus this name, so it must match the names passed to icon() and the
  // classes written in cardActions.
  const char* name;
  const char* path;
};
// An icon used anywhere in the page needs a row here. Without one its --icon property is
// undefined, the mask falls away and the element shows as a plain filled square.
constexpr Icon icons[] = {{"trash", trashPath},         {"reply", replyPath}, {"reply-all", replyAllPath},
                          {"forward", forwardPath},     {"clip", clipPath},   {"photo", photoPath},
                          {"folder", folderPath},       {"sent", sentPath},   {"draft", draftPath},
                          {"translate", translatePath}, {"down", downPath}};

// Hidden from screen readers, since the text or label of the element around it carries the
// meaning. The name is not escaped: pass a constant from the table.
std::string icon(const char* name) {
  return std::string("<span class=\"icon i-") + name + "\" aria-hidden=\"true\"></span>";
}

// The icons' rules: a custom property each, which an icon element or a toolbar button's ::before
// draws.
std::string iconRules() {
  std::string out;
  // The address stands in double quotes, so the drawing's own attributes use single ones, and its
  // angle brackets are percent-encoded as an address needs. The row named clip becomes the rule
  // .i-clip, which sets --icon and paints nothing by itself.
  for (const auto& each : icons)
    out +=
        std::string(".i-") + each.name +
        " { --icon: url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath "
        "d='" +
        each.path + "'/%3E%3C/svg%3E\"); }\n";
  return out;
}

// Gives the stylesheet class of a text style. The class primary has no rule in pageStyle, so such
// text keeps the colour of the element around it.
std::string pieceClass(TextPiece::Style style) {
  switch (style) {
    case TextPiece::Style::bold:
      return "strong";
    case TextPiece::Style::primary:
      return "primary";
    case TextPiece::Style::secondary:
      return "secondary";
    case TextPiece::Style::tertiary:
      return "tertiary";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new style is left out.
  return "primary";
}

// One span for each piece, with nothing put between them: spaces and commas have to be in the
// pieces' own text.
std::string pieces(const std::vector<TextPiece>& list) {
  std::string out;
  for (const auto& piece : list)
    out += "<span class=\"" + pieceClass(piece.style) + "\">" + escapeHTML(piece.text) + "</span>";
  return out;
}

// The title serves as both tooltip and accessible name, so a button showing only an icon still has
// a name. It is escaped here, but content and extra are inserted as they are: content must be
// finished markup, and extra must begin with a space because it follows a closing quote.
std::string button(const char* action, const std::string& title, const std::string& content,
                   const std::string& extra = "") {
  return std::string("<button type=\"button\" data-act=\"") + action + "\" title=\"" + escapeHTML(title) +
         "\" aria-label=\"" + escapeHTML(title) + "\"" + extra + ">" + content + "</button>";
}

// Maps the icon names a found-in line carries to the page's own drawings. A name not known here
// gets the folder, so the line is never without an icon.
std::string foundIcon(const std::string& name) {
  if (name == "paperplane") return icon("sent");
  if (name == "doc.text") return icon("draft");
  return icon("folder");
}

// The actions of a card, the same for every card: the page holds them once, inert, and
// conversation.js puts a copy in a card while it is selected, under the pointer or holds the
// keyboard focus (or the focus is in the card after it), and in the last card, so that the
// keyboard reaches them from every card both ways as if each card had them; a hundred hidden
// toolbars were half the page's style work.
std::string cardActions() {
  std::string out = "<div class=\"actions\" role=\"toolbar\">";
  // The content stays empty: the class sets --icon on the button itself and the rule for .actions
  // button::before paints it.
  out += button("delete", localized("Delete"), "", " class=\"i-trash\"");
  out += "<span class=\"divider\"></span>";
  out += button("reply", localized("Reply"), "", " class=\"i-reply\"");
  out += button("replyAll", localized("Reply All"), "", " class=\"i-reply-all\"");
  out += button("forward", localized("Forward"), "", " class=\"i-forward\"");
  out += "</div>";
  return out;
}

// Colours are custom properties set on the root, so the class dark on the html element recolours
// the whole page. A card's outline is drawn by ::after above its content, with pointer events off
// so that clicks pass through. Each card is a size container, so the narrow layouts follow the
// card's width, not the window's. The starting style lets a toolbar copied in under the pointer
// fade in instead of appearing at once. A download ring is a conic gradient filled up to --p, with
// its middle masked out.
const char* const pageStyle = R"css(
:root { --page: #f6f5f4; --card: #ffffff; --fg: rgba(0, 0, 0, 0.85); --dim: rgba(0, 0, 0, 0.55);
  --faint: rgba(0, 0, 0, 0.38); --sep: rgba(0, 0, 0, 0.14); --accent: #3584e4; --button: rgba(0, 0, 0, 0.07);
  --button-hover: rgba(0, 0, 0, 0.12); --bar: #ebebeb; color-scheme: light; }
:root.dark { --page: #242424; --card: #303030; --fg: #ffffff; --dim: rgba(255, 255, 255, 0.62);
  --faint: rgba(255, 255, 255, 0.4); --sep: rgba(255, 255, 255, 0.14); --accent: #78aeed;
  --button: rgba(255, 255, 255, 0.1); --button-hover: rgba(255, 255, 255, 0.16); --bar: #383838; color-scheme: dark; }
html { background: var(--page); }
body { margin: 0; padding: 12px; font: 13px system-ui, sans-serif; color: var(--fg); }
.count { font-size: 13px; color: var(--dim); padding: 4px 20px 0; margin-bottom: 12px; }
.card.later { display: none; }
.card { position: relative; background: var(--card); border-radius: 10px; margin-bottom: 12px; outline: none; }
.card::after { content: ""; position: absolute; inset: 0; border-radius: 10px; pointer-events: none; z-index: 3;
  box-shadow: inset 0 0 0 1px var(--sep); }
.card.selected::after { box-shadow: inset 0 0 0 2.5px color-mix(in srgb, var(--accent) 70%, transparent); }
.card:focus-visible::after { box-shadow: inset 0 0 0 2.5px var(--accent); }
.found { display: flex; align-items: center; gap: 6px; padding: 10px 20px 2px; font-size: 11px; color: var(--dim); }
.found .grow { flex: 1; }
.head { display: flex; align-items: flex-start; gap: 10px; padding: 14px 20px 12px; cursor: default; }
.avatar { flex: none; width: 30px; height: 30px; border-radius: 15px; color: #fff; font-weight: 500; font-size: 12px;
  display: flex; align-items: center; justify-content: center;
  background: linear-gradient(rgb(158, 158, 158), rgb(122, 122, 122)); user-select: none; }
.lines { flex: 1; min-width: 0; display: flex; flex-direction: column; gap: 3px; }
.lines > div { overflow-wrap: anywhere; }
.limit2 { display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; overflow: hidden; }
.strong { font-weight: bold; }
.secondary { color: var(--dim); }
.tertiary { color: var(--faint); }
.details div { color: var(--dim); }
.when { flex: none; display: flex; flex-direction: column; align-items: flex-end; gap: 6px; margin-left: 12px;
  color: var(--dim); white-space: nowrap; }
.head-actions { display: flex; align-items: center; gap: 6px; }
.translate { display: flex; }
.translate button { font: inherit; font-size: 12px; height: 24px; border: 1px solid var(--sep); background: var(--button);
  color: var(--accent); cursor: pointer; display: flex; align-items: center; gap: 5px; }
.translate button:hover { background: var(--button-hover); }
.translate button:first-child { border-radius: 12px 0 0 12px; padding: 0 10px; }
.translate button:last-child { border-radius: 0 12px 12px 0; padding: 0 6px; border-left: none; }
.when .translate .icon { background-color: currentColor; }
/* Narrow, the date goes under the recipients and the actions take a line of their own under the
   text; their labels go where they do not fit. */
.card { container-type: inline-size; }
@container (max-width: 519px) {
  .head { flex-wrap: wrap; }
  .lines { flex-basis: calc(100% - 40px); }
  .when { flex-direction: row; align-items: center; margin-left: 40px; flex-basis: calc(100% - 40px);
    flex-wrap: wrap; row-gap: 8px; }
  .head-actions { flex-basis: 100%; }
}
@container (max-width: 220px) { .translate .label { display: none; } }
.icon, .actions button::before { width: 14px; height: 14px; background-color: currentColor;
  -webkit-mask: var(--icon) center / contain no-repeat; mask: var(--icon) center / contain no-repeat; }
.icon { display: inline-block; vertical-align: -2px; }
.when .icon { background-color: var(--faint); }
.line { position: relative; height: 1px; background: var(--sep); margin-left: 20px; }
.actions { position: absolute; left: 50%; top: 0; transform: translate(-50%, -50%); display: flex; gap: 2px;
  align-items: center; padding: 3px 6px; border-radius: 999px; background: var(--card); z-index: 2;
  box-shadow: inset 0 0 0 1px var(--sep), 0 1px 3px rgba(0, 0, 0, 0.08); opacity: 0; pointer-events: none;
  transition: opacity 0.15s ease-out; }
.card:hover .actions, .actions:focus-within { opacity: 1; pointer-events: auto; }
@starting-style { .card:hover .actions { opacity: 0; } }
.actions .divider { width: 1px; height: 14px; background: var(--sep); margin: 0 2px; }
.actions button { width: 26px; height: 20px; border: none; background: none; color: var(--dim); border-radius: 6px;
  padding: 0; cursor: pointer; }
.actions button::before { content: ""; display: block; margin: auto; }
.actions button:hover { background: var(--button); }
.bar { display: flex; align-items: center; gap: 8px; padding: 8px 24px; background: var(--bar); color: var(--dim);
  border-bottom: 1px solid var(--sep); }
.bar .grow { flex: 1; }
button.text { font: inherit; color: var(--fg); background: var(--button); border: none; border-radius: 6px;
  padding: 4px 10px; cursor: pointer; }
button.text:hover { background: var(--button-hover); }
button.suggested { background: var(--accent); color: #fff; }
.body { min-height: 30px; }
.frame { display: block; width: 100%; height: 60px; min-height: 30px; border: none; background: #fff; }
.card.last-body .frame { border-radius: 0 0 10px 10px; }
.plain { padding: 24px; }
.pelwyn-plain { white-space: pre-wrap; overflow-wrap: anywhere; font: inherit; }
.pelwyn-plain a { color: var(--accent); }
.pelwyn-plain blockquote { margin: 0 0 0 4px; padding-left: 10px; border-left: 2px solid #c7c7cc; }
.pelwyn-fold > summary { list-style: none; display: inline-block; margin: 8px 0; padding: 0 10px; border-radius: 9px;
  cursor: pointer; font: 600 13px system-ui, sans-serif; line-height: 18px; color: var(--dim);
  background: var(--button); }
.pelwyn-fold > summary::-webkit-details-marker { display: none; }
.pelwyn-fold > summary:hover { background: var(--button-hover); }
.loading { display: flex; align-items: center; justify-content: center; gap: 8px; padding: 30px; color: var(--dim); }
.spinner { width: 14px; height: 14px; border-radius: 50%; border: 2px solid var(--sep);
  border-top-color: var(--dim); animation: spin 1s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
.files[hidden] { display: none; }
.files { display: flex; flex-wrap: wrap; gap: 6px; padding: 10px 20px; border-top: 1px solid var(--sep);
  margin-left: 20px; padding-left: 0; }
.files button { font: inherit; color: var(--fg); background: var(--button); border: none; border-radius: 6px;
  padding: 4px 10px; cursor: pointer; max-width: 100%; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.files button:hover { background: var(--button-hover); }
.file-list { flex-basis: 100%; min-width: 0; display: flex; flex-wrap: wrap; gap: 6px; }
.files button.file { position: relative; user-select: none; -webkit-user-select: none; -webkit-user-drag: none;
  box-shadow: inset 0 0 0 1.5px transparent; }
.files button.file.chosen { background: color-mix(in srgb, var(--accent) 18%, transparent);
  box-shadow: inset 0 0 0 1.5px var(--accent); }
.files button.file:focus-visible { outline: 2px solid var(--accent); outline-offset: 1px; }
.files button.file .ring { display: none; position: absolute; left: 8px; top: 50%; width: 18px; height: 18px;
  margin-top: -9px; border-radius: 50%; --p: 3%;
  background: conic-gradient(var(--fg) var(--p), color-mix(in srgb, var(--fg) 20%, transparent) 0);
  -webkit-mask: radial-gradient(circle, transparent 5.5px, #000 6px); mask: radial-gradient(circle, transparent 5.5px, #000 6px); }
.files button.file.loading .ring { display: block; }
.files button.file.loading .icon { opacity: 0.35; }
.files .size { color: var(--dim); margin-left: 4px; }
.files-head { flex-basis: 100%; display: flex; align-items: center; gap: 6px; font-size: 12px; color: var(--dim); }
.files-head .total { opacity: 0.7; }
.files-head .note { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
body.disabled button, body.disabled .head { pointer-events: none; }
body.disabled button { opacity: 0.5; }
.found button:disabled { opacity: 0.5; pointer-events: none; }
)css";

}  // namespace

// Message 42 at revision 3 gives m42-3, so another revision of the same message has another
// address.
std::string cardFramePath(std::int64_t messageId, int revision) {
  return "m" + std::to_string(messageId) + "-" + std::to_string(revision);
}

// Matches a message's frame at any revision. The closing hyphen matters: without it the prefix for
// message 4 would also match m42-3.
std::string cardFramePrefix(const std::string& base, std::int64_t messageId) {
  return base + "m" + std::to_string(messageId) + "-";
}

// The card's accessible name, such as "Sales, Price list, Monday". It takes the first piece of the
// sender line alone, and the check for an empty line is needed because front() on an empty vector
// is undefined. The result is plain text, which the caller escapes.
std::string cardLabel(const Card& card) {
  std::string sender = card.sender.empty() ? std::string() : card.sender.front().text;
  return sender + ", " + card.subject + ", " + card.date;
}

// Writes the inside of one card without its article element or the three wrappers, which
// conversationPageHTML adds. The fragments are built one after another in the same string, and
// each must close the elements it opens, as each goes into a wrapper of its own.
CardParts cardParts(const Card& card) {
  CardParts parts;
  std::string out;
  // The strip saying where the message was found, written only when the card has such a place;
  // Edit and Send join it for a draft.
  if (card.foundIn) {
    out +=
        "<div class=\"found\">" + foundIcon(card.foundIn->icon) + "<span>" + escapeHTML(card.foundIn->text) + "</span>";
    if (card.foundIn->isDraft) {
      out += "<span class=\"grow\"></span>";
      // While the draft is being opened both buttons stay in place but disabled, so neither can be
      // pressed again and the strip does not change its layout.
      const std::string inactive = card.openingDraft ? " disabled" : "";
      // The word is escaped here for the content, which button() inserts as it is, while the title
      // is passed raw because button() escapes it.
      out += button("edit", localized("Edit"), escapeHTML(localized("Edit")), " class=\"text\"" + inactive);
      out += button("send", localized("Send"), escapeHTML(localized("Send")), " class=\"text suggested\"" + inactive);
    }
    out += "</div>";
  }
  // A click on the head selects the card; the body's wrapper in conversationPageHTML carries the
  // same action.
  out += "<div class=\"head\" data-act=\"select\">";
  out += "<div class=\"avatar\" aria-hidden=\"true\">" + escapeHTML(card.initials) + "</div>";
  out += "<div class=\"lines\">";
  out += "<div class=\"sender\">" + pieces(card.sender) + "</div>";
  out += "<div class=\"subject\">" + escapeHTML(card.subject) + "</div>";
  // Appends to out directly. A line limit of exactly 2 adds the class that cuts the text after two
  // lines; with another value the addresses wrap in full.
  auto addressDiv = [&](const AddressLine& line) {
    out += std::string("<div class=\"address") + (line.lineLimit == 2 ? " limit2" : "") + "\">" + pieces(line.pieces) +
           "</div>";
  };
  addressDiv(card.to);
  // The To line is always written, the Cc line only when the card has one.
  if (card.cc) addressDiv(*card.cc);
  if (!card.details.empty()) {
    out += "<div class=\"details\">";
    for (const auto& row : card.details)
      out += "<div><span class=\"primary\">" + escapeHTML(row.label) + ": </span>" + escapeHTML(row.value) + "</div>";
    out += "</div>";
  }
  out += "</div>";
  out += "<div class=\"when\"><span>" + escapeHTML(card.date) + "</span>";
  if (card.hasAttachments)
    out += "<span title=\"" + escapeHTML(localized("Attachments")) + "\">" + icon("clip") + "</span>";
  if (card.translatable) {
    // The translate button: a click translates the card's message; its arrow opens the list of
    // languages (the program shows it over the page).
    const std::string help =
        "\" title=\"" + escapeHTML(localized("Translate with AI into your language (or another one from the arrow)")) +
        "\"";
    out += "<div class=\"head-actions\"><div class=\"translate\" role=\"group\">";
    // help begins with the quote that closes aria-label, so it must come straight after the
    // label's text. The two buttons share one tooltip this way but keep their own accessible
    // names.
    out += "<button type=\"button\" data-act=\"translate\" aria-label=\"" + escapeHTML(localized("Translate")) + help +
           ">" + icon("translate") + "<span class=\"label\">" + escapeHTML(localized("Translate")) + "</span></button>";
    out += "<button type=\"button\" data-act=\"translateInto\" aria-haspopup=\"menu\" aria-label=\"" +
           escapeHTML(localized("Translate Into")) + help + ">" + icon("down") + "</button>";
    out += "</div></div>";
  }
  // Closes the date column and then the head. The translate block has already closed its own two
  // elements, so this holds with or without it.
  out += "</div></div>";

  // The line the card's actions stand on: conversation.js puts them in (cardActions) while needed.
  out += "<div class=\"line\"></div>";

  // The bar belongs to the top fragment, so it stands between the head and the message and is
  // replaced together with the head, not with the body.
  if (card.offersRemoteContent) {
    out += "<div class=\"bar\">" + icon("photo") + "<span>" +
           escapeHTML(localized("This message contains remote content.")) + "</span><span class=\"grow\"></span>";
    out += button("loadRemote", localized("Load Remote Content"), escapeHTML(localized("Load Remote Content")),
                  " class=\"text\"");
    out += "</div>";
  }

  parts.top = std::move(out);
  // A string that was moved from holds an unspecified value, so it is cleared before the next
  // fragment is built in it.
  out.clear();
  switch (card.body) {
    case Card::Body::loading:
      out += "<div class=\"loading\"><span class=\"spinner\"></span>" + escapeHTML(localized("Loading message…")) +
             "</div>";
      break;
    // Both forms have the class frame, so the stylesheet's starting height of 60 pixels applies to
    // either. The placeholder keeps the address in data-src, which a browser does not load by
    // itself.
    case Card::Body::html:
      // The selected card's frame loads with the page. The others are a placeholder of the
      // frame's size, which conversation.js turns into the frame as it comes near the view: a
      // frame not loaded yet would still be a document of its own, with our scripts run in it.
      if (card.selected)
        out += "<iframe class=\"frame\" scrolling=\"no\" title=\"" + escapeHTML(localized("Message")) + "\" src=\"" +
               escapeHTML(card.frameAddress) + "\"></iframe>";
      else
        out += "<div class=\"frame\" data-title=\"" + escapeHTML(localized("Message")) + "\" data-src=\"" +
               escapeHTML(card.frameAddress) + "\"></div>";
      break;
    // plainHTML is markup already, with links, quotes and folds of its own, so escaping it here
    // would show its tags as text. Whoever fills it must have escaped the message's text.
    case Card::Body::plain:
      out += "<div class=\"plain\">" + card.plainHTML + "</div>";
      break;
  }
  parts.body = std::move(out);
  out.clear();

  // A card without attachments leaves this fragment empty, which conversationPageHTML takes as the
  // sign to hide the strip.
  if (!card.attachments.empty()) {
    const auto& head = card.filesHeader;
    // The note says what a drag or a preview is waiting for (conversation.js: setFilesNote).
    out += "<div class=\"files-head\">" + icon("clip") + "<span>" + escapeHTML(head.count) +
           "</span><span class=\"total\">" + escapeHTML(head.total) +
           "</span><span class=\"note\" role=\"status\"></span>";
    // The button is left out, not disabled, when saving all is not offered. The note before it
    // takes up the free width, so the button stands at the right end.
    if (head.saveAll)
      out += "<button type=\"button\" class=\"text\" data-act=\"saveAll\" title=\"" + escapeHTML(head.saveAllHelp) +
             "\">" + escapeHTML(localized("Save All")) + "</button>";
    out += "</div>";
    // The files: a click selects (Control, Shift as in the shelf), a double click or Return opens,
    // Space previews, the menu key or a right click asks for the shelf's menu, and a press starts
    // a drag out; their selection and download rings are drawn by conversation.js from the
    // program's state (setFiles).
    out += "<div class=\"file-list\" role=\"group\" aria-label=\"" + escapeHTML(localized("Attachments")) + "\">";
    for (const auto& file : card.attachments) {
      // The label adds the size to the name, as in "report.pdf, 48.2 kB", because an aria-label
      // replaces the button's text for a screen reader. The attachment's id goes into
      // data-attachment, since two files of a message may share a name.
      const std::string label = file.name + ", " + file.sizeText;
      out += "<button type=\"button\" class=\"file\" data-act=\"file\" data-attachment=\"" + std::to_string(file.id) +
             "\" aria-pressed=\"false\" aria-label=\"" + escapeHTML(label) + "\" title=\"" + escapeHTML(file.name) +
             "\">" + icon("clip") + "<span class=\"ring\" aria-hidden=\"true\"></span> " + escapeHTML(file.name) +
             "<span class=\"size\">" + escapeHTML(file.sizeText) + "</span></button>";
    }
    out += "</div>";
  }
  parts.files = std::move(out);
  parts.filesKey = std::to_string(std::hash<std::string>{}(parts.files));
  return parts;
}

std::string conversationPageHTML(const ConversationPage& page) {
  // The icon rules depend on nothing in the page, so they are built on the first call and kept for
  // later ones.
  static const std::string pageIcons = iconRules();
  std::string out = std::string("<!doctype html><html") + (page.dark ? " class=\"dark\"" : "") +
                    "><head><meta charset=\"utf-8\"><style>" + pageStyle + pageIcons + "</style></head>";
  // One class on the body fades the buttons and stops clicks on them and on the heads of all
  // cards, so the cards' own markup is the same in both states.
  out += std::string("<body") + (page.actionsEnabled ? "" : " class=\"disabled\"") + ">";
  out += "<div class=\"count\" role=\"heading\" aria-level=\"2\">" + escapeHTML(page.countText) + "</div>";
  // Inert until copied: no style, layout or accessible object of its own.
  out += "<template id=\"card-actions\">" + cardActions() + "</template>";
  out += "<div class=\"cards\" role=\"list\">";
  // The cards further than this from the selected one (by place) wait out of the page's first
  // frame, not styled or laid out: conversation.js lets them in once the selected card is drawn.
  // Those it keeps fill a view above and below the selected card, so the view stays as it was.
  constexpr std::ptrdiff_t nearby = 8;
  const auto selected = std::find_if(page.cards.begin(), page.cards.end(), [](const Card& c) { return c.selected; });
  // With no card selected, place 0 stands in and the first nine cards are shown. Places are signed
  // because at - nearby can fall below zero: for place 3 it is -5, which as an unsigned number
  // would be huge and mark every card as later.
  const std::ptrdiff_t at = selected == page.cards.end() ? 0 : selected - page.cards.begin();
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(page.cards.size()); ++i) {
    const Card& card = page.cards[static_cast<std::size_t>(i)];
    // With the card at place 20 selected, places 12 to 28 are laid out at once, while 11 and 29
    // get the class later, which the stylesheet hides.
    const bool later = i < at - nearby || i > at + nearby;
    // last-body marks a card with no files strip, where the message frame is the lowest part and
    // must round its own bottom corners to fit the card. The tabindex makes the card itself
    // reachable with the keyboard.
    out += "<article role=\"listitem\" class=\"card" + std::string(card.selected ? " selected" : "") +
           (later ? " later" : "") + (card.attachments.empty() ? " last-body" : "") + "\" id=\"card-" +
           std::to_string(card.messageId) + "\" data-id=\"" + std::to_string(card.messageId) +
           "\" tabindex=\"0\" aria-label=\"" + escapeHTML(cardLabel(card)) + "\">";
    const auto parts = cardParts(card);
    // Each fragment has a wrapper of its own, so one can be replaced while the others stay; a new
    // head, for instance, need not reload the message's frame.
    out += "<div class=\"top\">" + parts.top + "</div>";
    out += "<div class=\"body\" data-act=\"select\">" + parts.body + "</div>";
    // The wrapper is written even without files, so that files found later have a place to go. The
    // stylesheet needs its rule for .files[hidden], as the flex display of .files would otherwise
    // override the hidden attribute.
    out += "<div class=\"files\" data-key=\"" + parts.filesKey + "\"" +
           std::string(parts.files.empty() ? " hidden" : "") + ">" + parts.files + "</div>";
    out += "</article>";
  }
  out += "</div></body></html>";
  return out;
}

}  // namespace kestovar::reader
