#include "app/window/reader/reader_page.hpp"

#include <functional>
#include <initializer_list>

#include "app/model/app_model.hpp"
#include "app/model/messages/mail_actions.hpp"
#include "app/window/reader/message_document.hpp"
#include "app/window/reader/part_addresses.hpp"
#include "app/window/reader/prepared_off_main.hpp"
#include "app/window/reader/reader_scripts.hpp"
#include "app/window/reader/remote_content.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"
#include "core/text/html_reader.hpp"

namespace kestovar::reader {

using quenvale::localized;

namespace {

// Parts kept for pages shown again (the same image twice, a page loaded again): a few screens'
// worth of images, the oldest let go first.
constexpr std::size_t partCacheBytes = 32u * 1024 * 1024;

// A document this long (or one shown in pieces) is let go while out of sight.
constexpr std::size_t longDocumentBytes = 256 * 1024;

const char* const fallbackNote =
    "Remote content is blocked, but the blocking rules could not be prepared: the message is shown as text.";

// Scripts run one after another as one script, each as it would run alone: an error in one is
// reported as it would be and leaves the ones after it to run.
std::string oneScript(std::initializer_list<const char*> sources) {
  std::string script;
  for (const char* source : sources)
    script +=
        std::string("try {\n") + source + "\n} catch (error) {\n  setTimeout(() => {\n    throw error;\n  });\n}\n";
  return script;
}

// Mail never moves: an animation ends where it would end, at once, one run of it and no more (an
// element the mail fades in is shown as it ends), a change of style takes effect without a
// transition, and a marquee's text stands in its line (the engine moves only a marquee laid out as
// a box). Left running, one message's style kept a core of the web process busy for as long as it
// was shown. Over every document of the mail's, whichever way its style came (a style sheet, a
// style attribute, !important or not); the conversation page's own document (ours, at the root of
// its base) keeps its transitions and its spinner. Nor does mail blur or filter what it shows: the
// engine draws a wide blur again at each scroll and resize (two blocks of a few bytes each took
// seconds of the web process's time to draw once).
const char* const stillMail =
    "*, *::before, *::after, *::marker, *::placeholder, *::backdrop, *::file-selector-button {"
    " animation-duration: 0s !important; animation-delay: 0s !important;"
    " animation-iteration-count: 1 !important; animation-timeline: auto !important;"
    " transition: none !important; filter: none !important; backdrop-filter: none !important; }"
    " marquee { display: inline !important; }";

std::string partKey(std::int64_t messageId, const std::string& contentId) {
  return std::to_string(messageId) + "/" + contentId;
}

}  // namespace

ReaderPage::ReaderPage(std::shared_ptr<AppModel> model) : model_(model) {
  auto& view = page_.widget();
  view.set_hexpand(true);
  view.set_vexpand(true);
  setAccessibleLabel(view, localized("Message"));
  overlay_.set_child(view);
  linkLabel_.add_css_class("pelwyn-link-target");
  linkLabel_.set_halign(Gtk::Align::START);
  linkLabel_.set_valign(Gtk::Align::END);
  linkLabel_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  linkLabel_.set_max_width_chars(80);
  linkLabel_.set_can_target(false);
  linkLabel_.set_visible(false);
  overlay_.add_overlay(linkLabel_);

  // The scripts of every document go in as one: each of a conversation's frames is a document of
  // its own, and each script a document is given is a unit the engine reads and runs apart. A
  // card's quotes are folded before the layout hold lays the document out.
  static const std::string documentScripts =
      oneScript({scripts::quoteFold, scripts::layoutHold, scripts::fitting, scripts::cardFrame, scripts::focusGuard});
  page_.addScript(documentScripts, true);
  page_.addStyleSheet(stillMail, {std::string(web::pageScheme) + "://*/"});
  page_.addScript(scripts::conversation, false);
  page_.onMessage("reader", [this](JSCValue* value) {
    // Only the conversation page's script posts here: whatever arrives while a single message
    // (or nothing of ours) is shown is refused, so that no action is carried out for it.
    if (!jsc_value_is_string(value) || !pageMessage || !conversation_) return;
    gchar* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    pageMessage(message);
  });
  page_.onMessage("pieces", [this](JSCValue* value) {
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string token = text ? text : "";
    g_free(text);
    sendRest(token);
  });
  page_.linkHovered = [this](const std::string& address) {
    linkLabel_.set_text(address);
    linkLabel_.set_visible(!address.empty());
  };
  page_.linkActivated = [this](const std::string& address) {
    if (openLink) openLink(address);
  };
  page_.parts = [this](const std::string& address, std::function<void(std::optional<web::Part>)> answer) {
    answerPart(address, std::move(answer));
  };
  // A long message's document put out of sight by its container (another view shown in its place,
  // or the page hidden) goes once the main loop is idle: letting it go takes the engine tens of
  // milliseconds, which would otherwise come before the next page it shows (a short one's takes
  // a few, less than loading it again would). It comes back when the page is seen again and
  // nothing else was asked for meanwhile. A page out of sight with a view around it (another part
  // of the window shown) keeps its document, and where it was read.
  overlay_.signal_unmap().connect([this] {
    showAgain_.disconnect();
    if (letGo_.connected()) return;
    letGo_ = Glib::signal_idle().connect([this] {
      const bool putAway = !overlay_.get_visible() || !overlay_.get_child_visible();
      if (!conversation_ && long_ && putAway && !overlay_.get_mapped()) {
        page_.letGo();
        requestLetGo_ = request_;
      }
      return false;
    });
  });
  overlay_.signal_map().connect([this] {
    letGo_.disconnect();
    if (!page_.letGoOf() || showAgain_.connected()) return;
    // Later, so that a message shown with the page (the usual case) takes its place instead.
    showAgain_ = Glib::signal_idle().connect([this] {
      if (page_.letGoOf() && request_ == requestLetGo_ && overlay_.get_mapped()) page_.showAgain();
      return false;
    });
  });
}

ReaderPage::~ReaderPage() {
  letGo_.disconnect();
  showAgain_.disconnect();
  *self_ = nullptr;
  page_.parts = nullptr;
  // The view leaves the overlay through it, while both are whole.
  overlay_.unset_child();
}

std::string ReaderPage::tokenFor(std::int64_t messageId) {
  if (auto found = tokenOf_.find(messageId); found != tokenOf_.end()) return found->second;
  std::string token = newPartToken();
  tokens_[token] = messageId;
  tokenOf_[messageId] = token;
  return token;
}

void ReaderPage::answerPart(const std::string& address, std::function<void(std::optional<web::Part>)> answer) {
  const PartAddress part = parsePartAddress(address);
  std::optional<std::int64_t> messageId;
  if (part.token) {
    if (auto found = tokens_.find(*part.token); found != tokens_.end()) messageId = found->second;
  } else {
    // An address the scoping did not see (written with character references) names a part of
    // the one message a single-message page shows, and of no message in a conversation.
    messageId = sole_;
  }
  if (!messageId || part.contentId.empty()) {
    answer(std::nullopt);
    return;
  }
  const std::string key = partKey(*messageId, part.contentId);
  for (auto at = cache_.begin(); at != cache_.end(); ++at) {
    if (at->key != key) continue;
    cache_.splice(cache_.begin(), cache_, at);
    answer(cache_.front().part);
    return;
  }
  std::weak_ptr<ReaderPage*> alive = self_;
  auto done = [alive, key, answer = std::move(answer)](std::optional<web::Part> part) {
    // The answer goes to WebKit even when the page went; the cache only while it is there.
    if (auto held = alive.lock(); held && *held && part) {
      ReaderPage* self = *held;
      self->cache_.push_front({key, *part});
      self->cacheBytes_ += part->data.size();
      while (self->cacheBytes_ > partCacheBytes && self->cache_.size() > 1) {
        self->cacheBytes_ -= self->cache_.back().part.data.size();
        self->cache_.pop_back();
      }
    }
    answer(std::move(part));
  };
  if (fetchPart) {
    fetchPart(*messageId, part.contentId, std::move(done));
    return;
  }
  auto model = model_.lock();
  std::shared_ptr<MessageContentService> content =
      model && model->mailActions ? model->mailActions->content() : std::shared_ptr<MessageContentService>();
  if (!content) {
    done(std::nullopt);
    return;
  }
  const std::int64_t id = *messageId;
  const std::string contentId = part.contentId;
  auto finish = std::make_shared<std::function<void(std::optional<web::Part>)>>(std::move(done));
  model->spawn([content, id, contentId, finish]() -> asio::awaitable<void> {
    std::optional<MessagePart> fetched;
    try {
      fetched = co_await content->inlinePart(id, contentId);
    } catch (const std::exception&) {
      // The page shows the part missing; nothing is reported.
    }
    if (!fetched) {
      (*finish)(std::nullopt);
      co_return;
    }
    (*finish)(web::Part{std::move(fetched->data), std::move(fetched->mimeType)});
  });
}

void ReaderPage::showMessage(const quenvale::Message& message, bool allowRemote, const ReadingAppearance& appearance,
                             const std::string& printHeader) {
  const std::int64_t id = message.id.value_or(0);
  const std::string& html = message.bodyHTML ? *message.bodyHTML : std::string();
  const std::string key = std::to_string(id) + (allowRemote ? "-true-" : "-false-") + appearanceKey(appearance) + "-" +
                          std::to_string(std::hash<std::string>{}(html)) + "-" +
                          std::to_string(std::hash<std::string>{}(printHeader));
  if (!conversation_ && key == singleKey_) return;
  singleKey_ = key;
  // Until the page's text is read, a screen reader hears none of an earlier message's.
  setAccessibleText(page_.widget(), "");
  remoteBlocked_.reset();
  conversation_ = false;
  tokens_.clear();
  tokenOf_.clear();
  sole_ = id;
  const std::uint64_t request = ++request_;
  rest_.clear();
  restToken_.clear();
  struct Made {
    web::Document document;
    std::string restToken;
    std::vector<std::string> rest;
    bool remoteBlocked = false;
    /// The text the page shows, for a screen reader (setAccessibleText).
    std::string spoken;
  };
  // The search for remote addresses reads the whole body: it is done with the document.
  std::function<Made()> make = [html, text = message.bodyText.value_or(std::string()), token = tokenFor(id), appearance,
                                printHeader, allowRemote, note = localized(fallbackNote)]() {
    Made made;
    std::string document = messageDocument(scopePartAddresses(html, token), printHeader, appearance);
    // A long one is shown by its first part (one the page would read otherwise stays whole: text
    // of ours reaches the page as UTF-8, which a load of the whole text would not check).
    if (g_utf8_validate(document.data(), static_cast<gssize>(document.size()), nullptr)) {
      made.restToken = newPartToken();
      DocumentPieces pieces = splitLongDocument(document, made.restToken);
      made.rest = std::move(pieces.rest);
      document = std::move(pieces.first);
    }
    made.document.html = std::move(document);
    made.document.kind = "message";
    made.document.rules = allowRemote ? web::BlockRules::allowed() : web::BlockRules::blocked();
    made.document.fallbackHTML = blockedFallback(note, text);
    made.remoteBlocked = !allowRemote && findsRemoteContent(html);
    made.spoken = html.empty() ? text : quenvale::HTMLReader::readableText(html);
    return made;
  };
  std::weak_ptr<ReaderPage*> alive = self_;
  prepareOffMain<Made>(std::move(make), [alive, request, id](Made made) {
    auto held = alive.lock();
    if (!held || !*held) return;
    ReaderPage& self = **held;
    if (self.request_ != request) return;
    self.remoteBlocked_ = made.remoteBlocked;
    self.restToken_ = std::move(made.restToken);
    self.long_ = made.document.html.size() >= longDocumentBytes || !made.rest.empty();
    self.rest_ = std::move(made.rest);
    self.page_.load(std::move(made.document));
    // The page's text for a screen reader, which cannot read the page itself.
    setAccessibleText(self.page_.widget(), made.spoken);
    if (self.remoteBlockedFound) self.remoteBlockedFound(id, made.remoteBlocked);
  });
}

std::vector<Card> ReaderPage::showConversation(Conversation conversation) {
  ++request_;
  rest_.clear();
  restToken_.clear();
  conversation_ = true;
  singleKey_.clear();
  sole_.reset();
  tokens_.clear();
  tokenOf_.clear();
  revisions_.clear();
  base_ = page_.newBase();
  web::Document document;
  document.base = base_;
  std::vector<std::string> allowedFrames;
  for (auto& card : conversation.page.cards) {
    auto body = conversation.bodies.find(card.messageId);
    if (card.body != Card::Body::html || body == conversation.bodies.end()) continue;
    card.frameAddress = frameAddress(card.messageId);
    const std::string path = card.frameAddress.substr(base_.size());
    document.frames[path] = cardFrameDocument(scopePartAddresses(body->second, tokenFor(card.messageId)));
    if (conversation.remoteAllowed.count(card.messageId))
      allowedFrames.push_back(cardFramePrefix(base_, card.messageId));
  }
  document.html = conversationPageHTML(conversation.page);
  document.kind = "conversation";
  document.rules =
      conversation.allRemoteAllowed ? web::BlockRules::allowed() : web::BlockRules::forFrames(std::move(allowedFrames));
  std::string text;
  for (const auto& card : conversation.page.cards) text += plainText(card.sender) + "\n" + card.subject + "\n\n";
  document.fallbackHTML = blockedFallback(text);
  page_.load(std::move(document));
  return conversation.page.cards;
}

void ReaderPage::sendRest(const std::string& token) {
  if (conversation_ || rest_.empty() || token != restToken_) return;
  // A call of some tens of kilobytes each time the main loop is idle, so that none holds it: the
  // arguments are written out as script text on the way.
  auto step = [alive = std::weak_ptr<ReaderPage*>(self_), token, request = request_, at = std::size_t{0}]() mutable {
    auto held = alive.lock();
    if (!held || !*held) return false;
    ReaderPage& self = **held;
    if (self.request_ != request || self.restToken_ != token) return false;
    constexpr std::size_t callBytes = 64 * 1024;
    // Each piece an argument of its own (p0, p1, ...), gathered into a list by the call.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    std::string names;
    for (std::size_t bytes = 0, k = 0;
         at < self.rest_.size() && (bytes == 0 || bytes + self.rest_[at].size() <= callBytes); ++at, ++k) {
      const std::string name = "p" + std::to_string(k);
      g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(self.rest_[at].c_str()));
      names += (k ? ", " : "") + name;
      bytes += self.rest_[at].size();
    }
    const bool last = at == self.rest_.size();
    g_variant_builder_add(&builder, "{sv}", "token", g_variant_new_string(token.c_str()));
    self.page_.call("if (window.pelwynRest) pelwynRest.add(token, [" + names + "], " + (last ? "true" : "false") + ");",
                    g_variant_builder_end(&builder));
    return !last;
  };
  Glib::signal_idle().connect(std::move(step));
}

std::string ReaderPage::frameAddress(std::int64_t messageId) {
  const int revision = revisions_[messageId]++;
  return base_ + cardFramePath(messageId, revision);
}

void ReaderPage::updateCard(const Card& card, const std::optional<std::string>& bodyDocument, bool last) {
  if (!conversation_) return;
  const auto parts = cardParts(card);
  if (bodyDocument && card.body == Card::Body::html && !card.frameAddress.empty())
    page_.serveFrame(card.frameAddress.substr(base_.size()),
                     cardFrameDocument(scopePartAddresses(*bodyDocument, tokenFor(card.messageId))));
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_int64(card.messageId));
  g_variant_builder_add(&builder, "{sv}", "top", g_variant_new_string(parts.top.c_str()));
  g_variant_builder_add(&builder, "{sv}", "body", g_variant_new_string(parts.body.c_str()));
  // The engine takes no truth values as arguments (it refuses the whole call): these go as 0 or 1.
  g_variant_builder_add(&builder, "{sv}", "changed", g_variant_new_int32(bodyDocument.has_value() ? 1 : 0));
  g_variant_builder_add(&builder, "{sv}", "files", g_variant_new_string(parts.files.c_str()));
  g_variant_builder_add(&builder, "{sv}", "filesKey", g_variant_new_string(parts.filesKey.c_str()));
  g_variant_builder_add(&builder, "{sv}", "last", g_variant_new_int32(last ? 1 : 0));
  g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(cardLabel(card).c_str()));
  page_.call(
      "if (window.pelwynConversation) {"
      " pelwynConversation.setCard(id, top, changed ? body : null, files, filesKey, last);"
      " pelwynConversation.setLabel(id, label); }",
      g_variant_builder_end(&builder));
}

void ReaderPage::setZoom(double zoom) {
  if (webkit_web_view_get_zoom_level(page_.view()) == zoom) return;
  // The page is scaled where it stands, never loaded again: a conversation's cards keep their
  // frames, their unfolded quotes and the place they are scrolled to, and each frame reports its
  // height at the new scale.
  webkit_web_view_set_zoom_level(page_.view(), zoom);
  if (conversation_)
    page_.run(
        "for (const f of document.querySelectorAll('iframe.frame')) {"
        " try { const w = f.contentWindow; if (w && w.pelwynPostHeight) w.pelwynPostHeight(); } catch (e) {} }");
}

std::string ReaderPage::blockedFallback(const std::string& text) {
  return blockedFallback(localized(fallbackNote), text);
}

std::string ReaderPage::blockedFallback(const std::string& note, std::string_view text) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style>body { margin: 20px 24px; font: 14px system-ui, "
      "sans-serif; color: #1d1d1f; background: #fff; } .note { padding: 8px 12px; border-radius: 6px; background: "
      "#fdf0d5; margin-bottom: 16px; } pre { white-space: pre-wrap; overflow-wrap: anywhere; font: inherit; }"
      "</style></head><body><div class=\"note\" role=\"alert\">";
  html += escapeHTML(note);
  html += "</div><pre>" + escapeHTML(text) + "</pre></body></html>";
  return html;
}

}  // namespace kestovar::reader
