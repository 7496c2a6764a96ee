// Reading a corpus of 10,000 generated messages (parse, walk every part, decode every header and
// address), with GMime 3.2 doing the same work in the same run; and building outgoing messages.
#include <benchmark/benchmark.h>

#include <cstring>

#include "corpus.hpp"
#include "mailproto/mime/encoded_words.hpp"
#include "mailproto/types/eml.hpp"

#ifdef KESTOVAR_WITH_GMIME
#include <gmime/gmime.h>
#endif

namespace {

constexpr std::size_t corpusSize = 10000;

// Generated on the first call and then shared. The readers call it before their timed loops, so
// generation stays out of the figures.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> messages = bench::makeIncomingCorpus(corpusSize);
  return messages;
}

// Adds up all messages again on each call, so it is called only after the timed loop. The result
// is the bytes of one pass.
std::size_t corpusBytes() {
  std::size_t total = 0;
  for (const auto& m : corpus()) total += m.size();
  return total;
}

// Adding the lengths to the sink makes the parsed addresses a used result. An entry can yield
// several mailboxes, and one without a name adds only its address.
void addressWork(const std::vector<tarnwick::AddressListEntry>& entries, std::size_t& sink) {
  for (const auto& entry : entries)
    for (const auto& mailbox : entry.mailboxes())
      sink += mailbox.address.size() + (mailbox.name ? mailbox.name->size() : 0);
}

void readWithTarnwick(benchmark::State& state) {
  const auto& messages = corpus();
  std::size_t sink = 0;
  for (auto _ : state) {
    for (const auto& data : messages) {
      // The reader decodes the subject, parses every address list (names decoded), the date
      // and the Message-ID while it builds the header summary.
      const tarnwick::Message message = tarnwick::EMLParser::parse(data);
      // Refers into the message, which lives only for this round of the loop; its destruction is
      // therefore part of the measured time.
      const auto& header = message.header();
      sink += header.subject ? header.subject->size() : 0;
      addressWork(header.fromAddresses, sink);
      addressWork(header.toAddresses, sink);
      addressWork(header.ccAddresses, sink);
      addressWork(header.replyToAddresses, sink);
      sink += header.date ? 1 : 0;
      for (const auto& part : message.parts()) {
        sink += part.contentType.size() + (part.filename ? part.filename->size() : 0);
        sink += part.data ? part.data->size() : 0;
      }
    }
  }
  // Makes the sum count as used, so the compiler cannot drop the reading that led to it.
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusBytes()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
  // kIsRate divides the total by the run's time, giving messages per second under the same name in
  // each benchmark here.
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * messages.size()), benchmark::Counter::kIsRate);
}
// Both readers are named under "read_corpus/", so one filter runs them side by side; each is
// measured for at least three seconds.
BENCHMARK(readWithTarnwick)->Name("read_corpus/tarnwick")->Unit(benchmark::kMillisecond)->MinTime(3);

#ifdef KESTOVAR_WITH_GMIME
void gmimeAddresses(InternetAddressList* list, std::size_t& sink) {
  // A null list adds nothing, so the callers can pass on what GMime returns for a field without
  // checking it.
  if (list == nullptr) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (const char* name = internet_address_get_name(address)) sink += std::strlen(name);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      sink += std::strlen(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      // A group holds a list of its own, which may again contain groups, so its members are
      // counted by recursion.
      gmimeAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), sink);
    }
  }
}

// Called by g_mime_message_foreach for each object in the tree, with the sink passed through the
// untyped data pointer. Multiparts come here too: their type is counted, while file name and
// content are read from leaf parts alone.
void gmimePart(GMimeObject*, GMimeObject* part, gpointer data) {
  auto& sink = *static_cast<std::size_t*>(data);
  GMimeContentType* type = g_mime_object_get_content_type(part);
  char* mimeType = g_mime_content_type_get_mime_type(type);
  sink += std::strlen(mimeType);
  // The type string is newly allocated for the caller and has to be freed; the file name and the
  // content belong to the part and must not be.
  g_free(mimeType);
  if (GMIME_IS_PART(part)) {
    if (const char* filename = g_mime_part_get_filename(GMIME_PART(part))) sink += std::strlen(filename);
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part))) {
      GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
      sink += static_cast<std::size_t>(g_mime_stream_length(stream));
    }
  }
}

void readWithGMime(benchmark::State& state) {
  // Has to come before any other GMime call. The benchmark library may enter this function several
  // times, which GMime allows.
  g_mime_init();
  const auto& messages = corpus();
  std::size_t sink = 0;
  for (auto _ : state) {
    for (const auto& data : messages) {
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
      // Null when no message could be constructed; parser and stream are released below in either
      // case.
      if (message != nullptr) {
        if (const char* subject = g_mime_message_get_subject(message)) sink += std::strlen(subject);
        gmimeAddresses(g_mime_message_get_from(message), sink);
        gmimeAddresses(g_mime_message_get_to(message), sink);
        gmimeAddresses(g_mime_message_get_cc(message), sink);
        gmimeAddresses(g_mime_message_get_reply_to(message), sink);
        if (g_mime_message_get_date(message) != nullptr) ++sink;
        if (const char* id = g_mime_message_get_message_id(message)) sink += std::strlen(id);
        g_mime_message_foreach(message, gmimePart, &sink);
        // Strings, address lists and date taken above belong to the message, so it is released
        // only after the last of them is read.
        g_object_unref(message);
      }
      // The parser holds its own reference to the stream, so both must be released, or each
      // message's stream would stay in memory for the rest of the run.
      g_object_unref(parser);
      g_object_unref(stream);
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusBytes()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * messages.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(readWithGMime)->Name("read_corpus/gmime")->Unit(benchmark::kMillisecond)->MinTime(3);
#endif

void buildOutgoing(benchmark::State& state) {
  // Built once and shared by both settings of the argument, so they encode the same messages.
  static const std::vector<tarnwick::Email> messages = bench::makeOutgoingMessages(corpusSize);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& email : messages) {
      const std::string text = email.constructContent(state.range(0) != 0);
      // Grows over all iterations and is therefore reported as it stands, while the readers
      // multiply the bytes of one pass by the iterations.
      bytes += text.size();
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * messages.size()), benchmark::Counter::kIsRate);
}
// Runs twice, shown as 8bit:1 and 8bit:0; the argument arrives as state.range(0) and is passed to
// constructContent as true or false.
BENCHMARK(buildOutgoing)
    ->Name("build_outgoing")
    ->Arg(1)
    ->Arg(0)
    ->ArgName("8bit")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
