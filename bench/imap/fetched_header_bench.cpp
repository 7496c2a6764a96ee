// What reading one fetched message costs the connection's thread beside the response parser, on
// users' mail (../realistic_mail.hpp: random Message-IDs, mixed charsets, attachments): merging
// its full header into the summary the envelope filled (as a first sync asks for it, the list
// headers kept) and
// finding the file names of its parts from their Content-Type and Content-Disposition values;
// the summary's addresses made of the envelope's.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/realistic_mail.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/mime/mime_parameters.hpp"
#include "mailproto/types/envelope_address.hpp"

namespace {

constexpr int kMessages = 5000;

const std::vector<kestovar::bench::RealisticMessage>& corpus() {
  static const auto messages = [] {
    std::vector<kestovar::bench::RealisticMessage> out;
    for (int i = 1; i <= kMessages; ++i) out.push_back(kestovar::bench::realisticMessage(24, i));
    return out;
  }();
  return messages;
}

bool keepsListHeaders(std::string_view name) {
  return name == "list-unsubscribe" || name == "list-unsubscribe-post" || name == "list-id" || name == "precedence";
}

// The summaries as the envelope fills them before the header is merged: subject, addresses,
// date, Message-ID and In-Reply-To are then not read from the header again.
std::vector<tarnwick::MessageInfo> fromEnvelopes() {
  std::vector<tarnwick::MessageInfo> out;
  for (const auto& message : corpus()) {
    tarnwick::MessageInfo info;
    tarnwick::mergeFetchedHeader(message.header, info);
    info.references.reset();
    info.additionalFields.reset();
    info.additionalHeaderFields.reset();
    out.push_back(std::move(info));
  }
  return out;
}

void BM_MergeFetchedHeader(benchmark::State& state) {
  const auto& messages = corpus();
  static const std::vector<tarnwick::MessageInfo> envelopes = fromEnvelopes();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<tarnwick::MessageInfo> infos = envelopes;
    state.ResumeTiming();
    for (std::size_t i = 0; i < messages.size(); ++i)
      tarnwick::mergeFetchedHeader(messages[i].header, infos[i], &keepsListHeaders);
    benchmark::DoNotOptimize(infos);
    state.PauseTiming();
    infos.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_MergeFetchedHeader)->Unit(benchmark::kMillisecond);

// Every Content-Type and Content-Disposition value of the messages' parts, as the body
// structure's parameters give them.
std::vector<std::string> partHeaderValues() {
  std::vector<std::string> values;
  for (const auto& message : corpus()) {
    const std::string text = message.header + message.body;
    for (const std::string_view name : {"\nContent-Type:", "\nContent-Disposition:"}) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        auto end = text.find('\n', at + name.size());
        while (end != std::string::npos && end + 1 < text.size() && (text[end + 1] == ' ' || text[end + 1] == '\t'))
          end = text.find('\n', end + 1);
        values.push_back(
            text.substr(at + name.size(), end == std::string::npos ? std::string::npos : end - at - name.size()));
      }
    }
  }
  return values;
}

void BM_FileNameOfParts(benchmark::State& state) {
  static const std::vector<std::string> values = partHeaderValues();
  for (auto _ : state) {
    for (const auto& value : values) benchmark::DoNotOptimize(tarnwick::fileName({value}));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_FileNameOfParts)->Unit(benchmark::kMillisecond);

// The envelope's address lists of the messages (From, To, Cc) as a server gives them: each
// display name as the header has it (encoded words undecoded), the address split at its "@".
std::vector<std::vector<tarnwick::imap::Address>> envelopeLists() {
  std::vector<std::vector<tarnwick::imap::Address>> lists;
  for (const auto& message : corpus()) {
    for (const std::string_view field : {"\nFrom: ", "\nTo: ", "\nCc: "}) {
      const std::string text = "\n" + message.header;
      const auto at = text.find(field);
      if (at == std::string::npos) continue;
      std::string value;
      for (auto line = at + 1;;) {
        const auto end = text.find("\r\n", line);
        value += text.substr(line, end - line);
        if (end + 2 >= text.size() || (text[end + 2] != ' ' && text[end + 2] != '\t')) break;
        line = end + 2;
      }
      value = value.substr(field.size() - 1);
      std::vector<tarnwick::imap::Address> list;
      for (std::size_t start = 0; start < value.size();) {
        const auto open = value.find('<', start), close = value.find('>', start);
        if (open == std::string::npos || close == std::string::npos) break;
        std::string name = value.substr(start, open - start);
        while (!name.empty() && (name.front() == ' ' || name.front() == ',' || name.front() == '"')) name.erase(0, 1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.pop_back();
        const std::string address = value.substr(open + 1, close - open - 1);
        const auto sign = address.find('@');
        tarnwick::imap::Address entry;
        if (!name.empty()) entry.name = name;
        entry.mailbox = address.substr(0, sign);
        entry.host = sign == std::string::npos ? "" : address.substr(sign + 1);
        list.push_back(std::move(entry));
        start = close + 1;
      }
      lists.push_back(std::move(list));
    }
  }
  return lists;
}

void BM_EnvelopeAddresses(benchmark::State& state) {
  static const auto lists = envelopeLists();
  for (auto _ : state) {
    for (const auto& list : lists) benchmark::DoNotOptimize(tarnwick::envelopeAddressEntries(list));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lists.size()));
}
BENCHMARK(BM_EnvelopeAddresses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
