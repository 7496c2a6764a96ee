// Every fetched message becomes a header record before it is stored, and the newest messages of
// a mailbox have their bodies decoded from one pipelined answer: both run once per message of a
// history backfill, so their cost per message bounds how fast a large mailbox can be filled.
#include <benchmark/benchmark.h>

#include "core/sync/sync_conversions.hpp"

namespace {

using quenvale::SyncConversions;
using tarnwick::AddressListEntry;
using tarnwick::EmailAddress;
using tarnwick::Flag;
using tarnwick::MessageID;
using tarnwick::MessageInfo;
using tarnwick::MessagePart;
using tarnwick::Section;
using tarnwick::UID;

// A newsletter-like message: two recipients, a multipart/alternative body with an inline image
// and a PDF, the usual list and spam headers.
MessageInfo typicalMessage(std::uint32_t uid) {
  MessageInfo info;
  info.uid = UID(uid);
  info.subject = "Weekly digest number " + std::to_string(uid);
  info.fromAddresses = {AddressListEntry::mailbox(EmailAddress("News Desk", "news@example.org"))};
  info.toAddresses = {AddressListEntry::mailbox(EmailAddress(std::nullopt, "ada@example.org")),
                      AddressListEntry::mailbox(EmailAddress("Bo", "bo@example.org"))};
  info.replyToAddresses = {AddressListEntry::mailbox(EmailAddress(std::nullopt, "reply@example.org"))};
  info.date = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + uid));
  info.messageId = MessageID("digest-" + std::to_string(uid), "example.org");
  info.references = std::vector<MessageID>{MessageID("root", "example.org")};
  info.flags = {Flag::seen, Flag::custom("$NotJunk")};
  info.size = 48'000;
  info.parts = {MessagePart({1, 1}, "text/plain; charset=utf-8"), MessagePart({1, 2}, "text/html; charset=utf-8"),
                MessagePart({2}, "image/png", "inline", std::nullopt, "logo.png", "<logo@example.org>", 4'000),
                MessagePart({3}, "application/pdf", "attachment", "base64", "digest.pdf", std::nullopt, 30'000)};
  info.additionalFields =
      std::map<std::string, std::string>{{"list-id", "<digest.example.org>"},
                                         {"list-unsubscribe", "<https://example.org/u/1>, <mailto:u@example.org>"},
                                         {"list-unsubscribe-post", "List-Unsubscribe=One-Click"},
                                         {"x-spam-status", "No, score=-1.2"},
                                         {"received", "from mx.example.org by imap.example.org"},
                                         {"content-type", "multipart/mixed; boundary=x"}};
  return info;
}

void BM_HeaderRecords(benchmark::State& state) {
  std::vector<MessageInfo> infos;
  for (std::int64_t i = 1; i <= state.range(0); ++i) infos.push_back(typicalMessage(static_cast<std::uint32_t>(i)));
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    for (const MessageInfo& info : infos) benchmark::DoNotOptimize(SyncConversions::syncedHeader(info, now));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeaderRecords)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The bodies of the newest 300 messages of an inbox, 4 KB of text and 12 KB of HTML each.
void BM_BodiesFromOneAnswer(benchmark::State& state) {
  std::vector<MessageInfo> infos;
  SyncConversions::FetchedParts answer;
  const std::string text(4'000, 'a');
  const std::string html = "<p>" + std::string(12'000, 'b') + "</p>";
  for (std::uint32_t uid = 1; uid <= 300; ++uid) {
    infos.push_back(typicalMessage(uid));
    answer[uid] = {{Section{1, 1}, text}, {Section{1, 2}, html}};
  }
  for (auto _ : state) {
    const auto plan = SyncConversions::planBodyFetch(infos);
    benchmark::DoNotOptimize(SyncConversions::fetchedBodies(plan, answer));
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_BodiesFromOneAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
