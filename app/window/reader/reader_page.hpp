#pragma once
// The reading pane's web page: one message's HTML in a page that scrolls by itself, or a whole
// conversation as a page of cards (one web view for all its messages, not one a message). It
// gives each shown message a part token (part_addresses.hpp) and answers the page's "cid:"
// requests from the sync engine for the message that token names, with a cache; it shows a
// link's address while the pointer rests on it and opens it in the user's browser when clicked;
// it reloads only when something a page depends on changed.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/reader/conversation_page.hpp"
#include "app/window/reader/reading_appearance.hpp"
#include "app/window/webview/web_page.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message.hpp"

namespace kestovar {
class AppModel;
}

namespace kestovar::reader {

class ReaderPage {
 public:
  explicit ReaderPage(std::shared_ptr<AppModel> model);
  ~ReaderPage();

  /// The web view with the link address shown over its lower corner.
  Gtk::Widget& widget() { return overlay_; }
  web::WebPage& page() { return page_; }

  /// Shows one message's HTML body. Loads only when the message, its HTML, the remote-content
  /// choice or the reading settings changed since the last one shown. Its document is made off
  /// the main thread; the page loads it once made, unless another message was shown meanwhile.
  /// `printHeader` is the hidden block printing shows at the top of the body.
  void showMessage(const quenvale::Message& message, bool allowRemote, const ReadingAppearance& appearance,
                   const std::string& printHeader = {});
  /// Whether the single message shown has remote content that stays blocked: known once its
  /// document was made (off the main thread), none before; false when remote content is allowed.
  std::optional<bool> remoteBlocked() const { return remoteBlocked_; }
  /// Told, on the main thread, when the document of the message last shown was made and whether
  /// it holds blocked remote content.
  std::function<void(std::int64_t messageId, bool blocked)> remoteBlockedFound;
  /// The single message the page shows (or is loading), none for a conversation.
  std::optional<std::int64_t> singleMessageId() const { return conversation_ ? std::nullopt : sole_; }
  /// The token of the message shown, which names the marker where the rest of a long one goes
  /// (splitLongDocument): what printing names to wait for the rest (a page that came whole has no
  /// marker of it, and nothing to wait for).
  const std::string& restToken() const { return restToken_; }
  /// The longest printing waits for the rest of a long message: then it prints what has come.
  static constexpr int restWaitMs = 10'000;

  /// A conversation page to show: its cards and each HTML body's document by message id.
  struct Conversation {
    ConversationPage page;
    /// The HTML bodies (already documents of their own) by message id, and the messages whose
    /// remote content may load.
    std::map<std::int64_t, std::string> bodies;
    std::set<std::int64_t> remoteAllowed;
    bool allRemoteAllowed = false;
  };
  /// Loads the conversation page anew; its cards as shown (each HTML body with its frame address).
  std::vector<Card> showConversation(Conversation conversation);
  /// Changes one card in place (a body that changed gets a new frame; one that did not stays).
  void updateCard(const Card& card, const std::optional<std::string>& bodyDocument, bool last);
  /// Whether the page shows a conversation now.
  bool showsConversation() const { return conversation_; }
  /// Counts the pages asked for (a message or a conversation): a load reported after a later
  /// request is not that request's.
  std::uint64_t requests() const { return request_; }
  /// The frame address a card's new body document will have (served once updateCard runs).
  std::string frameAddress(std::int64_t messageId);

  /// Runs a script of ours in the page (conversation.js's functions).
  void run(const std::string& script) { page_.run(script); }
  /// The page zoom; never reloads.
  void setZoom(double zoom);
  /// Starts the web process (and compiles the rules) before the first message.
  void warmUp() { page_.warmUp(); }

  /// What the conversation page posts (its JSON message).
  std::function<void(const std::string&)> pageMessage;
  /// Clicked links go here (default: the user's browser).
  std::function<void(const std::string&)> openLink;
  /// Fetches one part of a stored message (default: the sync engine through the state object;
  /// tests give their own). The answer may come later; none when there is no such part.
  std::function<void(std::int64_t messageId, const std::string& contentId,
                     std::function<void(std::optional<web::Part>)> answer)>
      fetchPart;

  /// The reading pane's fallback when the rules cannot be had: text of ours, fetching nothing.
  static std::string blockedFallback(const std::string& text);
  /// The same with the note above the text given (so that it can be made off the main thread).
  static std::string blockedFallback(const std::string& note, std::string_view text);

 private:
  void sendRest(const std::string& token);
  void answerPart(const std::string& address, std::function<void(std::optional<web::Part>)> answer);
  std::string tokenFor(std::int64_t messageId);

  std::weak_ptr<AppModel> model_;
  web::WebPage page_;
  Gtk::Overlay overlay_;
  Gtk::Label linkLabel_;
  std::string singleKey_;
  std::optional<bool> remoteBlocked_;
  bool conversation_ = false;
  std::string base_;
  std::map<std::string, std::int64_t> tokens_;
  std::map<std::int64_t, std::string> tokenOf_;
  std::map<std::int64_t, int> revisions_;
  std::optional<std::int64_t> sole_;
  // The rest of a long message shown by its first part, sent when the page asks with its token.
  std::string restToken_;
  std::vector<std::string> rest_;
  // The last document asked for: one made for an earlier request is dropped.
  std::uint64_t request_ = 0;
  // Parts served, newest first, within a byte budget.
  struct CachedPart {
    std::string key;
    web::Part part;
  };
  std::list<CachedPart> cache_;
  std::size_t cacheBytes_ = 0;
  // The document let go while the page is out of sight, and its return (reader_page.cpp).
  sigc::connection letGo_;
  sigc::connection showAgain_;
  std::uint64_t requestLetGo_ = 0;
  // Whether the single message shown is long enough to be let go.
  bool long_ = false;
  std::shared_ptr<ReaderPage*> self_ = std::make_shared<ReaderPage*>(this);
};

}  // namespace kestovar::reader
