// The road of an invitation through real servers on loopback: the organiser's model saves a
// meeting with two invitees in a calendar on Radicale (or Xandikos), mails the invitation through
// the SMTP sink, which the test hands on into the invitees' Dovecot inboxes; an invitee's sync
// engine brings it into its store, its model shows the message and the invitation its bar reads
// through the attachment cache, and it accepts from there, which puts the series into its
// calendar; the REPLY travels the same way back into the organiser's inbox and changes the
// invitee's answer on the server. The organiser then moves one occurrence and cancels another,
// and the invitee's calendar follows both mails as its bar shows them, whether it keeps the
// meeting in its system calendar or in a calendar on Radicale. Every calendar text that went by
// mail is read again with libical and python3-icalendar.

#include <libical/ical.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "app/model/messages/attachment_ops.hpp"
#include "app/model/calendar/calendar_model.hpp"
#include "app/model/messages/message_content_adapter.hpp"
#include "app/model/tests/calendar_fixture.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "core/calendars/local_calendar_backend.hpp"
#include "core/offline/smtp_submission.hpp"
#include "core/outgoing/outgoing_message.hpp"
#include "core/support/http_client.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/tests/engine_support.hpp"
#include "mailproto/imapcmd/message_commands.hpp"
#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/server/imap_server.hpp"
#include "testing/peers/peers.hpp"

namespace kestovar::testing {
namespace {

using kestovar::testing::peers;
using quenvale::CalendarStore;
using quenvale::EmailAddress;
using quenvale::instantFromSeconds;
using quenvale::Invitation;
using quenvale::OutgoingMessage;

constexpr double january12 = 1799744400;  // Tuesday 2027-01-12 09:00 UTC
// Pool users of this suite: organisers on Radicale and on Xandikos, and the two invitees; the
// first invitee keeps its meeting in its system calendar. Where it keeps it on Radicale, the road
// has users of its own (test153 to test155) beside the same second invitee.
constexpr int radicaleOrganiser = 172, invitee = 173, secondInvitee = 174, xandikosOrganiser = 175;
constexpr int remoteInvitee = 152, remoteRadicaleOrganiser = 153, remoteXandikosOrganiser = 154;

template <class T>
T runOn(asio::io_context& io, asio::awaitable<T> operation) {
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const PeerUser& userWithAddress(const std::string& address) {
  for (const auto& user : peers().pool) {
    if (user.user == address) return user;
  }
  throw std::runtime_error("no pool user " + address);
}

std::shared_ptr<tarnwick::IMAPServer> imap() {
  return std::make_shared<tarnwick::IMAPServer>(
      peers().host, peers().imapPort, tarnwick::MailTransportSecurity::plainText,
      tarnwick::MailCertificateVerificationPolicy::fullVerification, tarnwick::MailTLSMinimumVersion::tlsv12, 1,
      tarnwick::IMAPServer::defaultResponseBufferLimit, tarnwick::IMAPParserLimits{},
      tarnwick::IMAPServerEnvironment{});
}

asio::awaitable<void> appendToInbox(std::shared_ptr<tarnwick::IMAPServer> server, PeerUser user, std::string message) {
  co_await server->connect();
  co_await server->login(user.user, user.password);
  tarnwick::AppendCommand command;
  command.mailboxName = "INBOX";
  command.message = message;
  co_await server->executeOnPrimaryConnection(command);
  co_await server->disconnect();
}

/// One message of an inbox as a plain IMAP client reads it: headers and the calendar part.
struct ReadMessage {
  tarnwick::HeaderMap headers;
  std::string calendar;
  std::string calendarContentType;
};

asio::awaitable<std::vector<ReadMessage>> readInbox(std::shared_ptr<tarnwick::IMAPServer> server, PeerUser user) {
  co_await server->connect();
  co_await server->login(user.user, user.password);
  std::vector<ReadMessage> out;
  const auto selection = co_await server->selectMailbox("INBOX");
  if (selection.messageCount > 0) {
    const std::optional<tarnwick::SequenceNumber> all;
    const auto infos = co_await server->fetchMessageInfos(tarnwick::SequenceNumber(1), all,
                                                          tarnwick::FetchMessageInfoOptions::defaultOptions());
    for (const auto& info : infos) {
      const tarnwick::Message message = co_await server->fetchMessage(info);
      ReadMessage read;
      const std::string raw = co_await server->fetchRawMessage(*info.uid);
      read.headers = tarnwick::parseHeaders(raw.substr(0, raw.find("\r\n\r\n") + 2));
      for (const auto& part : message.parts()) {
        if (part.contentType.starts_with("text/calendar")) {
          read.calendar = co_await server->fetchAndDecodeMessagePartData(info, part);
          read.calendarContentType = part.contentType;
        }
      }
      out.push_back(std::move(read));
    }
  }
  co_await server->disconnect();
  co_return out;
}

std::string header(const ReadMessage& message, std::string_view name) {
  for (const auto& [key, value] : message.headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return value;
  }
  return {};
}

/// The one message of the inbox whose subject starts with `prefix` and holds `marker` (and whose
/// calendar text holds `inCalendar`), waited for a little.
ReadMessage messageWith(const PeerUser& user, const std::string& prefix, const std::string& marker,
                        const std::string& inCalendar = "") {
  for (int attempt = 0; attempt < 50; ++attempt) {
    asio::io_context io;
    for (auto& message : runOn(io, readInbox(imap(), user))) {
      const std::string subject = header(message, "Subject");
      if (subject.starts_with(prefix) && subject.find(marker) != std::string::npos &&
          message.calendar.find(inCalendar) != std::string::npos)
        return message;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no message with " << marker << " for " << user.user;
  return {};
}

// MARK: The oracles

struct OracleEvent {
  std::string method, uid, summary;
  std::vector<std::pair<std::string, std::string>> attendees;  // address, PARTSTAT
};

OracleEvent readWithLibical(const std::string& ics) {
  OracleEvent out;
  icalcomponent* root = icalparser_parse_string(ics.c_str());
  if (!root) {
    ADD_FAILURE() << "libical read nothing";
    return out;
  }
  for (icalproperty* p = icalcomponent_get_first_property(root, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(root, ICAL_ANY_PROPERTY)) {
    EXPECT_NE(icalproperty_isa(p), ICAL_XLICERROR_PROPERTY) << icalproperty_as_ical_string(p);
  }
  out.method = icalproperty_method_to_string(icalcomponent_get_method(root));
  icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
  if (event) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
      EXPECT_NE(icalproperty_isa(p), ICAL_XLICERROR_PROPERTY) << icalproperty_as_ical_string(p);
    }
    out.uid = icalcomponent_get_uid(event);
    out.summary = icalcomponent_get_summary(event) ? icalcomponent_get_summary(event) : "";
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
      icalparameter* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
      out.attendees.emplace_back(icalproperty_get_attendee(p),
                                 status ? icalparameter_enum_to_string(icalparameter_get_partstat(status)) : "");
    }
  }
  icalcomponent_free(root);
  return out;
}

/// python3-icalendar's reading: the summary and the attendees with their PARTSTAT.
nlohmann::json readWithPython(const std::string& ics) {
  TemporaryFolder folder;
  const auto file = folder.path / "event.ics";
  std::ofstream(file, std::ios::binary) << ics;
  FILE* pipe = ::popen(("/usr/bin/python3 '" KESTOVAR_READ_ORACLE "' '" + file.string() + "'").c_str(), "r");
  std::string text;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) ::pclose(pipe);
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text.substr(0, text.find('\n')));
}

// MARK: One user's application

/// A state object with its calendar side over a local system calendar store and the calendar
/// service; its mail goes to the SMTP sink, and from there into the recipients' inboxes.
struct Side {
  const PeerUser& user;
  TemporaryFolder folder;
  std::shared_ptr<quenvale::AppDatabase> db = quenvale::AppDatabase::inMemory();
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<quenvale::LocalCalendarBackend> backend =
      std::make_shared<quenvale::LocalCalendarBackend>(folder.path / "calendars.sqlite");
  std::shared_ptr<quenvale::SystemCalendarStore> store = std::make_shared<quenvale::SystemCalendarStore>(backend);
  std::map<std::string, std::string> secrets;
  ServiceThread serviceThread;
  std::shared_ptr<quenvale::CalDAVService> calDAV;
  quenvale::Account account;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<CalendarModel> calendar;

  Side(MainContext& main, const PeerUser& user, std::string fullName) : user(user) {
    clock = std::make_shared<FakeClock>(
        main, std::chrono::time_point_cast<quenvale::Date::duration>(instantFromSeconds(january12 - 3600)));
    account = db->addAccount(quenvale::Account::make(
        std::nullopt, user.user, user.user, user.user, std::move(fullName), "", peers().imapPort,
        quenvale::ConnectionSecurity::none, peers().host, peers().submissionPort,
        quenvale::ConnectionSecurity::startTLS, quenvale::AuthType::password, quenvale::MailProvider::generic,
        quenvale::Date{}, false));
    secrets[account.credentialKey()] = user.password;
    quenvale::CalDAVService::Options options;
    options.calendar = quenvale::Calendar{quenvale::TimeZone::utc(), 2};
    calDAV = std::make_shared<quenvale::CalDAVService>(
        db,
        [this](const std::string& key) -> std::optional<std::string> {
          auto found = secrets.find(key);
          return found == secrets.end() ? std::nullopt : std::optional(found->second);
        },
        std::make_shared<const quenvale::HTTPSession>(), serviceThread.io.get_executor(), options);
    AppModel::Environment env;
    env.main = &main;
    env.clock = clock;
    env.settings = Settings::inMemory();
    model = AppModel::create(db, env);
    model->accounts = {account};
    CalendarModel::Services services;
    services.calendar = store;
    services.calDAV = calDAV;
    services.userCalendar = options.calendar;
    services.send = [this](OutgoingMessage message) -> asio::awaitable<void> {
      submit(message);
      co_return;
    };
    calendar = CalendarModel::attach(model, services);
  }
  ~Side() {
    calendar.reset();
    model.reset();
    if (!engine) return;
    // The engine goes on its own thread, its account forgotten and its IDLE waits ended there.
    asio::co_spawn(engineThread->io, engine->forget(*account.id), asio::use_future).get();
    engine.reset();
    asio::post(engineThread->io, asio::use_future([clock = idleClock] { clock->release(); })).get();
    engineThread.reset();
    blocking->join();
    if (dataHome) {
      ::setenv("XDG_DATA_HOME", dataHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // MARK: The mail side, as the application has it

  /// Takes in mail as the application does: the sync engine over this side's store on a thread
  /// of its own, and the message operations over it, whose selection loads a message's body and
  /// attachment records and whose attachment cache fetches the calendar part. Its attachment
  /// files go into a data folder of this side's.
  void readMail() {
    if (const char* home = std::getenv("XDG_DATA_HOME")) dataHome = home;
    ::setenv("XDG_DATA_HOME", (folder.path / "data").c_str(), 1);
    engineThread = std::make_unique<ServiceThread>();
    blocking = std::make_unique<asio::thread_pool>(1);
    auto mailSecrets = std::make_shared<quenvale::MemorySecrets>();
    quenvale::CredentialStore::accounts(mailSecrets).save(user.password, account.credentialKey());
    quenvale::SyncEngine::Environment environment;
    environment.executor = engineThread->io.get_executor();
    environment.blockingExecutor = blocking->get_executor();
    environment.serverFactory = [](const quenvale::IMAPServerSettings& settings) {
      return quenvale::engine_testing::plainServer(settings.host, static_cast<int>(settings.port));
    };
    environment.queue = std::make_shared<quenvale::engine_testing::RecordingQueue>();  // the road queues nothing
    environment.idleClock = idleClock;
    engine = quenvale::SyncEngine::make(
        db, quenvale::CredentialStore::accounts(mailSecrets), {}, []() -> asio::awaitable<void> { co_return; },
        std::move(environment));
    model->launch.messageServices = [engine = engine,
                                     executor = engineThread->io.get_executor()](const std::shared_ptr<SyncService>&) {
      return engineMessageServices(engine, nullptr, executor);
    };
    model->launch.fileChooser = std::make_shared<NoPanel>();
    model->makeMessageOperations();
  }

  /// A message of the inbox as the message view shows it, with the invitation its bar shows.
  struct Shown {
    quenvale::Message message;
    quenvale::Invitation invitation;
    std::string ics;  ///< the invitation's calendar text, as the bar answers it
  };

  /// Syncs the inbox and selects the first message not shown before whose subject starts with
  /// `prefix` and holds `marker` and whose invitation's text holds `inCalendar`; the selection
  /// loads its body and attachment records, and the calendar side reads its invitation. Waits a
  /// little for the message to arrive.
  std::optional<Shown> show(MainContext& main, GMainContext* glib, const std::string& prefix, const std::string& marker,
                            const std::string& inCalendar = "") {
    for (int attempt = 0; attempt < 20; ++attempt) {
      asio::co_spawn(engineThread->io, engine->sync(account), asio::use_future).get();
      auto rows = db->messages(quenvale::MailboxScope::role(quenvale::MailboxRole::inbox), std::nullopt, false, false,
                               std::nullopt, quenvale::MessageSort::date, false, {}, std::nullopt, -1);
      std::erase_if(rows, [&](const quenvale::MessageSummary& row) {
        return !row.subject.starts_with(prefix) || row.subject.find(marker) == std::string::npos ||
               shown.contains(row.messageId);
      });
      for (const auto& row : rows) {
        model->messages = rows;
        model->selectedMessageIds = {row.id};
        // The body and the calendar part's record come in off the main thread.
        for (int wait = 0; wait < 500; ++wait) {
          while (g_main_context_iteration(glib, FALSE)) {
          }
          const auto& message = model->selectedMessage.peek();
          if (message && message->id == row.messageId && message->isBodyLoaded &&
              !model->selectedAttachments.peek().empty() && !model->mailActions->loadingBodyId.peek())
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto message = model->selectedMessage.peek();
        if (!message || message->id != row.messageId) continue;
        const auto attachments = model->selectedAttachments.peek();
        const auto invitation = runOnMain(main, glib, calendar->invitation(row.messageId, attachments));
        const auto text = calendar->invitationText(row.messageId);
        if (!invitation || !text || text->find(inCalendar) == std::string::npos) continue;
        shown.insert(row.messageId);
        return Shown{*message, *invitation, *text};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no message with " << marker << " reached " << user.user << "'s store";
    return std::nullopt;
  }

  /// Chooses no file: the road saves no attachment.
  struct NoPanel : FileChooser {
    asio::awaitable<std::optional<SaveChoice>> chooseSaveFile(std::string) override { co_return std::nullopt; }
    asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(std::string,
                                                                       std::optional<std::filesystem::path>) override {
      co_return std::nullopt;
    }
  };

  std::unique_ptr<ServiceThread> engineThread;
  std::unique_ptr<asio::thread_pool> blocking;
  std::shared_ptr<quenvale::engine_testing::HeldIdleClock> idleClock =
      std::make_shared<quenvale::engine_testing::HeldIdleClock>();
  std::shared_ptr<quenvale::SyncEngine> engine;
  std::optional<std::string> dataHome;
  std::set<std::int64_t> shown;  ///< the messages shown already

  /// SMTP submission to the sink, then the sink's copy appended to each envelope recipient's inbox.
  void submit(const OutgoingMessage& message) const {
    const tarnwick::Email email = quenvale::makeEmail(message, account);
    asio::io_context io;
    runOn(io, quenvale::submitMessage(account, quenvale::LoginCredential::password(user.user, user.password), email,
                                      quenvale::SubmissionSettings{peers().caFile}, io.get_executor()));
    const std::string id = email.messageID->description() + "\r\n";
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (const auto& entry : std::filesystem::directory_iterator(peers().smtpOutDir)) {
        if (entry.path().extension() != ".eml") continue;
        const std::string bytes = readFile(entry.path());
        if (bytes.find(id) == std::string::npos) continue;
        auto envelope = entry.path();
        envelope.replace_extension(".json");
        const nlohmann::json stored = nlohmann::json::parse(readFile(envelope));
        for (const auto& recipient : stored["rcpt_tos"]) {
          runOn(io, appendToInbox(imap(), userWithAddress(recipient.get<std::string>()), bytes));
        }
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the sink did not keep " << id;
  }
};

/// A fresh calendar of the organiser's on the CalDAV server, linked to its calendar service; the
/// calendar's id.
std::string linkFreshCalendar(Side& side, bool radicale, MainContext& main, GMainContext* glib) {
  const std::string base =
      "http://127.0.0.1:" + std::to_string(radicale ? peers().caldavPort : peers().xandikosPort) + "/";
  const std::string local = side.user.user.substr(0, side.user.user.find('@'));
  const std::string home = radicale ? base + local + "%40example.test/" : base + "user/calendars/";
  const std::string name = "road-" + std::to_string(std::random_device()()) + "/";
  auto direct = radicale ? quenvale::CalDAVClient::forServer(side.user.user, side.user.password, nullptr, base)
                         : quenvale::CalDAVClient::forServer("", "", nullptr, base);
  if (radicale) direct.principal(base);  // Radicale makes the user's home on first use
  quenvale::HTTPRequest request;
  request.url = home + name;
  request.method = "MKCALENDAR";
  if (radicale)
    request.headers.emplace_back("Authorization",
                                 "Basic " + tarnwick::base64Encode(side.user.user + ":" + side.user.password));
  EXPECT_EQ(quenvale::HTTPSession().send(request).status, 201);
  std::vector<quenvale::CalDAVCalendar> calendars;
  for (auto& calendar : direct.calendars(home)) {
    if (calendar.href.ends_with(name)) calendars.push_back(std::move(calendar));
  }
  EXPECT_EQ(calendars.size(), 1u);
  side.db->saveCalDAV(*side.account.id, "Mine", {base, home, home, calendars});
  runOnMain(main, glib, [](std::shared_ptr<quenvale::CalDAVService> service) -> asio::awaitable<void> {
    co_await asio::co_spawn(service->executor(), service->syncAll(), asio::use_awaitable);
  }(side.calDAV));
  // The service lists the whole home again when it syncs; ours is the fresh one.
  for (const auto& row : side.db->calDAVCalendars()) {
    if (row.href.ends_with(name)) return "caldav:" + std::to_string(*row.id);
  }
  ADD_FAILURE() << "the fresh calendar was not stored";
  return "";
}

/// The text of every object of the side's calendar as its server holds it now.
std::string serverText(Side& side, bool radicale, const std::string& calendarId) {
  const std::string base =
      "http://127.0.0.1:" + std::to_string(radicale ? peers().caldavPort : peers().xandikosPort) + "/";
  auto direct = radicale ? quenvale::CalDAVClient::forServer(side.user.user, side.user.password, nullptr, base)
                         : quenvale::CalDAVClient::forServer("", "", nullptr, base);
  const auto row = side.db->calDAVCalendar(*quenvale::CalDAVService::calendarRowId(calendarId));
  if (!row) return "";
  std::string text;
  for (const auto& object :
       direct.objects(row->href, quenvale::Date{}, quenvale::Date{std::chrono::seconds(4'102'444'800)}))
    text += object.ics;
  return text;
}

// MARK: The road

struct Road {
  bool radicale;       ///< the organiser's server: Radicale, else Xandikos
  bool guestOnServer;  ///< the invitee keeps the meeting on Radicale, else in its system calendar
};

void PrintTo(const Road& road, std::ostream* out) {
  *out << (road.radicale ? "organiser on Radicale" : "organiser on Xandikos")
       << (road.guestOnServer ? ", invitee on Radicale" : ", invitee in its system calendar");
}

class InvitationRoad : public MainLoopTest, public ::testing::WithParamInterface<Road> {};

TEST_P(InvitationRoad, AMeetingIsMailedReadAcceptedAndTheAnswerReachesTheOrganiser) {
  const auto [radicale, guestOnServer] = GetParam();
  const PeerUser& organiserUser =
      peers().pool.at(guestOnServer ? (radicale ? remoteRadicaleOrganiser : remoteXandikosOrganiser)
                                    : (radicale ? radicaleOrganiser : xandikosOrganiser));
  const PeerUser& inviteeUser = peers().pool.at(guestOnServer ? remoteInvitee : invitee);
  const PeerUser& secondUser = peers().pool.at(secondInvitee);
  Side organiser(*main_, organiserUser, "Olga Organiser");
  Side guest(*main_, inviteeUser, "");
  guest.readMail();
  const std::string calendarId = linkFreshCalendar(organiser, radicale, *main_, glib_);
  // Xandikos has one home for everyone: the organiser's view shows its own calendar alone.
  organiser.model->selectedScope = quenvale::MailboxScope::calendarItem(calendarId);
  auto run = [this](auto operation) { return runOnMain(*main_, glib_, std::move(operation)); };
  // The invitee's calendar for new events: a fresh one on Radicale, or its system calendar.
  std::string guestCalendarId;
  if (guestOnServer) {
    guestCalendarId = linkFreshCalendar(guest, true, *main_, glib_);
    guest.model->settings().set("calendarDefaultCalendar", SettingValue(guestCalendarId));
    // Both roads of this invitee run at once in its home: its view shows this road's calendar.
    guest.model->selectedScope = quenvale::MailboxScope::calendarItem(guestCalendarId);
  }

  // The organiser saves a weekly meeting with two invitees; its title and notes hold characters
  // that mean something in HTML and in iCalendar.
  const std::string marker = "m" + std::to_string(std::random_device()());
  const std::string title = "Review & <plan>; Q1, \"draft\" " + marker;
  CalendarStore::NewEvent meeting(title, instantFromSeconds(january12), instantFromSeconds(january12 + 3600), false,
                                  "Room <7>", "Bring:\nslides & notes", std::nullopt, calendarId, std::nullopt,
                                  std::nullopt, CalendarStore::Repeat::weekly);
  const std::vector<EmailAddress> invitees = {EmailAddress("Ivo Invitee", inviteeUser.user),
                                              EmailAddress(secondUser.user)};
  meeting.attendees = invitees;
  const auto delivery = run(organiser.calendar->saveEvent(meeting));
  ASSERT_EQ(delivery.kind, CalendarModel::Delivery::Kind::mail);  // neither server schedules by itself
  ASSERT_EQ(delivery.accountId, *organiser.account.id);
  ASSERT_TRUE(delivery.ics);
  EventDraft draft = EventDraft::newDraft(meeting.start, meeting.end, false, {});
  draft.location = *meeting.location;
  draft.notes = *meeting.notes;
  run(organiser.calendar->sendInvitationMail(Invitation::Method::request, *delivery.ics, title, draft, invitees,
                                             delivery.accountId, Invitation::CancelKind::event()));

  // Both invitees find it in their inboxes. The first takes it in as the application does: the
  // sync engine brings the message into its store, the selection loads its body and the calendar
  // part's record, and the message's invitation bar reads the invitation through the attachment
  // cache and shows its title, time and organiser, not yet in the calendar nor answered.
  EXPECT_FALSE(messageWith(secondUser, "Invitation: ", marker).calendar.empty());
  const auto arrived = guest.show(*main_, glib_, "Invitation: ", marker);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->message.fromAddress, organiserUser.user);
  ASSERT_TRUE(arrived->message.bodyHTML);
  const std::string& html = *arrived->message.bodyHTML;
  EXPECT_NE(html.find("Review &amp; &lt;plan&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<plan>"), std::string::npos);
  EXPECT_NE(html.find("Bring:<br>slides &amp; notes"), std::string::npos);
  const Invitation& invitation = arrived->invitation;
  EXPECT_EQ(invitation.method, Invitation::Method::request);
  EXPECT_EQ(invitation.summary, title);
  EXPECT_EQ(invitation.start, instantFromSeconds(january12));
  EXPECT_EQ(invitation.end, instantFromSeconds(january12 + 3600));
  EXPECT_FALSE(invitation.isAllDay);
  EXPECT_EQ(invitation.location, "Room <7>");
  ASSERT_TRUE(invitation.organizer);
  EXPECT_EQ(invitation.organizer->email, organiserUser.user);
  EXPECT_EQ(invitation.organizer->name, "Olga Organiser");
  EXPECT_FALSE(guest.calendar->invitationAnswers.peek().contains(invitation.uid));
  EXPECT_FALSE(run(guest.calendar->isInCalendar(invitation)));
  const OracleEvent request = readWithLibical(arrived->ics);
  EXPECT_EQ(request.method, "REQUEST");
  EXPECT_EQ(request.uid, invitation.uid);
  EXPECT_EQ(request.summary, title);
  EXPECT_EQ(request.attendees.size(), 2u);
  const auto python = readWithPython(arrived->ics);
  EXPECT_EQ(python["summary"], title);
  EXPECT_EQ(python["location"], "Room <7>");
  EXPECT_EQ(python["attendees"].size(), 2u);

  // The invitee accepts from the bar: the meeting, a whole series under the organiser's UID, goes
  // into its calendar, the answer is remembered and the bar shows it in the calendar.
  guest.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(instantFromSeconds(january12));
  run(guest.calendar->reloadVisibleEventsNow());
  const auto status = run(guest.calendar->replyToInvitation(invitation, arrived->ics, Invitation::Response::accepted,
                                                            arrived->message.accountId));
  EXPECT_EQ(status, "Added to your calendar.");
  EXPECT_EQ(guest.calendar->invitationAnswers.peek().at(invitation.uid), Invitation::Response::accepted);
  EXPECT_TRUE(run(guest.calendar->isInCalendar(invitation)));
  std::optional<CalendarStore::Event> kept;
  for (const auto& event : guest.calendar->visibleEvents.peek()) {
    if (event.title == title && event.start == instantFromSeconds(january12)) kept = event;
  }
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->isRecurring);
  EXPECT_TRUE(kept->isInvitation(guest.model->ownAddresses()));
  EXPECT_FALSE(guest.model->errorMessage.peek());
  if (guestOnServer) {
    // On the invitee's server, under the organiser's UID and with its repetition.
    EXPECT_EQ(kept->calendarId, guestCalendarId);
    const OracleEvent onGuestServer = readWithLibical(serverText(guest, true, guestCalendarId));
    EXPECT_EQ(onGuestServer.uid, request.uid);
    EXPECT_NE(serverText(guest, true, guestCalendarId).find("RRULE"), std::string::npos);
  } else {
    EXPECT_EQ(kept->externalId, invitation.uid);
  }

  // The REPLY reaches the organiser's inbox, naming the invitee's answer.
  const ReadMessage answer = messageWith(organiserUser, "Accepted: ", marker);
  EXPECT_EQ(header(answer, "Subject").rfind("Accepted: ", 0), 0u) << header(answer, "Subject");
  const OracleEvent reply = readWithLibical(answer.calendar);
  EXPECT_EQ(reply.method, "REPLY");
  EXPECT_EQ(reply.uid, request.uid);
  ASSERT_EQ(reply.attendees.size(), 1u);
  EXPECT_EQ(reply.attendees[0].first, "mailto:" + inviteeUser.user);
  EXPECT_EQ(reply.attendees[0].second, "ACCEPTED");
  const auto pythonReply = readWithPython(answer.calendar);
  ASSERT_EQ(pythonReply["attendees"].size(), 1u);
  EXPECT_EQ(pythonReply["attendees"][0][2], "ACCEPTED");

  // The organiser takes the answer in: the invitee's PARTSTAT changes on the server, once.
  EXPECT_TRUE(run(organiser.calendar->applyInvitationReply(answer.calendar)));
  EXPECT_FALSE(organiser.model->errorMessage.peek());
  EXPECT_FALSE(run(organiser.calendar->applyInvitationReply(answer.calendar)));
  const std::string onServer = serverText(organiser, radicale, calendarId);
  const OracleEvent stored = readWithLibical(onServer);
  EXPECT_EQ(stored.uid, request.uid);
  const auto answered = std::find_if(stored.attendees.begin(), stored.attendees.end(), [&](const auto& attendee) {
    return attendee.first == "mailto:" + inviteeUser.user;
  });
  ASSERT_NE(answered, stored.attendees.end());
  EXPECT_EQ(answered->second, "ACCEPTED");
  organiser.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(instantFromSeconds(january12));
  run(organiser.calendar->reloadVisibleEventsNow());
  const auto shown = organiser.calendar->eventsOn(instantFromSeconds(january12));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].attendeeStatuses.get().at(quenvale::unicode::lowercased(inviteeUser.user)), "ACCEPTED");

  if (guestOnServer) {
    // The invitee changes its answer to Maybe in its calendar: the answer is written on its
    // server, which tells no one, so the REPLY is mailed as well and the organiser takes it in.
    run(guest.calendar->reloadVisibleEventsNow());
    std::optional<CalendarStore::Event> mine;
    for (const auto& event : guest.calendar->eventsOn(instantFromSeconds(january12))) {
      if (event.title == title) mine = event;
    }
    ASSERT_TRUE(mine);
    run(guest.calendar->answerInvitation(*mine, Invitation::Response::tentative));
    EXPECT_FALSE(guest.model->errorMessage.peek());
    ASSERT_TRUE(guest.model->notice.peek());
    EXPECT_EQ(guest.model->notice.peek()->title, "Maybe");
    const OracleEvent answeredOnGuestServer = readWithLibical(serverText(guest, true, guestCalendarId));
    const auto guestEntry =
        std::find_if(answeredOnGuestServer.attendees.begin(), answeredOnGuestServer.attendees.end(),
                     [&](const auto& attendee) { return attendee.first == "mailto:" + inviteeUser.user; });
    ASSERT_NE(guestEntry, answeredOnGuestServer.attendees.end());
    EXPECT_EQ(guestEntry->second, "TENTATIVE");
    const ReadMessage maybe = messageWith(organiserUser, "Tentative: ", marker);
    EXPECT_EQ(readWithLibical(maybe.calendar).method, "REPLY");
    EXPECT_TRUE(run(organiser.calendar->applyInvitationReply(maybe.calendar)));
    run(organiser.calendar->reloadVisibleEventsNow());
    const auto reanswered = organiser.calendar->eventsOn(instantFromSeconds(january12));
    ASSERT_EQ(reanswered.size(), 1u);
    EXPECT_EQ(reanswered[0].attendeeStatuses.get().at(quenvale::unicode::lowercased(inviteeUser.user)), "TENTATIVE");
  }

  // The organiser moves the third week two hours later: a changed occurrence beside the series on
  // the server, mailed to the invitees on its own; the invitee's calendar follows.
  const auto thirdWeek = instantFromSeconds(january12 + 14 * 86400.0);
  const auto later = thirdWeek + std::chrono::hours(2);
  organiser.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(thirdWeek);
  run(organiser.calendar->reloadVisibleEventsNow());
  const auto third = organiser.calendar->eventsOn(thirdWeek);
  ASSERT_EQ(third.size(), 1u);
  run(organiser.calendar->moveOccurrence(third[0], later, later + std::chrono::hours(1)));
  EXPECT_FALSE(organiser.model->errorMessage.peek()) << *organiser.model->errorMessage.peek();
  EXPECT_EQ(organiser.model->notice.peek()->title, "Invitations sent");
  const std::string movedOnServer = serverText(organiser, radicale, calendarId);
  EXPECT_NE(movedOnServer.find("RECURRENCE-ID"), std::string::npos);
  EXPECT_NE(movedOnServer.find("RRULE"), std::string::npos);
  EXPECT_FALSE(readWithPython(movedOnServer).is_null());
  ASSERT_EQ(organiser.calendar->eventsOn(thirdWeek).size(), 1u);
  EXPECT_EQ(organiser.calendar->eventsOn(thirdWeek)[0].start, later);
  const auto fourthWeek = instantFromSeconds(january12 + 21 * 86400.0);
  organiser.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(fourthWeek);
  run(organiser.calendar->reloadVisibleEventsNow());
  ASSERT_EQ(organiser.calendar->eventsOn(fourthWeek).size(), 1u);
  EXPECT_EQ(organiser.calendar->eventsOn(fourthWeek)[0].start, fourthWeek);

  // The invitee's bar shows the changed occurrence and takes it into its calendar.
  const auto moved = guest.show(*main_, glib_, "Invitation: ", marker, "RECURRENCE-ID");
  ASSERT_TRUE(moved);
  EXPECT_EQ(readWithLibical(moved->ics).method, "REQUEST");
  EXPECT_FALSE(readWithPython(moved->ics).is_null());
  EXPECT_EQ(moved->invitation.uid, request.uid);
  EXPECT_EQ(moved->invitation.start, later);
  EXPECT_EQ(run(guest.calendar->followInvitation(moved->ics, moved->message.fromAddress)),
            "Your calendar was updated.");
  guest.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(thirdWeek);
  run(guest.calendar->reloadVisibleEventsNow());
  ASSERT_EQ(guest.calendar->eventsOn(thirdWeek).size(), 1u);
  EXPECT_EQ(guest.calendar->eventsOn(thirdWeek)[0].start, later);

  // The organiser cancels the second week; the server leaves telling the invitees to us.
  const auto secondWeek = instantFromSeconds(january12 + 7 * 86400.0);
  organiser.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(secondWeek);
  run(organiser.calendar->reloadVisibleEventsNow());
  std::optional<CalendarStore::Event> occurrence;
  for (const auto& event : organiser.calendar->eventsOn(secondWeek)) {
    if (event.title == title) occurrence = event;
  }
  ASSERT_TRUE(occurrence);
  EXPECT_EQ(occurrence->id.rfind("caldav:", 0), 0u);
  run(organiser.calendar->deleteEvent(*occurrence, CalendarStore::DeleteScope::thisEvent));
  EXPECT_FALSE(organiser.model->errorMessage.peek()) << *organiser.model->errorMessage.peek();
  ASSERT_TRUE(organiser.model->notice.peek());
  EXPECT_EQ(organiser.model->notice.peek()->title, "Cancellation sent");
  EXPECT_TRUE(organiser.calendar->eventsOn(secondWeek).empty());

  // The invitee's bar shows the cancellation of that one occurrence and its calendar follows.
  const auto cancellation = guest.show(*main_, glib_, "Cancelled: ", marker);
  ASSERT_TRUE(cancellation);
  const OracleEvent cancel = readWithLibical(cancellation->ics);
  EXPECT_EQ(cancel.method, "CANCEL");
  EXPECT_EQ(cancel.uid, request.uid);
  EXPECT_NE(cancellation->ics.find("RECURRENCE-ID"), std::string::npos);
  EXPECT_FALSE(readWithPython(cancellation->ics).is_null());
  EXPECT_EQ(cancellation->invitation.method, Invitation::Method::cancel);
  EXPECT_EQ(cancellation->invitation.start, secondWeek);
  EXPECT_EQ(run(guest.calendar->followInvitation(cancellation->ics, cancellation->message.fromAddress)),
            "Removed from your calendar.");
  guest.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(secondWeek);
  run(guest.calendar->reloadVisibleEventsNow());
  EXPECT_TRUE(guest.calendar->eventsOn(secondWeek).empty());
  guest.model->calendarDay = std::chrono::time_point_cast<quenvale::Date::duration>(thirdWeek);
  run(guest.calendar->reloadVisibleEventsNow());
  ASSERT_EQ(guest.calendar->eventsOn(thirdWeek).size(), 1u);
  EXPECT_EQ(guest.calendar->eventsOn(thirdWeek)[0].start, later);
  if (guestOnServer) {
    // The invitee's server holds the series with the moved week beside it and without the
    // cancelled one, as both oracles read it.
    const std::string kept = serverText(guest, true, guestCalendarId);
    EXPECT_NE(kept.find("RECURRENCE-ID"), std::string::npos);
    EXPECT_NE(kept.find("EXDATE"), std::string::npos);
    EXPECT_EQ(readWithLibical(kept).uid, request.uid);
    EXPECT_FALSE(readWithPython(kept).is_null());
  }
  EXPECT_FALSE(guest.model->errorMessage.peek());
}

INSTANTIATE_TEST_SUITE_P(Servers, InvitationRoad,
                         ::testing::Values(Road{true, false}, Road{false, false}, Road{true, true}, Road{false, true}),
                         [](const auto& info) {
                           return std::string(info.param.radicale ? "Radicale" : "Xandikos") +
                                  (info.param.guestOnServer ? "InviteeOnRadicale" : "");
                         });

}  // namespace
}  // namespace kestovar::testing
