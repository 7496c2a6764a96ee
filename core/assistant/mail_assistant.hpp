#pragma once
// The mail assistant's tasks on one message (summarise, answer a question, translate, draft a
// reply) on the on-device model, and the pieces of mail understanding they rest on: the part of a
// message its sender wrote, the quoted earlier message, the sender's first name and the clean-up
// of model output. Static operations on plain values; nothing is kept between calls.
//
// Lengths count user-perceived characters. Texts are split into lines at line feeds; a carriage
// return just before a line feed belongs to the line end, so mail with CR LF line ends reads the
// same as mail with bare line feeds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assistant/on_device_model.hpp"

namespace quenvale {

class MailAssistant {
 public:
  using Date = std::chrono::system_clock::time_point;

  /// One message to work on.
  struct Input {
    std::string from;  // the sender as shown: a name, an address, or a name and <address>
    std::string to;    // the recipients as shown
    Date date;
    std::string subject;
    std::string body;                 // plain text, quoted earlier messages included
    std::vector<std::string> thread;  // earlier messages as text, oldest first
    std::string me;                   // the user's name as they sign; may be empty
  };

  /// What to do with the message.
  struct DraftReply {
    std::optional<std::string> note;  // what the reply must say; an empty note still counts
    bool operator==(const DraftReply&) const = default;
  };
  struct Ask {
    std::string question;
    bool operator==(const Ask&) const = default;
  };
  struct Translate {
    std::string language;  // a language identifier such as "de"
    bool operator==(const Translate&) const = default;
  };
  struct Summarize {
    bool operator==(const Summarize&) const = default;
  };
  using Task = std::variant<DraftReply, Ask, Translate, Summarize>;

  /// Whether the on-device model can be used, and if not the text that tells the user why.
  class Availability {
   public:
    static Availability available() { return Availability(std::nullopt); }
    static Availability unavailable(std::string message) { return Availability(std::move(message)); }
    bool isAvailable() const { return !message_; }
    /// The user text of an unavailable model; empty when it is available.
    std::string message() const { return message_.value_or(std::string()); }
    bool operator==(const Availability&) const = default;

   private:
    explicit Availability(std::optional<std::string> message) : message_(std::move(message)) {}
    std::optional<std::string> message_;
  };

  /// The error raised when the on-device engine is asked for something it cannot do.
  class AssistantError : public std::runtime_error {
   public:
    enum class Kind { unavailable };
    static AssistantError unavailable() { return AssistantError(Kind::unavailable); }
    Kind kind() const { return kind_; }
    /// The description shown to the user, in the user's language.
    std::string userDescription() const;
    bool operator==(const AssistantError& other) const { return kind_ == other.kind_; }

   private:
    explicit AssistantError(Kind kind);
    Kind kind_;
  };

  /// The state of `model` (the system's own by default), read afresh on every call.
  static Availability availability(const OnDeviceModel& model = systemOnDeviceModel());

  /// Runs `task` on `input` with `model`, calling `update` with `tidy` of the whole answer so far
  /// each time it grows; the last call carries the final answer. Runs on the caller's thread (give
  /// it a thread or task of its own to keep the caller free). Does not check availability: callers
  /// read `availability` first. A failure of the model is passed on unchanged; a requested `stop`
  /// ends the work without an error and without further updates.
  static void run(const Task& task, const Input& input, OnDeviceModel& model,
                  const std::function<void(const std::string&)>& update, std::stop_token stop = {});

  /// The instructions of every task's session.
  static const std::string& instructions();

  /// Model output cleaned up: a line equal (ignoring spaces and tabs at its ends) to the line kept
  /// just before it is dropped, and spaces and tabs at line ends are removed.
  static std::string tidy(std::string_view text);

  /// The lines the sender wrote above the quoted earlier message, trimmed; empty lines and lines
  /// beginning with ">" are left out.
  static std::vector<std::string> ownText(std::string_view body);

  /// The quoted earlier message without its quote marks, from the first quote-start line or
  /// ">" line on, empty lines left out; empty when nothing is quoted.
  static std::string quotedText(std::string_view body);

  /// The sender's first name, from a sign-off in the body or else from the sender's display name.
  static std::optional<std::string> senderFirstName(const Input& input);

  /// The first name of a signature line that follows a sign-off, if the line looks like one.
  static std::optional<std::string> signOffName(std::string_view line);

  /// Whether a name or signature looks like an organisation rather than a person.
  static bool looksLikeOrganisation(std::string_view text);

  /// The prompt of `task` on `input`.
  static std::string prompt(const Task& task, const Input& input);

  /// The prompt of a reply draft.
  static std::string replyPrompt(const std::optional<std::string>& note, const Input& input);

  /// The English name of a language identifier ("de" gives "German"); the identifier itself when
  /// it has none.
  static std::string languageName(std::string_view identifier);

  /// A date as the current locale writes it in full, with a short time.
  static std::string fullDate(Date date);

  // Rewrites of a passage the user is writing, and requests for an outside assistant.

  /// The ways a passage can be rewritten, in the order of the editor's menu.
  enum class RefineStyle { improve, friendlier, professional, shorter, grammar };
  static const std::vector<RefineStyle>& allRefineStyles();
  /// The stored form of a style ("improve"), also its identifier.
  static std::string rawValue(RefineStyle style);
  /// The style of a stored form; nothing for any other text.
  static std::optional<RefineStyle> refineStyle(std::string_view rawValue);
  /// The menu title, in the user's language.
  static std::string title(RefineStyle style);
  /// What the model is told to do, as part of a sentence ("so it reads clearly and naturally").
  static std::string phrase(RefineStyle style);

  /// The system text of a rewrite.
  static const std::string& refineSystem();
  /// The characters of the passage a rewrite prompt carries.
  static constexpr std::size_t refineLimit = 6000;

  /// The prompt of a rewrite: the instruction, then at most `refineLimit` characters of the passage.
  static std::string refinePrompt(std::string_view passage, RefineStyle style);
  /// The rewrite done in one step on `model`: its answer tidied and trimmed. Fails with
  /// `AssistantError::unavailable()` when the model is unavailable, and passes the model's own
  /// failures on unchanged.
  static std::string refine(std::string_view passage, RefineStyle style, OnDeviceModel& model = systemOnDeviceModel(),
                            std::stop_token stop = {});
  /// The same rewrite asked of an outside assistant, with the whole passage.
  static std::string refineHandoffPrompt(std::string_view passage, RefineStyle style);

  /// What an outside assistant connected through the MCP connector is asked to do with a message.
  enum class Handoff { summarize, draftReply, related, schedule };
  /// The request, in the user's voice, naming the message by its database identifier.
  static std::string handoffPrompt(Handoff kind, std::int64_t messageId, std::string_view subject,
                                   std::string_view from, Date date);
};

}  // namespace quenvale
