#pragma once
// PanelTools: the application's own assistant panel uses the same tools as outside clients, run
// in-process through MCPTools: no HTTP, no token and no scope check (the panel acts for the user,
// who approves each call that changes something). Calls are audited under "AI panel", and UTC times
// in answers are shown in the user's zone.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/tools/mcp_tools.hpp"
#include "core/icalendar/time_zone.hpp"

namespace mailapi {

class PanelTools {
 public:
  /// A tool as the panel's model sees it.
  struct Spec {
    std::string name;
    std::string title;
    std::string description;
    std::string inputSchema;  ///< JSON text
    bool operator==(const Spec&) const = default;
  };
  struct PreviewLine {
    std::string label;
    std::string value;
    bool operator==(const PreviewLine&) const = default;
  };
  /// What a changing call's argument names, as its approval card shows it in place of the id.
  struct Target {
    std::string key;  ///< the argument ("ids", "id", "reply_to_id", "forward_id")
    std::string label;
    std::string value;
    bool operator==(const Target&) const = default;
  };
  struct Answer {
    std::string text;
    bool isError = false;
    bool operator==(const Answer&) const = default;
  };

  PanelTools(MCPTools tools, std::shared_ptr<quenvale::AppDatabase> db);
  /// The panel's tools over the store and the engine, with a mail service of their own.
  static PanelTools make(std::shared_ptr<quenvale::AppDatabase> db, std::shared_ptr<MailEngine> engine);

  /// One per tool, in catalogue order; made once.
  static const std::vector<Spec>& specs();
  /// The tool's title; its name when it has none or is no tool.
  static std::string title(const std::string& name);
  /// The one-line audit detail of the arguments.
  static std::string summary(const std::string& name, const std::string& arguments);
  /// Whether the call waits for the user's approval.
  static bool changes(const std::string& name, const std::string& arguments);
  /// The lines of the approval card of a send_email call. Nothing is saved or sent. Throws the
  /// errors of preparing the message.
  asio::awaitable<std::vector<PreviewLine>> sendPreview(std::string arguments) const;
  /// What the ids of a changing call name, for its approval card: each email by its sender,
  /// subject and date, an event by its title and time (at most `maxTargets` emails, then how
  /// many more). An id that names nothing says so. Nothing for a call without such ids.
  asio::awaitable<std::vector<Target>> targets(std::string name, std::string arguments) const;
  static constexpr std::size_t maxTargets = 50;
  /// Runs a call and gives the text for the model; never throws.
  asio::awaitable<Answer> run(std::string name, std::string arguments) const;

  /// The text with every UTC time ("2026-10-30T11:00:00Z", fractions allowed) written in the zone
  /// with its offset ("2026-10-30T14:00:00+03:00"); other times are left alone.
  static std::string localTimes(std::string_view text, const quenvale::TimeZone& zone);
  /// Plain text of simple HTML: scripts and styles dropped, line breaks for <br> and block ends,
  /// tags removed, six entities decoded once, at most one blank line in a row, trimmed.
  static std::string htmlToText(std::string_view html);
  /// The arguments as an object; text that is not a JSON object reads as an empty one.
  static nlohmann::json decodeArguments(const std::string& arguments);

  /// The client name of the panel's audit entries.
  static constexpr const char* auditName = "AI panel";

 private:
  MCPTools tools_;
  std::shared_ptr<quenvale::AppDatabase> db_;
};

}  // namespace mailapi
