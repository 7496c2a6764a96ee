#pragma once
// What reply drafts and translations with a cloud provider need: the providers with their names,
// key names and models, the prompts of a reply built from a whole conversation and of a
// translation, the part of a message its author wrote, and the user texts of failed requests.
// The requests themselves are sent by the streamed chat; everything here is pure.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvale {

class CloudAssistant {
 public:
  using Date = std::chrono::system_clock::time_point;

  enum class Provider { claude, openAI };

  /// Every provider, in the order the settings list them.
  static const std::vector<Provider>& allProviders();
  /// The stored form of a provider ("claude", "openAI"), also its identifier.
  static std::string rawValue(Provider provider);
  /// The provider of a stored form; nothing for any other text.
  static std::optional<Provider> provider(std::string_view rawValue);
  static std::string name(Provider provider);     // "Claude"
  static std::string company(Provider provider);  // "Anthropic"
  /// The label of the provider's key, in the user's language.
  static std::string keyName(Provider provider);
  static std::string defaultModel(Provider provider);
  /// The fixed start of the provider's API keys.
  static std::string keyPrefix(Provider provider);
  /// The models offered in the settings: identifier and display name.
  static std::vector<std::pair<std::string, std::string>> models(Provider provider);

  /// One message of a conversation.
  struct Entry {
    std::string from;  // the sender as shown
    bool isMine = false;
    Date date;
    std::string subject;
    std::string text;  // the message's own text
  };

  struct Request {
    std::vector<Entry> conversation;  // oldest first; the last is the one to answer
    std::string me;                   // the user's name as they sign; may be empty
    std::optional<std::string> note;  // what the reply should say
  };

  /// A failed request, with the text shown to the user.
  class Failure : public std::runtime_error {
   public:
    enum class Kind { noKey, http, refused, empty };
    static Failure noKey(Provider provider) { return Failure(Kind::noKey, provider, 0, {}); }
    /// `message` is the provider's own text, possibly empty.
    static Failure http(Provider provider, int status, std::string message) {
      return Failure(Kind::http, provider, status, std::move(message));
    }
    static Failure refused(Provider provider) { return Failure(Kind::refused, provider, 0, {}); }
    static Failure empty(Provider provider) { return Failure(Kind::empty, provider, 0, {}); }

    Kind kind() const { return kind_; }
    Provider provider() const { return provider_; }
    int status() const { return status_; }
    const std::string& message() const { return message_; }
    /// The description shown to the user, in the user's language.
    std::string userDescription() const;
    bool operator==(const Failure& other) const {
      return kind_ == other.kind_ && provider_ == other.provider_ && status_ == other.status_ &&
             message_ == other.message_;
    }

   private:
    Failure(Kind kind, Provider provider, int status, std::string message);
    Kind kind_;
    Provider provider_;
    int status_;
    std::string message_;
  };

  /// The system prompt of a reply draft.
  static std::string instructions(const Request& request);
  /// The one user message of a reply draft: the conversation, newest message always kept, older
  /// ones dropped from the oldest side to stay within the size limit.
  static std::string transcript(const Request& request);
  /// The system prompt of a translation into `language` (a language name as the user reads it).
  static std::string translationInstructions(std::string_view language);
  /// The part of a message its author wrote above the quoted earlier message, trimmed; the whole
  /// text when that part is empty.
  static std::string ownPart(std::string_view text);

  /// Characters of one message text a reply request carries, and of all its messages together.
  static constexpr std::size_t messageLimit = 12000;
  static constexpr std::size_t conversationLimit = 240000;
};

}  // namespace quenvale
