// The assistant panel's tools.

#include "api/tools/panel_tools.hpp"

#include <cstdio>

#include "api/tools/tool_catalogue.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/store/app_database.hpp"
#include "core/support/localized.hpp"
#include "core/support/store_json.hpp"
#include "core/text/html_entities.hpp"

namespace mailapi {

namespace {

using nlohmann::json;

/// The entries of a recipient list, as a header shows them.
std::string entries(const std::vector<quenvale::EmailAddress>& addresses) {
  std::string text;
  for (const auto& address : addresses) {
    if (!text.empty()) text += ", ";
    text += quenvale::OutgoingMessage::entry(address.name, address.address);
  }
  return text;
}

// A missing key, the text "true" or the number 1 all read as false: only a JSON boolean true
// counts.
bool isTrue(const json& arguments, const char* key) {
  const auto it = arguments.find(key);
  return it != arguments.end() && it->is_boolean() && it->get<bool>();
}

// A plain range test, so it depends on no locale and takes bytes of multi-byte UTF-8 characters
// without trouble.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Whether `text[at, at + count)` holds only digits.
bool allDigits(std::string_view text, std::size_t at, std::size_t count) {
  // Checked before the loop so that a text ending too early gives false instead of being read past
  // its end.
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (!isDigit(text[i])) return false;
  return true;
}

/// The length of a UTC time "yyyy-MM-ddTHH:mm:ss[.fff]Z" starting at `at`, or 0.
std::size_t utcTimeLength(std::string_view text, std::size_t at) {
  auto is = [&](std::size_t i, char c) { return at + i < text.size() && text[at + i] == c; };
  // The offsets follow the fixed layout: in "2024-05-01T09:30:00Z" the dashes stand at 4 and 7,
  // the T at 10, the colons at 13 and 16.
  if (!allDigits(text, at, 4) || !is(4, '-') || !allDigits(text, at + 5, 2) || !is(7, '-') ||
      !allDigits(text, at + 8, 2) || !is(10, 'T') || !allDigits(text, at + 11, 2) || !is(13, ':') ||
      !allDigits(text, at + 14, 2) || !is(16, ':') || !allDigits(text, at + 17, 2))
    return 0;
  std::size_t end = at + 19;
  if (end < text.size() && text[end] == '.') {
    std::size_t fraction = end + 1;
    while (fraction < text.size() && isDigit(text[fraction])) ++fraction;
    // A dot needs at least one digit after it; any number of digits is accepted.
    if (fraction == end + 1) return 0;
    end = fraction;
  }
  // Without a fraction end is 19 and the length 20; with ".250" they are 23 and 24. A time with an
  // offset such as "+02:00" has no Z here and gives 0, so times already made local are left alone.
  return end < text.size() && text[end] == 'Z' ? end + 1 - at : 0;
}

/// The instant of a matched UTC time whose fields are a real date and time.
std::optional<quenvale::Instant> readUTCTime(std::string_view match) {
  // The caller checked only the shape, so "2024-13-45T99:00:00Z" can arrive here. Whether the
  // reader throws or returns nothing, the result is nothing and the caller keeps the original
  // text.
  try {
    const json value = std::string(match);
    const auto date = tool_arguments::readDateValue(&value, "start");
    if (!date) return std::nullopt;
    return quenvale::instantFromSeconds(std::chrono::duration<double>(date->time_since_epoch()).count());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Whether `text` at `at` starts with the lower-case ASCII `word`, any letter case.
bool startsWithFolded(std::string_view text, std::size_t at, std::string_view word) {
  // The subtraction is unsigned, so `at` must not exceed the text's size; a position exactly at
  // the end is fine and matches no word.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

/// Scripts and styles with their content: "<script ...>" up to the first "</script>" (the same name,
/// any case). An opening without its closing stays; once a name has no closing after some point,
/// no later opening of it can have one, so the search for it stops.
std::string withoutScripts(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  // One flag for each entry of `names`, in the same order. Without them, a text with many unclosed
  // openings would be scanned to its end once for each of them.
  bool unclosed[2] = {false, false};
  static constexpr std::string_view names[2] = {"script", "style"};
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      bool removed = false;
      for (int n = 0; n < 2 && !removed; ++n) {
        if (unclosed[n] || !startsWithFolded(html, i + 1, names[n])) continue;
        const std::size_t tagEnd = html.find('>', i + 1 + names[n].size());
        // With no ">" in the rest of the text, no later opening of this name can be complete
        // either, so the flag may be set for good.
        if (tagEnd == std::string_view::npos) {
          unclosed[n] = true;
          continue;
        }
        const std::string closing = "</" + std::string(names[n]) + ">";
        // The scan starts after the opening tag's own ">" and looks for the exact closing tag in
        // any letter case; the test for "<" spares the longer comparison at most positions.
        std::size_t close = tagEnd + 1;
        while (close < html.size() && !(html[close] == '<' && startsWithFolded(html, close, closing))) ++close;
        if (close >= html.size()) {
          unclosed[n] = true;
          continue;
        }
        // Continues right behind the closing tag: "a<script>x</script>b" becomes "ab".
        i = close + closing.size();
        removed = true;
      }
      // Goes back to the loop's start without copying, so that a script directly following this
      // one is recognised too.
      if (removed) continue;
    }
    out += html[i++];
  }
  return out;
}

/// "<br>", "<br/>", "<br  />" (any case, white space before the slash) and the end tags of blocks.
std::size_t lineBreakTagLength(std::string_view html, std::size_t at) {
  // The result is the tag's length, or 0 when no line-break tag starts here. A "<br" with
  // attributes gives 0, so htmlToText later drops it like any other tag, without a line break.
  if (startsWithFolded(html, at, "<br")) {
    std::size_t i = at + 3;
    while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n' || html[i] == '\r' ||
                               html[i] == '\f' || html[i] == '\v'))
      ++i;
    if (i < html.size() && html[i] == '/') ++i;
    if (i < html.size() && html[i] == '>') return i + 1 - at;
  }
  if (startsWithFolded(html, at, "</")) {
    static constexpr std::string_view blocks[] = {"p",  "div", "li", "tr", "blockquote", "h1",
                                                  "h2", "h3",  "h4", "h5", "h6"};
    // The ">" must follow the name directly, which keeps "</pre>" from passing as "</p>". The 3
    // counts "</" and ">", so "</p>" has length 4.
    for (const auto block : blocks)
      if (startsWithFolded(html, at + 2, block) && at + 2 + block.size() < html.size() &&
          html[at + 2 + block.size()] == '>')
        return block.size() + 3;
  }
  return 0;
}

}  // namespace

PanelTools::PanelTools(MCPTools tools, std::shared_ptr<quenvale::AppDatabase> db)
    : tools_(std::move(tools)), db_(std::move(db)) {}

PanelTools PanelTools::make(std::shared_ptr<quenvale::AppDatabase> db, std::shared_ptr<MailEngine> engine) {
  // `db` is copied into both places: the service and the panel's own lookups and audit entries
  // work on the same database object.
  return PanelTools(MCPTools(MailService(db, std::move(engine))), db);
}

const std::vector<PanelTools::Spec>& PanelTools::specs() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; initialisation of a local static is thread-safe.
  static const std::vector<Spec> made = [] {
    std::vector<Spec> list;
    for (const auto& definition : catalogue::definitions()) {
      const json& d = definition.description;
      Spec spec;
      spec.name = definition.name();
      // A missing title, or one that is not a string, falls back to the tool's name, as in
      // title().
      spec.title = d.contains("title") && d["title"].is_string() ? d["title"].get<std::string>() : spec.name;
      spec.description =
          d.contains("description") && d["description"].is_string() ? d["description"].get<std::string>() : "";
      // The schema is handed on as JSON text; a tool without one gets an object schema with no
      // properties.
      spec.inputSchema = d.contains("inputSchema") ? quenvale::escapeSlashes(d["inputSchema"].dump())
                                                   : R"({"type":"object","properties":{}})";
      list.push_back(std::move(spec));
    }
    return list;
  }();
  return made;
}

std::string PanelTools::title(const std::string& name) {
  const auto* definition = catalogue::definition(name);
  if (!definition) return name;
  const auto it = definition->description.find("title");
  return it != definition->description.end() && it->is_string() ? it->get<std::string>() : name;
}

json PanelTools::decodeArguments(const std::string& arguments) {
  // With exceptions switched off, malformed text gives a discarded value, which is no object.
  // Empty text, broken JSON, arrays and plain values therefore all become an empty object.
  json value = json::parse(arguments, nullptr, false);
  return value.is_object() ? value : json::object();
}

std::string PanelTools::summary(const std::string&, const std::string& arguments) {
  return ToolSet::auditDetail(decodeArguments(arguments));
}

bool PanelTools::changes(const std::string& name, const std::string& arguments) {
  const auto* definition = catalogue::definition(name);
  // A name the catalogue doesn't know counts as changing something, the cautious answer.
  if (!definition) return true;
  const json decoded = decodeArguments(arguments);
  // Decided before the annotations are looked at, because this tool's effect depends on its
  // arguments: only save=true counts as a change.
  if (name == "get_attachment") return isTrue(decoded, "save");
  const json& annotations = definition->description.value("annotations", json::object());
  if (isTrue(annotations, "readOnlyHint")) return false;
  // MCPTools::confirmed lets a call act only with confirm=true, so without it these calls count as
  // changing nothing. Every other tool not marked read-only counts as a change whatever its
  // arguments.
  if (name == "send_email" || name == "delete_event" || name == "delete_contact" || name == "clean_duplicates")
    return isTrue(decoded, "confirm");
  return true;
}

asio::awaitable<std::vector<PanelTools::PreviewLine>> PanelTools::sendPreview(std::string arguments) const {
  // Throws on the first bad argument, before any message is prepared, so there is nothing to clean
  // up yet.
  const json decoded = MCPTools::checkedArguments("send_email", decodeArguments(arguments));
  MailService::Composition composition;
  composition.to = tool_arguments::text(decoded, "to").value_or("");
  composition.cc = tool_arguments::text(decoded, "cc");
  composition.subject = tool_arguments::text(decoded, "subject").value_or("");
  composition.body = tool_arguments::text(decoded, "body").value_or("");
  composition.accountId = tool_arguments::integer(decoded, "account_id");
  composition.replyTo = tool_arguments::integer(decoded, "reply_to_id");
  composition.extras = tool_arguments::readExtras(decoded);

  const MailService& service = tools_.service();
  // The prepared message may come with a temporary folder. From here on each way out has to remove
  // it, which is why the try block wraps all the work that follows.
  auto prepared = co_await service.prepareMessage(composition, true);
  std::vector<PreviewLine> lines;
  try {
    const auto signature = service.resolveSignature(composition.extras.signature, prepared.account.id.value_or(0));
    std::optional<quenvale::Message> answered, forwarded;
    // The id may match no stored message; the "Replying to" line is then left out, and
    // "Forwarding" likewise.
    if (composition.replyTo) answered = db_->message(*composition.replyTo);
    if (composition.extras.forwardId) forwarded = db_->message(*composition.extras.forwardId);

    const auto& message = prepared.message;
    auto line = [&](const char* label, std::string value) {
      lines.push_back({quenvale::localized(label), std::move(value)});
    };
    line("From", prepared.account.email);
    line("To", entries(message.to));
    if (!message.cc.empty()) line("Cc", entries(message.cc));
    if (!message.bcc.empty()) line("Bcc", entries(message.bcc));
    line("Subject", composition.subject);
    if (answered) line("Replying to", answered->subject);
    if (forwarded) line("Forwarding", forwarded->subject);
    if (signature) line("Signature", signature->name);
    if (!message.attachments.empty()) {
      std::string names;
      for (const auto& file : message.attachments) names += (names.empty() ? "" : ", ") + file.filename().string();
      line("Attachments", names);
    }
    line("Text", message.textBody);
    // Shown only when the caller gave an HTML body of its own, and as plain text, since a preview
    // line holds text.
    if (composition.extras.htmlBody) line("Formatted text", htmlToText(message.htmlBody.value_or("")));
  } catch (...) {
    // Removes the folder on failure and passes the same exception on; the call after the block
    // does it on success.
    MailService::removeTemporaryFolder(prepared.temporaryFolder);
    throw;
  }
  MailService::removeTemporaryFolder(prepared.temporaryFolder);
  co_return lines;
}

namespace {

std::string localTime(quenvale::Date date) {
  // Goes through the same conversion as the tool answers, so both show times in one format; a text
  // not in the UTC form would come back unchanged.
  return PanelTools::localTimes(isoDateText(date), quenvale::TimeZone::current());
}

}  // namespace

asio::awaitable<std::vector<PanelTools::Target>> PanelTools::targets(std::string name, std::string arguments) const {
  // The arguments are not checked against the schema here, so each value's type is tested before
  // use and a bad one gets a text of its own instead of an exception.
  const json decoded = decodeArguments(arguments);
  std::vector<Target> out;
  auto email = [&](const json& id) {
    if (!id.is_number_integer()) return quenvale::localized("(not an email id)");
    const auto message = db_->message(id.get<std::int64_t>());
    if (!message) return quenvale::localized("(no such email)") + " " + std::to_string(id.get<std::int64_t>());
    const std::string subject = message->subject.empty() ? quenvale::localized("(No Subject)") : message->subject;
    return quenvale::OutgoingMessage::entry(message->fromName, message->fromAddress) + " \u2014 \u201c" + subject +
           "\u201d \u2014 " + localTime(message->date);
  };
  if (const auto ids = decoded.find("ids"); ids != decoded.end() && ids->is_array()) {
    // The count covers all ids, including those cut off by the limit and those that match no
    // email.
    std::string value =
        quenvale::localizedCount("%lld email", "%lld emails", static_cast<long long>(ids->size())) + ":";
    std::size_t shown = 0;
    for (const auto& id : *ids) {
      // Were the limit 10, 12 ids would give ten lines and then "…and 2 more".
      if (shown == maxTargets) {
        value += "\n" + quenvale::localizedCount("\u2026and %lld more", "\u2026and %lld more",
                                                 static_cast<long long>(ids->size() - shown));
        break;
      }
      value += "\n" + email(id);
      ++shown;
    }
    out.push_back({"ids", quenvale::localized("Emails"), std::move(value)});
  }
  for (const auto& [key, label] : {std::pair{"reply_to_id", "Replying to"}, std::pair{"forward_id", "Forwarding"}})
    if (const auto id = decoded.find(key); id != decoded.end())
      out.push_back({key, quenvale::localized(label), email(*id)});
  if (name == "update_event" || name == "delete_event") {
    if (const auto id = decoded.find("id"); id != decoded.end() && id->is_string()) {
      std::string value;
      try {
        const auto event = tools_.service().event(id->get<std::string>());
        // The local time starts with "yyyy-MM-dd", so its first 10 characters are the date, which
        // is all that an all-day event needs.
        value = "\u201c" + event.title + "\u201d \u2014 " +
                (event.allDay ? localTime(event.start).substr(0, 10) : localTime(event.start)) + " \u2013 " +
                (event.allDay ? localTime(event.end).substr(0, 10) : localTime(event.end));
        if (!event.calendar.empty()) value += " (" + event.calendar + ")";
      } catch (const std::exception&) {
        // A failed lookup becomes the value's text, so the other targets are still returned.
        value = quenvale::localized("(no event with this id)");
      }
      out.push_back({"id", quenvale::localized("Event"), std::move(value)});
    }
  }
  co_return out;
}

asio::awaitable<PanelTools::Answer> PanelTools::run(std::string name, std::string arguments) const {
  const json decoded = decodeArguments(arguments);
  const std::string detail = ToolSet::auditDetail(decoded);
  // An unknown tool is answered before anything runs, and leaves no audit entry.
  if (!catalogue::definition(name)) co_return Answer{"Unknown tool " + name + ".", true};
  auto audit = [&](const std::string& text, bool succeeded) {
    try {
      db_->recordAudit(std::nullopt, std::string(auditName), name, text, succeeded);
    } catch (const std::exception&) {
      // The answer matters more than its trace.
    }
  };
  std::string failure;
  try {
    // The fixed caller name matters for confirmations: a value is good only for the caller it was
    // given to, so the request and the confirmed call must use the same one.
    const json items = co_await tools_.call(name, decoded, auditName);
    audit(detail, true);
    std::string text;
    // A flag instead of a test for empty text, so that an empty first part still gets its line
    // break before the next one.
    bool first = true;
    for (const auto& item : items) {
      const std::string type = item.value("type", "");
      std::string part;
      if (type == "text")
        part = item.value("text", "");
      else if (type == "image")
        part = "(An image the panel can't show to the model.)";
      else
        continue;
      if (!first) text += '\n';
      text += part;
      first = false;
    }
    // Converted after joining, so times inside JSON answers become local as well.
    co_return Answer{localTimes(text, quenvale::TimeZone::current()), false};
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A failed call is recorded with its arguments' detail and the reason, and the same reason is
  // returned as the answer.
  audit(detail + " \u2192 " + failure, false);
  co_return Answer{failure, true};
}

std::string PanelTools::localTimes(std::string_view text, const quenvale::TimeZone& zone) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = isDigit(text[i]) ? utcTimeLength(text, i) : 0;
    if (length == 0) {
      out += text[i++];
      continue;
    }
    const auto match = text.substr(i, length);
    // Moves past the match before it is read, so an impossible date is copied once as it stands
    // and the loop goes on.
    i += length;
    const auto instant = readUTCTime(match);
    if (!instant) {
      out += match;
      continue;
    }
    const auto local = zone.local(*instant);
    const int offset = zone.offset(*instant);
    // The sign is taken off first, so both parts of the division are non-negative: an offset of
    // -12600 seconds gives 210 minutes, written as "-03:30".
    const int offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char buffer[40];
    // At two hours ahead of UTC, "2024-05-01T09:30:00.250Z" becomes "2024-05-01T11:30:00+02:00":
    // the fraction is dropped, and the 25 characters fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<long long>(local.year), local.month, local.day, local.hour, local.minute, local.second,
                  offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    out += buffer;
  }
  return out;
}

std::string PanelTools::htmlToText(std::string_view html) {
  // Has to come first: once the tags were gone, the code inside scripts and styles could no longer
  // be told from the text.
  const std::string scriptless = withoutScripts(html);
  // Line breaks first, then every other tag: a line-break tag inside another tag's text goes with it.
  std::string broken;
  broken.reserve(scriptless.size());
  const std::string_view source = scriptless;
  for (std::size_t i = 0; i < source.size();) {
    if (source[i] == '<') {
      if (const auto length = lineBreakTagLength(source, i)) {
        broken += '\n';
        i += length;
        continue;
      }
    }
    broken += source[i++];
  }
  std::string text;
  text.reserve(broken.size());
  // Once no ">" follows, no later "<" opens a tag either: the search is not repeated for each.
  bool closable = true;
  for (std::size_t i = 0; i < broken.size();) {
    // A tag: "<", at least one character, and the next ">".
    if (broken[i] == '<' && closable) {
      const auto end = broken.find('>', i + 1);
      closable = end != std::string::npos;
      // "<>" has nothing between its brackets, so it is no tag and stays in the text.
      if (closable && end > i + 1) {
        i = end + 1;
        continue;
      }
    }
    text += broken[i++];
  }
  // Decoded only after the tags are removed, so that "&lt;b&gt;" ends up as a visible "<b>"
  // instead of being dropped as a tag.
  text = quenvale::html::decodeCommonEntities(text);
  std::string folded;
  folded.reserve(text.size());
  std::size_t breaks = 0;
  for (const char c : text) {
    // Counts the line breaks in a row; the third and later ones are dropped, so at most one empty
    // line remains. Any other character, a space included, starts the count anew.
    breaks = c == '\n' ? breaks + 1 : 0;
    if (breaks <= 2) folded += c;
  }
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t start = 0, end = folded.size();
  while (start < end && isSpace(folded[start])) ++start;
  while (end > start && isSpace(folded[end - 1])) --end;
  // Text of nothing but white space leaves start equal to end and gives an empty string.
  return folded.substr(start, end - start);
}

}  // namespace mailapi
