// The tool descriptions and schemas.

#include "api/tools/tool_catalogue.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>

namespace mailapi::catalogue {

using nlohmann::json;
using quenvale::APIScope;

namespace {

// Builds the fixed list of tools offered to clients, each a JSON description paired with the scope
// a call needs. build() writes the list out as calls to tool(), which takes the raw argument
// schemas, adds limits to them through bound(), and wraps them with the title, text and
// annotations. light() and storeRead() set a flag on a finished entry. definitions() runs build()
// once and keeps the result for the life of the program, and definition() finds an entry by name
// through an index of pointers into that list.
enum class Hints { read, create, change, remove, send };

// Turns a tool's kind into the annotation object clients receive. The catalogue test holds its own
// copy of these five objects and compares them whole, so both must change together.
json annotations(Hints hints) {
  switch (hints) {
    case Hints::read:
      // The two other hints are left out here: whether a call destroys or can be repeated matters
      // only for tools that change something.
      return {{"readOnlyHint", true}, {"openWorldHint", false}};
    case Hints::create:
      return {{"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", false}, {"readOnlyHint", false}};
    // Repeating such a call with the same arguments leaves the same state, for example marking a
    // message read twice; that is what separates it from create, where a second call adds a second
    // item.
    case Hints::change:
      return {{"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", false}};
    // Also used for edits that overwrite or clear existing values, such as update_event, not only
    // for deletions.
    case Hints::remove:
      return {{"destructiveHint", true}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", false}};
    // The one kind with an open world: its effect leaves the user's own data and reaches other
    // people.
    case Hints::send:
      return {{"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", true}, {"readOnlyHint", false}};
  }
  // Not reached for the five named values, since each case returns; any other value would give an
  // empty object.
  return json::object();
}

// Makes the schema of a single value. Description and enum are stored only when given, so
// argument("string") is exactly {"type":"string"}. The presence of "enum" matters later: bound()
// sets no length on a string with a fixed set of values.
json argument(const char* type, const std::string& description = {}, std::vector<std::string> values = {}) {
  // The doubled braces make an object with one key: nlohmann::json reads a list of pairs that
  // start with a string as an object.
  json schema{{"type", type}};
  if (!description.empty()) schema["description"] = description;
  if (!values.empty()) schema["enum"] = values;
  return schema;
}

// Makes the schema of a list whose items share one simple type. Limits for the list and for its
// items are added later by bound(), which reads the item type written here.
json arrayOf(const char* itemType, const std::string& description = {}) {
  json schema{{"type", "array"}, {"items", {{"type", itemType}}}};
  if (!description.empty()) schema["description"] = description;
  return schema;
}

// One argument before limits are applied. The tables in build() fill it by position, so the name
// has to stay the first member.
struct Argument {
  std::string name;
  json schema;
};

void setLength(json& schema, std::size_t characters) { schema["maxLength"] = characters; }
// Both ends are inclusive, and an end passed as nullopt is left out of the schema: (1, nullopt)
// adds only "minimum": 1, with no upper limit.
void setRange(json& schema, std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum) {
  if (minimum) schema["minimum"] = *minimum;
  if (maximum) schema["maximum"] = *maximum;
}

// Tells bound() where "from", "to", "start" and "end" are dates. delete_event is not listed
// because it has no such argument; a new calendar tool that takes dates must be added, or its "to"
// would get the limit for mail addresses.
bool isCalendarTool(std::string_view tool) {
  return tool == "list_events" || tool == "find_free_slots" || tool == "create_event" || tool == "update_event";
}

/// The bounds of one argument: what it can mean, not what a request body could carry. Texts are
/// counted in characters (code points), lists in items.
void bound(std::string_view tool, const std::string& name, json& schema) {
  const std::string type = schema.value("type", "");
  // Strings with an enum need no length, as the listed values already limit them. This also keeps
  // the "to" of move_emails (archive, junk or inbox) out of the address rule below.
  if (type == "string" && !schema.contains("enum")) {
    // The default for any string not named below, such as given_name or nickname. The checks that
    // follow run in order and a later match replaces an earlier one. They compare whole names, so
    // job_title keeps this default and doesn't get the limit of "title".
    std::size_t characters = limits::name;
    if (name == "query") characters = limits::query;
    if (name == "title" || name == "subject" || name == "location") characters = limits::title;
    if (name == "notes") characters = limits::notes;
    if (name == "body" || name == "html_body") characters = limits::body;
    if (name == "to" || name == "cc" || name == "bcc") characters = limits::addresses;
    if (name == "id" || name == "signature" || name == "reason" || name == "confirmation")
      characters = limits::identifier;
    // Must come after the address rule, because "to" matches both. For send_email it ends as
    // limits::addresses; for list_events it is first set to that and then replaced by
    // limits::date.
    if (isCalendarTool(tool) && (name == "from" || name == "to" || name == "start" || name == "end"))
      characters = limits::date;
    setLength(schema, characters);
  } else if (type == "integer") {
    if (name == "limit") {
      // The upper limit depends on the tool: 200 for search_emails, 1000 for find_duplicates and
      // 500 for the others with a "limit". The descriptions in build() repeat some of these
      // numbers as text, so they have to be kept in step by hand.
      const std::int64_t most = tool == "search_emails" ? 200 : tool == "find_duplicates" ? 1000 : 500;
      setRange(schema, 1, most);
    } else if (name == "max_chars" || name == "offset") {
      // Zero is allowed, unlike for ids, and there is no upper limit in the schema.
      setRange(schema, 0, std::nullopt);
    } else if (name == "minutes") {
      // From five minutes to a whole day, 1440 minutes.
      setRange(schema, 5, 24 * 60);
    } else if (name == "day_start_hour") {
      // The start and end hours are shifted by one, so that a day can begin at 0 and end at 24.
      // Each is limited alone: the schema doesn't say that the end must come after the start.
      setRange(schema, 0, 23);
    } else if (name == "day_end_hour") {
      setRange(schema, 1, 24);
    } else {
      setRange(schema, 1, std::nullopt);  // the ids of the store's rows
    }
  } else if (type == "array") {
    // A reference into the schema, so limits set on it land in the result. It stays valid when
    // "maxItems" is added to the same object, because nlohmann::json keeps object members in a
    // std::map, whose elements don't move on insertion.
    auto& items = schema["items"];
    if (name == "ids") {
      schema["maxItems"] = limits::messages;
      // The minimum goes on the items and not on the list, so an empty list still fits the schema
      // while an id of 0 doesn't.
      setRange(items, 1, std::nullopt);
    } else if (name == "groups") {
      schema["maxItems"] = limits::groups;
      setLength(items, limits::identifier);
    } else {
      // Every other list, handled by what its items are and not by its name: integers
      // (attachment_ids), strings (remove_emails), objects (files) or a choice of forms (emails,
      // add_phones).
      schema["maxItems"] = limits::listItems;
      // value() gives an empty string when items have no "type", as with a choice of forms, so
      // none of these three checks match then.
      if (items.value("type", "") == "integer") setRange(items, 1, std::nullopt);
      if (items.value("type", "") == "string") setLength(items, limits::name);
      // Each text member of the object gets the short limit except content_base64, which holds a
      // whole file and would be cut to the length of a name. Its size is stated only in the
      // description of "files".
      if (items.value("type", "") == "object")
        for (auto& [member, memberSchema] : items["properties"].items())
          if (member != "content_base64") setLength(memberSchema, limits::name);
      // Lists from labelledValuesSchema: an item is either a plain string or an object with label
      // and value, so the limit has to be set inside both forms.
      if (auto alternatives = items.find("anyOf"); alternatives != items.end()) {
        for (auto& alternative : *alternatives) {
          if (alternative.value("type", "") == "string") setLength(alternative, limits::name);
          if (alternative.value("type", "") == "object")
            for (auto& [member, memberSchema] : alternative["properties"].items())
              setLength(memberSchema, limits::name);
        }
      }
    }
  }
}

// Puts one catalogue entry together. Limits are chosen from the tool and argument names, so
// renaming either can change them without any error. For read_email, max_chars goes in as an
// integer with a description and comes out with "minimum": 0 added. The names in "required" are
// not compared with the arguments here; the catalogue test does that.
ToolDefinition tool(const char* name, const char* title, const std::string& description, APIScope scope, Hints hints,
                    const std::vector<Argument>& arguments = {}, const std::vector<std::string>& required = {}) {
  // Starts as an empty object and not as null, so that a tool without arguments still publishes
  // "properties": {}.
  json properties = json::object();
  for (const auto& a : arguments) {
    // The arguments are const, so the limits go on a copy.
    json schema = a.schema;
    bound(name, a.name, schema);
    // A name given twice keeps the later schema. Clients see the arguments sorted by name and not
    // in the order of the table, as nlohmann::json sorts object keys.
    properties[a.name] = std::move(schema);
  }
  json schema{{"type", "object"}, {"properties", properties}};
  // Left out when nothing is required, so a client finds no empty list.
  if (!required.empty()) schema["required"] = required;
  // These five keys are the whole public description. The scope is kept beside the JSON and
  // doesn't appear in it. The flags set by light() and storeRead() stay out of it too.
  return {json{{"name", name},
               {"title", title},
               {"description", description},
               {"inputSchema", schema},
               {"annotations", annotations(hints)}},
          scope};
}

// This list and the next are created at start-up, while build() copies them on the first call of
// definitions(). That first call must therefore come after this file's globals are initialised,
// not from another file's global initialiser.
const std::vector<std::string> colours = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};
const std::vector<std::string> categories = {"primary", "transactions", "updates", "promotions"};

/// The one-time value a preview hands out: the server acts on confirm=true only with it.
Argument confirmationArgument() {
  // The name decides the limit: bound() gives "confirmation" the length of an identifier. Tools
  // that use this also take a "confirm" boolean, and neither is in their "required" list, so the
  // first call can ask for the preview without them.
  return {"confirmation", argument("string", "The confirmation value from the preview's text, after the user agreed.")};
}

// The arguments create_draft and send_email share, so that a draft and a sent message accept the
// same content. With sending false there are 13; with true the wording of two changes and confirm
// and confirmation are added, which makes 15. The test checks both counts.
std::vector<Argument> messageArguments(bool sending) {
  // Written out by hand because arrayOf() only makes items of one simple type. Both members are
  // required, so a file without a name or without content doesn't fit the schema.
  const json files{{"type", "array"},
                   {"description", "Files to attach, each {filename, content_base64}. Up to 25 MB in all."},
                   {"items",
                    {{"type", "object"},
                     {"properties", {{"filename", {{"type", "string"}}}, {"content_base64", {{"type", "string"}}}}},
                     {"required", {"filename", "content_base64"}}}}};
  std::vector<Argument> arguments = {
      {"to",
       argument("string", "Comma-separated addresses, e.g. \"Ada Lovelace <ada@example.com>, bob@example.org\".")},
      {"cc", argument("string")},
      {"subject", argument("string")},
      {"body", argument("string")},
      {"reply_to_id",
       argument("integer", sending ? "Message this replies to (threads it and marks the original answered)."
                                   : "Message this replies to (threads the draft).")},
      {"account_id", argument("integer", sending ? "Account to send from (list_accounts); default: the replied "
                                                   "message's account, else the first."
                                                 : "Account to save in; default: the replied message's account, else "
                                                   "the first.")},
      {"bcc", argument("string")},
      {"signature", argument("string",
                             "A signature's name or id (list_signatures), or \"none\". Default: the account's "
                             "default signature, as Pelwyn's new messages start with.")},
      {"html_body", argument("string",
                             "Optional formatted body (HTML) instead of formatting `body`; `body` stays the "
                             "plain-text part.")},
      {"reply_all", argument("boolean",
                             "With reply_to_id: also to everyone the original went to (To and Cc). Without "
                             "`to`, a reply goes to the original's sender.")},
      {"forward_id", argument("integer",
                              "Forward this message: its text is quoted below `body` and its attachments go "
                              "along.")},
      {"attachment_ids", arrayOf("integer", "Attachments of messages in Pelwyn (ids from read_email).")},
      {"files", files},
  };
  // Only sending has a preview to confirm; saving a draft acts at once.
  if (sending) {
    arguments.push_back({"confirm", argument("boolean", "true once the user agreed to this exact message.")});
    arguments.push_back(confirmationArgument());
  }
  return arguments;
}

// Takes a finished entry by value, sets one flag and hands it back, so it can be wrapped around
// tool() inside the list. The JSON clients see is unchanged. It is used for the two listing tools
// that take no arguments.
ToolDefinition light(ToolDefinition definition) {
  definition.light = true;
  return definition;
}

// Works like light() but sets the other flag, which only read_email carries. The two are
// independent, and a tool wrapped in neither keeps both at their defaults.
ToolDefinition storeRead(ToolDefinition definition) {
  definition.storeRead = true;
  return definition;
}

// Lists every tool in the order clients receive them; the catalogue test compares by position, so
// moving an entry means moving its row there. The descriptions are instructions for the model that
// calls the tools. They also state defaults and the preview step, which this code only describes
// and doesn't enforce.
std::vector<ToolDefinition> build() {
  // The pieces join without anything between them, so each needs its own space at the break. The
  // test compares the whole text, and the search words named here must match what the search
  // understands.
  const std::string searchDescription =
      "Search messages across all accounts, newest first. "
      "Pelwyn search syntax: words match subject, sender and body; \"exact phrase\"; -word excludes; from:velmor "
      "to:info subject:invoice is:unread is:read is:flagged has:attachment has:pdf|word|excel|powerpoint|image|zip "
      "filename:invoice after:2026-09-01 before:2026-10-01 (before is exclusive). Empty query = everything in the "
      "mailbox."
      " Returns ids for read_email.";
  // Shared by list_contacts and list_mail_correspondents. The number in the text matches the 500
  // that bound() sets for both.
  const std::string limit500 = "Default 100, at most 500.";
  return {
      light(tool("list_accounts", "List accounts and mailboxes",
                 "Mail accounts in Pelwyn with their mailboxes (id, role, unread and total counts).", APIScope::read,
                 Hints::read)),
      tool(
          "search_emails", "Search emails", searchDescription, APIScope::read, Hints::read,
          {{"query", argument("string", "Search in Pelwyn syntax.")},
           {"mailbox", argument("string",
                                "inbox, sent, drafts, archive, junk, trash, flagged, unread, today, attachments or all "
                                "(default all).",
                                {"inbox", "sent", "drafts", "archive", "junk", "trash", "flagged", "unread", "today",
                                 "attachments", "all"})},
           {"mailbox_id", argument("integer", "A specific mailbox from list_accounts (overrides mailbox).")},
           {"account_id", argument("integer", "Only this account.")},
           {"conversations", argument("boolean", "One row per conversation (default false).")},
           {"category", argument("string", "Only this inbox category.", categories)},
           {"limit", argument("integer", "1\u2013200, default 25.")}}),
      storeRead(tool(
          "read_email", "Read an email",
          "Headers, plain-text body and attachment list of one message (id from search_emails). Open an attachment "
          "with get_attachment.",
          APIScope::read, Hints::read,
          {{"id", argument("integer")}, {"max_chars", argument("integer", "Body length limit, default 20000.")}},
          {"id"})),
      tool("get_attachment", "Open an attachment",
           "The content of one attachment (id from read_email's attachments), downloaded from the mail server if "
           "needed: the text of a PDF, Word, RTF, HTML, CSV, calendar (.ics) or other text file, or a picture itself "
           "(PNG, JPEG, GIF, WebP). save=true also saves a copy in the user's Downloads folder and returns its path "
           "(for files whose content can't be returned, like spreadsheets, archives or scanned PDFs).",
           APIScope::read, Hints::create,
           {{"id", argument("integer", "Attachment id from read_email.")},
            {"max_chars", argument("integer", "Text length limit, default 50000.")},
            {"save", argument("boolean", "Also save a copy in ~/Downloads (default false).")}},
           {"id"}),
      tool("read_thread", "Read a conversation",
           "All messages of the conversation a message belongs to, oldest first (up to 30).", APIScope::read,
           Hints::read,
           {{"id", argument("integer", "Any message id in the conversation.")},
            {"max_chars", argument("integer", "Total body length limit, default 40000.")}},
           {"id"}),
      tool("get_inbox_summary", "Inbox summary",
           "Counts for a quick overview: unread per account, received today, flagged, unread newsletters, top unread "
           "senders.",
           APIScope::read, Hints::read),
      tool("set_classification", "Set category or priority",
           "Set the inbox category (primary, transactions, updates, promotions) and/or priority (important, normal, "
           "low) of messages. for_sender=true also files all future mail from those senders in that category.",
           APIScope::organize, Hints::change,
           {{"ids", arrayOf("integer")},
            {"category", argument("string", "", categories)},
            {"priority", argument("string", "", {"important", "normal", "low"})},
            {"reason", argument("string", "Short reason shown to the user.")},
            {"for_sender", argument("boolean", "Apply the category to the senders too (default false).")}},
           {"ids"}),
      tool("list_events", "List calendar events",
           "Events from the user's calendars (the system calendars of this computer: local ones and the Google, "
           "Exchange or CalDAV accounts set up in GNOME Online Accounts or Evolution). Dates in ISO 8601; default: "
           "today and the next 7 days.",
           APIScope::calendarRead, Hints::read,
           {{"from", argument("string", "Start, e.g. 2026-10-23 or 2026-10-23T09:00:00+03:00.")},
            {"to", argument("string", "End (exclusive).")}}),
      tool("find_free_slots", "Find free time",
           "Free periods of at least `minutes` within working hours, between from and to (default: the next 5 days).",
           APIScope::calendarRead, Hints::read,
           {{"minutes", argument("integer", "Length needed, default 30.")},
            {"from", argument("string")},
            {"to", argument("string")},
            {"day_start_hour", argument("integer", "Default 9.")},
            {"day_end_hour", argument("integer", "Default 18.")}}),
      tool("create_event", "Add a calendar event",
           "Add an event to the user's default calendar (or calendar_id from list_events' calendars). No invitations "
           "are sent.",
           APIScope::calendarWrite, Hints::create,
           {{"title", argument("string")},
            {"start", argument("string", "ISO 8601, e.g. 2026-10-30T14:00:00+03:00, or a date for all-day.")},
            {"end", argument("string", "Default: one hour after start.")},
            {"all_day", argument("boolean")},
            {"location", argument("string")},
            {"notes", argument("string")}},
           {"title", "start"}),
      tool("update_event", "Change a calendar event",
           "Change an event's title, time, place or notes (id from list_events). Fields left out stay as they are; "
           "moving the start keeps the length unless end is given. Only this occurrence of a repeating event changes.",
           APIScope::calendarWrite, Hints::remove,
           {{"id", argument("string")},
            {"title", argument("string")},
            {"start", argument("string", "ISO 8601.")},
            {"end", argument("string", "ISO 8601.")},
            {"all_day", argument("boolean")},
            {"location", argument("string", "Empty string removes it.")},
            {"notes", argument("string", "Empty string removes them.")}},
           {"id"}),
      tool("delete_event", "Delete a calendar event",
           "Delete an event (id from list_events). Without confirm=true it only shows what would be deleted: show that "
           "to the user and call again with confirm=true once they agree. Only this occurrence of a repeating event is "
           "deleted. This can't be undone.",
           APIScope::calendarDelete, Hints::remove,
           {{"id", argument("string")},
            {"confirm", argument("boolean", "true once the user agreed.")},
            confirmationArgument()},
           {"id"}),
      tool("list_contacts", "List contacts",
           "The user's contacts (the system address book of this computer: the address books GNOME Contacts and "
           "Evolution show), address book by address book. Filter by query (name, company, email or phone) or "
           "lowercase_names_only to find names that start a word in "
           "lowercase. Paginate with offset.",
           APIScope::contactsRead, Hints::read,
           {{"query", argument("string")},
            {"lowercase_names_only",
             argument("boolean",
                      "Only contacts whose first, middle or last name has a word starting in lowercase "
                      "(name particles like 'van' or 'de' after the first word are fine).")},
            {"offset", argument("integer", "Default 0.")},
            {"limit", argument("integer", limit500)}}),
      tool("get_contact", "Get a contact", "One contact by id: names, company, job title, emails and phone numbers.",
           APIScope::contactsRead, Hints::read, {{"id", argument("string")}}, {"id"}),
      tool("list_mail_correspondents", "People in the user's mail",
           "Email addresses from the user's mail (From, To, Cc) with the name shown most often, how many messages and "
           "when last seen, and the matching contact (contact_id) if one has that address. Use unmatched_only to find "
           "addresses to add to contacts. Automated senders (no-reply, notifications\u2026) are left out unless "
           "include_automated.",
           APIScope::contactsRead, Hints::read,
           {{"query", argument("string", "Part of an address or name.")},
            {"unmatched_only", argument("boolean", "Only addresses no contact has.")},
            {"include_automated", argument("boolean")},
            {"limit", argument("integer", limit500)}}),
      tool("create_contact", "Add a contact",
           "Add a contact to the user's default address book on this computer (one of an online account syncs to its "
           "server). Needs a name, a company or an email.",
           APIScope::contactsWrite, Hints::create,
           {{"given_name", argument("string")},
            {"middle_name", argument("string")},
            {"family_name", argument("string")},
            {"nickname", argument("string")},
            {"organization", argument("string")},
            {"job_title", argument("string")},
            {"emails", labelledValuesSchema("Email addresses")},
            {"phones", labelledValuesSchema("Phone numbers")}}),
      tool(
          "update_contact", "Edit a contact",
          "Change a contact's names, company or job title, and add or remove email addresses and phone numbers. "
          "Fields left out stay as they are. Changes go to the contact's address book (and sync to its online account, "
          "if it has one). For bulk edits, show the user the planned changes first.",
          APIScope::contactsWrite, Hints::remove,
          {{"id", argument("string")},
           {"given_name", argument("string")},
           {"middle_name", argument("string")},
           {"family_name", argument("string")},
           {"nickname", argument("string")},
           {"organization", argument("string")},
           {"job_title", argument("string")},
           {"add_emails", labelledValuesSchema("Email addresses to add (existing ones are kept)")},
           {"remove_emails", arrayOf("string")},
           {"add_phones", labelledValuesSchema("Phone numbers to add")},
           {"remove_phones", arrayOf("string")}},
          {"id"}),
      tool("delete_contact", "Delete a contact",
           "Delete a contact from the user's address book (and so from its online account and the user's other "
           "devices, if it syncs). Without "
           "confirm=true it only shows the card that would be deleted: show it to the user and call again with "
           "confirm=true once they agree. This can't be undone.",
           APIScope::contactsDelete, Hints::remove,
           {{"id", argument("string")},
            {"confirm", argument("boolean", "true once the user agreed.")},
            confirmationArgument()},
           {"id"}),
      tool("find_duplicates", "Find duplicate emails",
           "Groups of copies of the same email. kind=sameMailbox: extra copies in one mailbox (safe to clean). "
           "kind=otherMailboxes: the same email in several mailboxes (often on purpose; only on request).",
           APIScope::read, Hints::read,
           {{"include_other_mailboxes",
             argument("boolean", "Also list the same email in several mailboxes (default false).")},
            {"limit", argument("integer", "Default 100.")}}),
      tool("clean_duplicates", "Clean up duplicate emails",
           "Moves extra copies to the Trash (restorable), keeping the oldest copy with merged read/flag state. Without "
           "confirm=true it only returns a preview: show it to the user and call again with confirm=true after they "
           "agree.",
           APIScope::delete_, Hints::remove,
           {{"groups", arrayOf("string", "Group ids from find_duplicates; default: all sameMailbox groups.")},
            {"include_other_mailboxes",
             argument("boolean", "With no groups given, also clean otherMailboxes groups (default false).")},
            {"confirm", argument("boolean", "true to apply; otherwise preview only.")},
            confirmationArgument()}),
      tool("mark_emails", "Mark emails",
           "Mark messages read or unread, flag (optionally with a flag colour) or unflag. Synced to the "
           "mail server.",
           APIScope::organize, Hints::change,
           {{"ids", arrayOf("integer")},
            {"action", argument("string", "", {"read", "unread", "flag", "unflag"})},
            {"color", argument("string", "For action=flag; default red.", colours)}},
           {"ids", "action"}),
      tool("move_emails", "Move emails",
           "Move messages to their account's Archive, Junk or Inbox. Synced to the mail server.", APIScope::organize,
           Hints::change, {{"ids", arrayOf("integer")}, {"to", argument("string", "", {"archive", "junk", "inbox"})}},
           {"ids", "to"}),
      tool("trash_emails", "Move emails to Trash",
           "Move messages to their account's Trash (they can be restored from there).", APIScope::delete_,
           Hints::remove, {{"ids", arrayOf("integer")}}, {"ids"}),
      light(tool("list_signatures", "List signatures",
                 "The user's email signatures (name, id, text) and the accounts each is the default for.",
                 APIScope::read, Hints::read)),
      tool("create_draft", "Create a draft",
           "Save a draft in the account's Drafts mailbox, with the account's signature (or another, or none), Cc/Bcc, "
           "attachments, as a reply, reply all or forward. Never sends; the user reviews and sends it in Pelwyn.",
           APIScope::draft, Hints::create, messageArguments(false), {"subject", "body"}),
      tool("send_email", "Send an email",
           "Send an email from one of the user's accounts (a copy goes to Sent), with the account's signature (or "
           "another, or none), Cc/Bcc, attachments, as a reply, reply all or forward. Without confirm=true it only "
           "returns what would be sent: show the sender, recipients, subject and full text to the user and call again "
           "with confirm=true once they agree. Sent mail can't be recalled. Use create_draft instead when the user "
           "wants to edit it first.",
           APIScope::send, Hints::send, messageArguments(true), {"to", "subject", "body"}),
  };
}

}  // namespace

json labelledValuesSchema(const std::string& label) {
  return json{
      {"type", "array"},
      {"description", label + ": strings, or objects with label (home, work, mobile\u2026) and value."},
      {"items",
       {{"anyOf", json::array({{{"type", "string"}},
                               {{"type", "object"},
                                {"properties", {{"label", {{"type", "string"}}}, {"value", {{"type", "string"}}}}},
                                {"required", {"value"}}}})}}}};
}

// Returns the same list on every call, so references and pointers into it stay valid until the
// program ends.
const std::vector<ToolDefinition>& definitions() {
  // Built on the first call. C++ lets only one thread initialise a local static while others wait,
  // so no lock is needed, and the list is const afterwards, so it can be read from several threads
  // at once.
  static const std::vector<ToolDefinition> list = build();
  return list;
}

// Returns the entry with exactly this name, or nullptr when there is none, so the caller has to
// check before using it. Case and spaces count: "SEND_EMAIL" and "send_email " both give nullptr.
// The entry belongs to the catalogue and must not be deleted.
const ToolDefinition* definition(const std::string& name) {
  // Looked up for every call: by name, not by a walk of the list.
  static const auto byName = [] {
    std::unordered_map<std::string, const ToolDefinition*> index;
    // Each pointer leads into the shared list, which never grows or moves once built; with a
    // temporary copy of it they would dangle. Calling definitions() here also makes sure that the
    // list exists before the index. If two tools had the same name, emplace would keep the first.
    for (const auto& d : definitions()) index.emplace(d.name(), &d);
    return index;
  }();
  // Uses find() because the index is const, and because operator[] would add an empty entry for an
  // unknown name.
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

}  // namespace mailapi::catalogue
