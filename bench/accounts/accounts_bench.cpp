// Costs of the account-discovery parsers on inputs from outside: a typical configuration
// document, hostile ones (a megabyte of servers, deep nesting), registrable domains, and the
// stored token JSON read on every credential resolution.
#include <benchmark/benchmark.h>

#include <string>

#include "autoconfig/client_config.hpp"
#include "autoconfig/suffix_list.hpp"
#include "autoconfig/xml_to_json.hpp"
#include "core/accounts/oauth.hpp"

namespace {

// Builds one server element. The placeholder as user name makes every server exercise the address
// replacement, and the two authentication elements exercise the list.
std::string server(const char* kind, const char* type, int port, const char* socket) {
  return std::string("<") + kind + " type=\"" + type + "\"><hostname>" + type + ".example.test</hostname><port>" +
         std::to_string(port) + "</port><socketType>" + socket +
         "</socketType><username>%EMAILADDRESS%</username><authentication>password-cleartext</authentication>"
         "<authentication>OAuth2</authentication></" +
         kind + ">";
}

// Covers the reader's main paths: five servers, a second domain that is ignored because the first
// one is kept, an unknown "descr" element whose text is discarded, and a placeholder inside an
// attribute.
std::string typicalDocument() {
  return "<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"example.test\">"
         "<domain>example.test</domain><domain>example.org</domain><displayName>Example Mail</displayName>"
         "<displayShortName>Example</displayShortName>" +
         server("incomingServer", "imap", 993, "SSL") + server("incomingServer", "imap", 143, "STARTTLS") +
         server("incomingServer", "pop3", 995, "SSL") + server("outgoingServer", "smtp", 465, "SSL") +
         server("outgoingServer", "smtp", 587, "STARTTLS") +
         "<documentation url=\"https://example.test/help\"><descr lang=\"en\">Help</descr></documentation>"
         "</emailProvider><webMail><loginPage url=\"https://mail.example.test/?u=%EMAILADDRESS%\"/></webMail>"
         "</clientConfig>";
}

void readDocument(benchmark::State& state, const std::string& document) {
  for (auto _ : state) {
    // The constructor does the whole parse, so it has to run inside the timed loop.
    autoconfig::XMLToJSONParser parser("someone@example.test", document);
    // A document that does not decode is still measured, with the cost of the exception included.
    try {
      benchmark::DoNotOptimize(autoconfig::ClientConfig::decodeContainer(parser.dictionary()));
    } catch (const std::exception&) {
    }
  }
  // Counts the full document length for each iteration, even when the reader stops before its end.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void BM_TypicalDocument(benchmark::State& state) { readDocument(state, typicalDocument()); }
BENCHMARK(BM_TypicalDocument);

// About a megabyte of servers: the reader keeps at most 256 of them.
void BM_MegabyteOfServers(benchmark::State& state) {
  std::string document =
      "<clientConfig><emailProvider><domain>d</domain><displayName>n</displayName>"
      "<displayShortName>s</displayShortName>";
  std::string one = server("incomingServer", "imap", 993, "SSL");
  while (document.size() < 1000 * 1000) document += one;
  readDocument(state, document + "</emailProvider></clientConfig>");
}
BENCHMARK(BM_MegabyteOfServers);

// Unknown elements nested 100,000 deep.
void BM_DeepNesting(benchmark::State& state) {
  // None of the tags is closed, so the parse ends in an error after about 300 KB, leaving an empty
  // "clientConfig". Each "x" is compared with the whole name table before it is skipped.
  std::string document = "<clientConfig>";
  for (int i = 0; i < 100000; ++i) document += "<x>";
  readDocument(state, document);
}
BENCHMARK(BM_DeepNesting);

void BM_RegistrableDomain(benchmark::State& state) {
  // Loaded once outside the loop, so only the lookups are timed; the hosts take turns, and the
  // figure is an average over the four.
  auto list = autoconfig::SuffixList::load();
  const char* hosts[] = {"mx1.mail.example.co.uk", "alt4.gmail-smtp-in.l.google.com", "x.city.kawasaki.jp",
                         "mx.example.test"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(list->registrableDomain(hosts[i++ % std::size(hosts)]));
}
BENCHMARK(BM_RegistrableDomain);

// Times load() itself, the step that the lookup benchmark keeps out of its loop.
void BM_LoadSuffixList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(autoconfig::SuffixList::load());
}
BENCHMARK(BM_LoadSuffixList);

void BM_StoredTokens(benchmark::State& state) {
  quenvale::OAuthTokens tokens{std::string(1200, 'a'), std::string(400, 'r'), quenvale::systemNow(),
                               "someone@example.test",
                               std::vector<std::string>{"https://mail.google.com/", "email", "openid"}};
  // The text is written once beforehand, so the loop measures only reading it back, with tokens of
  // 1,200 and 400 characters.
  std::string text = tokens.jsonText();
  for (auto _ : state) benchmark::DoNotOptimize(quenvale::OAuthTokens::fromJSONText(text));
}
BENCHMARK(BM_StoredTokens);

}  // namespace

BENCHMARK_MAIN();
