// The offer to send the crash and hang reports of earlier runs. Nothing is sent without the
// user's action; reports stay kept until an upload has taken them (the collector bounds how
// many, and how old, by itself).
#include "app/model/app_model.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

namespace {

// RFC 3986 query characters: unreserved and sub-delimiters, ":", "@", "/" and "?" stay; every
// other byte is percent-encoded.
std::string queryEncoded(std::string_view text) {
  // Each encoded byte becomes its high and low hex digit: a space, 0x20, gives hex[2] and hex[0],
  // so "%20".
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned because c >> 4 and c & 15 index the digit table; a byte such as
  // 0xC3 held in a signed char would shift to a negative index.
  for (unsigned char c : text) {
    // The listed characters leave out "&", "=" and "+", so those are encoded as well, and a "&" in
    // the text cannot begin another field of the URL.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$'()*,;:@/?").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Keeps a service that is already set and otherwise asks the launch for one. The callback holds
// the model weakly because the model owns the service, and a strong pointer would keep both alive
// in a cycle. The direct call at the end covers reports that were already pending before the
// callback was registered.
void AppModel::watchCrashReports() {
  if (env_.screenshotMode) return;
  if (!crashReports && launch.crashReports) crashReports = launch.crashReports();
  if (!crashReports) return;
  std::weak_ptr<AppModel> weak = weak_from_this();
  crashReports->setOnNewReports([weak] {
    if (auto model = weak.lock()) model->offerCrashReport();
  });
  offerCrashReport();
}

// Both buttons work on the list of paths as it stood when the notice was built. A later call
// builds a fresh notice from everything then pending and assigns it over the current one.
void AppModel::offerCrashReport() {
  if (!crashReports) return;
  std::vector<std::filesystem::path> reports = crashReports->pending();
  if (reports.empty()) return;
  Notice offer = Notice::make(Notice::Kind::warning, quenvale::localized("Pelwyn quit unexpectedly"),
                              quenvale::localized("Send the report to us so we can fix it? It holds technical details "
                                                  "only: no messages, addresses or passwords."),
                              true);
  offer.actionTitle = quenvale::localized("Send Report");
  offer.secondaryTitle = quenvale::localized("Don’t Send");
  std::weak_ptr<AppModel> weak = weak_from_this();
  offer.action = [weak, reports] {
    auto model = weak.lock();
    if (!model) return;
    model->spawn([model, reports]() -> asio::awaitable<void> { co_await model->sendCrashReport(reports); });
  };
  // Discarding needs only the service, so this action holds that and works even when the model is
  // gone; sending needs the model and does nothing without it.
  std::shared_ptr<CrashReportService> collector = crashReports;
  offer.secondaryAction = [collector, reports] { collector->discard(reports); };
  notice = std::move(offer);
}

// The list is taken by value so that it lives in the coroutine's frame while the upload is
// suspended; the local pointers likewise keep the model and the service alive until the end. An
// upload that throws leaves `sent` false, which leads to the mail route and skips the discard.
asio::awaitable<void> AppModel::sendCrashReport(std::vector<std::filesystem::path> reports) {
  auto self = shared_from_this();
  auto collector = crashReports;
  if (!collector) co_return;
  bool sent = false;
  try {
    co_await collector->upload(reports);
    sent = true;
  } catch (const std::exception&) {
  }
  if (!sent) {
    self->mailCrashReport(reports);
    co_return;
  }
  collector->discard(reports);
  self->notice = Notice::make(Notice::Kind::success, quenvale::localized("Report sent"),
                              quenvale::localized("Thank you. It helps us fix what went wrong."));
}

void AppModel::mailCrashReport(const std::vector<std::filesystem::path>& reports) {
  if (!crashReports) return;
  // The reports stay kept: only an upload that went through removes them, so a message that is
  // never sent loses nothing.
  std::vector<std::filesystem::path> copies = crashReports->copyForMessage(reports);
  const std::string subject = quenvale::localized("Pelwyn crash report");
  ComposeDraft draft;
  draft.id = quenvale::randomUUIDString();
  draft.kind = ComposeDraft::Kind::newMessage;
  draft.to = launch.supportAddress;
  draft.subject = subject;
  draft.body =
      quenvale::localized("What were you doing when Pelwyn closed? (optional)") + "\n\n\n" + crashReports->systemLine();
  for (const auto& copy : copies) draft.attachments.push_back(copy.string());
  const auto& all = accounts.peek();
  // With at least one account that is not a demo, the draft opens in the app with the report
  // copies attached. Otherwise a mailto link is opened, which carries the address and subject but
  // neither the body nor the attachments.
  if (std::any_of(all.begin(), all.end(), [](const quenvale::Account& a) { return !a.isDemo; })) {
    reopenDraft(std::move(draft));
    return;
  }
  // The address goes into the link unencoded, so one that is empty or holds a character that would
  // end or split the link opens nothing.
  if (launch.supportAddress.empty() || launch.supportAddress.find_first_of("?&#\r\n ") != std::string::npos) return;
  if (launch.presenter)
    launch.presenter->openURL("mailto:" + launch.supportAddress + "?subject=" + queryEncoded(subject));
}

}  // namespace kestovar
