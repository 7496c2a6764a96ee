#pragma once
// The page that shows a whole conversation in one web view: the line with the number of
// messages, then one card per message (where it was found, its header with avatar, sender,
// subject, recipients and date, the hover actions, the remote-content bar, the body and its
// attachments). An HTML body is a frame of the page, its own document served below the page's
// address, so that its styles stay its own and the rule list can let remote content through for
// that one frame; a plain-text body and the loading line are markup of ours. Everything the page
// holds of a message is escaped here; nothing of it is ever script.
//
// The page's script (conversation.js) selects cards, keeps the selected card at the top until
// the user scrolls, and posts the actions to the program; the cards' content is changed in place
// through it (cardHTML gives the markup of one card). Only the selected card's frame loads with
// the page; the script loads the others' as they come near the view (once the user's scrolling
// slows down or stops, not during a fast one), so that a long conversation shows its selected
// message first and never loads what nobody scrolls to; the cards far from the selected one are
// left out of the page's first frames altogether and come in just after.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/reader/header_text.hpp"

namespace kestovar::reader {

/// Where a message of the user's own was found ("Found in Sent – address"); a draft offers Edit
/// and Send.
struct FoundIn {
  std::string text;
  /// A symbolic icon name of the desktop's icon theme.
  std::string icon;
  bool isDraft = false;
  bool operator==(const FoundIn&) const = default;
};

struct CardAttachment {
  std::int64_t id = 0;
  std::string name;
  std::string sizeText;
  bool operator==(const CardAttachment&) const = default;
};

struct Card {
  std::int64_t messageId = 0;
  enum class Body { loading, html, plain };
  Body body = Body::loading;
  /// Body::html: the address of its frame document.
  std::string frameAddress;
  /// Body::plain: the body as plainTextHTML gives it.
  std::string plainHTML;
  bool selected = false;
  std::optional<FoundIn> foundIn;
  /// The draft is being opened from this card: its Edit and Send are inactive.
  bool openingDraft = false;
  std::vector<TextPiece> sender;
  std::string subject;
  AddressLine to;
  std::optional<AddressLine> cc;
  std::vector<DetailRow> details;
  std::string initials;
  std::string date;
  bool hasAttachments = false;
  /// The header's action row holds the translate button.
  bool translatable = false;
  /// The bar that offers to load remote content.
  bool offersRemoteContent = false;
  std::vector<CardAttachment> attachments;
  /// The line above the attachments: their count, their total size and "Save All".
  shelf::Header filesHeader;
  bool operator==(const Card&) const = default;
};

struct ConversationPage {
  /// "%lld Messages" for every message of the conversation.
  std::string countText;
  std::vector<Card> cards;
  /// Buttons and clicks act (false while the selection's message is still loading).
  bool actionsEnabled = true;
  /// The window's dark style.
  bool dark = false;
};

/// The whole page.
std::string conversationPageHTML(const ConversationPage& page);
/// The markup of one card in three parts: what stands above the body (where it was found, the
/// header, the line of its actions, the remote-content bar), the body, and the attachments. A card that
/// changed gets new parts through conversation.js; a body that did not change is left alone, so
/// its frame is not loaded again.
struct CardParts {
  std::string top;
  std::string body;
  std::string files;
  /// Names the files' markup: a card given the same again keeps its file buttons (and the keyboard
  /// focus on one).
  std::string filesKey;
  bool operator==(const CardParts&) const = default;
};
CardParts cardParts(const Card& card);
/// The accessible name of a card: sender, subject and date.
std::string cardLabel(const Card& card);

/// The frame path of a message's body in a page ("m<id>-<n>"), and the address prefix shared by
/// every frame of that message, which the rule list names when remote content is allowed for it.
std::string cardFramePath(std::int64_t messageId, int revision);
std::string cardFramePrefix(const std::string& base, std::int64_t messageId);

}  // namespace kestovar::reader
