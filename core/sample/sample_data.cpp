// The demo accounts and their Turkish sample mail. The people, companies and addresses are
// fictional and fixed: the same texts on every launch.

#include "core/sample/sample_data.hpp"

#include <optional>

#include "core/model/message.hpp"
#include "core/store/records.hpp"

namespace quenvale {

namespace {

using namespace std::chrono_literals;

// Chooses which of the two stored accounts `build` files a message under.
enum class DemoAccount { work, personal };

// Describes an attachment without carrying its bytes: `build` passes these values to
// attachmentWithoutContent, so the size is a stated number and is not measured from a file.
struct DemoAttachment {
  const char* filename;
  const char* mimeType;
  std::int64_t size;
};

// One row of the table in `demoMessages`. The rows are initialised by position, so a field that is
// added, removed or moved here must change in every row as well. The text pointers refer to string
// literals, which live as long as the program.
struct DemoMessage {
  DemoAccount account;
  // Looked up in the mailbox map of the owning account, so it must be a role for which that
  // account has a mailbox.
  MailboxRole mailbox;
  const char* fromName;
  const char* fromAddress;
  /// The one recipient; absent means the demo user at the work address.
  std::optional<EmailAddress> recipient;
  const char* subject;
  // How long before the clock given to `build` the message is dated: 1440s is 24 minutes and
  // 93'600s is 26 hours. A larger value means an older message.
  std::chrono::seconds age;
  bool seen;
  bool flagged;
  std::optional<DemoAttachment> attachment;
  bool newsletter;
  const char* body;
};

// The people of the demo mail.
constexpr const char* demoCustomerName = "Ayşe Demir";
// Used for the sender of both offer mails and for the recipient of the draft, so all three name
// the same address.
constexpr const char* demoCustomerAddress = "ayse.demir@marmaralojistik.com.tr";
constexpr const char* demoColleagueName = "Mehmet Kaya";
// Shared by the sprint mail in the inbox and the reply in the sent mailbox, which keeps both ends
// of that exchange on one address.
constexpr const char* demoColleagueAddress = "mehmet.kaya@kuzeyyazilim.test";

// Builds the table that `build` walks in order. The position of a row becomes its message number,
// so a row inserted in the middle renumbers all rows after it and changes their Message-IDs. The
// rows are not sorted by age: the message of 93'600s stands before the one of 32'400s. Dates
// written in the bodies are plain text and do not move with the clock, while the ages do.
std::vector<DemoMessage> demoMessages() {
  const EmailAddress colleague(std::string(demoColleagueName), demoColleagueAddress);
  const EmailAddress customer(std::string(demoCustomerName), demoCustomerAddress);
  // Kept in one place because the two offer mails must carry exactly the same subject.
  const char* offerSubject = "Teklif revizyonu — Q4 bakım sözleşmesi";
  // In each row the fifth value is the recipient, and the value after the two flags is the
  // attachment; std::nullopt there means that the message has none.
  return {
      {DemoAccount::work, MailboxRole::inbox, demoCustomerName, demoCustomerAddress, std::nullopt, offerSubject, 1440s,
       false, true, DemoAttachment{"Teklif_Q4_rev2.pdf", "application/pdf", 248'000}, false,
       "Merhaba Elif Hanım,\n"
       "\n"
       "Dünkü toplantının ardından teklifimizi revize ettik: yıllık bakım ücretinde %8 indirim uyguladık, "
       "destek saatleri de artık hafta içi 08:00–20:00 oldu. Perşembe 14:00'te kısa bir görüşme yapalım mı? "
       "Uygunsa bir takvim daveti gönderebilirim.\n"
       "\n"
       "Saygılarımla,\n"
       "Ayşe Demir\n"
       "Satın Alma Müdürü"},
      {DemoAccount::work, MailboxRole::inbox, "Gitforge", "noreply@gitforge.io", std::nullopt,
       "[brennacott/kestovar] CI başarısız: main", 4320s, false, false, std::nullopt, false,
       "Derleme #482 başarısız oldu.\n"
       "\n"
       "search_query_test: 3 sonuç bekleniyordu, 2 tane bulundu.\n"
       "\n"
       "Ayrıntılar için iş akışı çalıştırmasının sayfasına göz atınız."},
      {DemoAccount::work, MailboxRole::inbox, demoColleagueName, demoColleagueAddress, std::nullopt,
       "YNT: Sprint planlaması", 10'800s, false, false, std::nullopt, false,
       "Elif,\n"
       "\n"
       "IMAP senkronizasyon motorunu bu sprinte alalım, MCP sunucusu bir sonraki sprinte kalabilir. "
       "Tahminler de tabloda.\n"
       "\n"
       "Mehmet"},
      {DemoAccount::work, MailboxRole::inbox, "Muhasebe", "muhasebe@kuzeyyazilim.test", std::nullopt,
       "Ekim ayı faturası", 21'600s, true, false, DemoAttachment{"Fatura_2026-10.pdf", "application/pdf", 91'000},
       false,
       "Merhaba,\n"
       "\n"
       "Ekim ayı hizmet faturanız ektedir. Son ödeme tarihi: 5 Kasım 2026.\n"
       "\n"
       "IBAN: TR00 0000 0000 0000 0000 0000 0000 00"},
      {DemoAccount::work, MailboxRole::inbox, demoCustomerName, demoCustomerAddress, std::nullopt, offerSubject,
       93'600s, true, false, std::nullopt, false,
       "Merhaba,\n"
       "\n"
       "Teklifinizi aldık, teşekkür ederiz. Bakım ücretini bir kez daha gözden geçirebilir misiniz?\n"
       "\n"
       "Saygılarımla,\n"
       "Ayşe Demir"},
      {DemoAccount::work, MailboxRole::inbox, "Ürün Avcısı", "bulten@urunavcisi.com", std::nullopt,
       "Bugünün en iyi 5 ürünü 🚀", 32'400s, true, false, std::nullopt, true,
       "Günün öne çıkanları: yapay zekalı e-posta istemcileri, yeni bir takvim uygulaması ve dahası.\n"
       "\n"
       "Abonelikten çıkmak için buraya tıklayın."},
      {DemoAccount::work, MailboxRole::inbox, "Hızlı Kargo", "bilgi@hizlikargo.com.tr", std::nullopt,
       "Gönderiniz yola çıktı", 108'000s, true, false, std::nullopt, false,
       "1234567890 numaralı gönderiniz yola çıktı. Tahmini teslimat: 23 Ekim 2026."},
      {DemoAccount::work, MailboxRole::inbox, "Zeynep Arslan", "zeynep@atolyemavi.com", std::nullopt,
       "Pelwyn ikon taslakları", 180'000s, true, true,
       DemoAttachment{"Pelwyn_ikonlar.sketch", "application/octet-stream", 4'200'000}, false,
       "Merhaba Elif,\n"
       "\n"
       "Uygulama ikonu için üç yön hazırladım: şimşekli bir zarf, P harfiyle bir monogram ve bir kâğıt uçak. "
       "Üçü de ekteki dosyada. Favorin hangisi, merak ediyorum.\n"
       "\n"
       "Zeynep"},
      {DemoAccount::work, MailboxRole::inbox, "Bağlantı Ağı", "noreply@baglantiagi.com", std::nullopt,
       "Bu hafta profilinizi 37 kişi görüntüledi", 270'000s, true, false, std::nullopt, true,
       "Profilinizi görüntüleyenleri görün ve ağınızı genişletin."},
      {DemoAccount::work, MailboxRole::inbox, "Can Özdemir", "can.ozdemir@deltaentegrasyon.com", std::nullopt,
       "Haftaya toplantı", 612'000s, true, false, std::nullopt, false,
       "Elif, haftaya salı öğleden sonra ofiste misin? Entegrasyonu konuşalım, olur mu?"},
      {DemoAccount::work, MailboxRole::sent, "Elif Yıldırım", "elif.yildirim@kuzeyyazilim.test", colleague,
       "Re: Sprint planlaması", 14'400s, true, false, std::nullopt, false,
       "Mehmet, MCP işi paralelde başlayabilir; API sözleşmemiz hazır."},
      {DemoAccount::work, MailboxRole::drafts, "Elif Yıldırım", "elif.yildirim@kuzeyyazilim.test", customer,
       "Ayşe Hanım'a yanıt", 720s, true, false, std::nullopt, false, "Ayşe Hanım, perşembe 14:00 bize de uygundur."},
      {DemoAccount::work, MailboxRole::junk, "Ödül Merkezi", "odul@example.net", std::nullopt,
       "Tebrikler! Yeni telefonunuzu kazandınız 🎁", 43'200s, false, false, std::nullopt, false, "Hemen tıklayın."},
      {DemoAccount::personal, MailboxRole::inbox, "Annem", "annem@example.org", std::nullopt, "Pazar kahvaltısı", 7200s,
       false, false, std::nullopt, false, "Pazar günü kahvaltıya bekliyoruz, 10:00 gibi gelin."},
      {DemoAccount::personal, MailboxRole::inbox, "Banka", "bilgi@yildizbank.com.tr", std::nullopt,
       "Hesap ekstreniz hazır", 144'000s, true, false, DemoAttachment{"Ekstre_Ekim.pdf", "application/pdf", 120'000},
       false, "Ekim dönemi kredi kartı ekstreniz hazırlanmıştır."},
  };
}

}  // namespace

// Fills in one account and leaves the inserts to storeAccountWithMailboxes. The single `host`
// serves both incoming and outgoing mail. `build` relies on the result: it dereferences the
// account id and looks up mailbox ids by role.
SampleData::AddedAccount SampleData::addAccount(Database& db, std::string_view address, std::string_view displayName,
                                                std::string_view host, const std::vector<std::string>& customFolders) {
  // The creation time is the real moment of the insert, whatever clock the mail dates use.
  Account account =
      Account::make(std::nullopt, std::string(address), std::nullopt, std::string(displayName), "", std::string(host),
                    993, ConnectionSecurity::tls, std::string(host), 465, ConnectionSecurity::tls, AuthType::password,
                    MailProvider::generic, std::chrono::system_clock::now(), true);
  // The inserts share the caller's transaction, so the account and its mailboxes are committed
  // together. `account` is moved from here and must not be read afterwards.
  return storeAccountWithMailboxes(db, std::move(account), customFolders);
}

// Stores both accounts first, because each message needs the id of its account and of a mailbox in
// it. Then it turns the table rows into messages one at a time.
void SampleData::build(const AppDatabase& store, Date clock) {
  // The value returned by the lambda comes back out of `write`, which is how the new ids leave the
  // transaction. The two custom folders receive no demo mail, since the rows address mailboxes by
  // role.
  const AddedAccount work = store.dbWriter().write([](Database& db) {
    return addAccount(db, workAddress, "İş", workHost, {"Projeler", "Müşteriler"});
  });
  const AddedAccount personal =
      store.dbWriter().write([](Database& db) { return addAccount(db, personalAddress, "Kişisel", personalHost, {}); });

  // Stands in as the recipient of each row that names none.
  const EmailAddress user{std::string(userFullName), std::string(workAddress)};
  // Held in a local for the whole loop, since `demo` below is a reference into it.
  const std::vector<DemoMessage> messages = demoMessages();
  for (std::size_t index = 0; index < messages.size(); ++index) {
    const DemoMessage& demo = messages[index];
    const AddedAccount& owner = demo.account == DemoAccount::work ? work : personal;
    // Counts from 1 across both accounts, so the first personal message is number 14 and not 1.
    // The number goes into the Message-ID and is also handed to the insert, and it stays distinct
    // within each mailbox.
    const std::int64_t number = static_cast<std::int64_t>(index) + 1;
    // Both accounts' messages carry the work domain in their Message-ID.
    const std::string messageId = "<demo-" + std::to_string(number) + "@" + std::string(workDomain) + ">";
    // Copied into a string so that its size can be taken. That size counts bytes, not letters: in
    // UTF-8 "Hemen tıklayın." has 15 characters but 17 bytes, as each "ı" takes two.
    const std::string body = demo.body;
    // The date is the clock minus the age, so a row of 7200s is dated two hours before `clock`.
    // The attachment flag comes from the same optional as the list below, so the two agree.
    Message message = Message::make(
        std::nullopt, *owner.account.id, messageId, demo.subject,
        EmailAddress(std::string(demo.fromName), demo.fromAddress), {demo.recipient.value_or(user)}, {},
        clock - demo.age, body, static_cast<std::int64_t>(body.size()), demo.attachment.has_value(), demo.newsletter);
    // Stays empty for a row without an attachment, and the insert is still given the list.
    std::vector<Attachment> attachments;
    if (demo.attachment)
      attachments.push_back(
          attachmentWithoutContent(demo.attachment->filename, demo.attachment->mimeType, demo.attachment->size));
    // The read and flagged states travel beside the message as arguments of the insert. `message`
    // is moved from here, so nothing may use it later in the loop.
    store.insert(std::move(message), owner.mailboxes.at(demo.mailbox), number, demo.seen, demo.flagged, attachments);
  }
}

}  // namespace quenvale
