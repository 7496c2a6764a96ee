// Throughput of the HTML reader and of snippet cleaning over a few hundred generated mail
// bodies shaped like real ones: newsletters with style sheets and layout tables, receipts,
// replies with quoted history, and plain-text bodies that carry stray tags.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/html_reader.hpp"
#include "core/text/snippet_text.hpp"

namespace {

// Mixes ASCII with multi-byte UTF-8 words, so the corpus is not pure ASCII. Words are picked by a
// draw modulo the array's size: adding or removing one changes nearly every generated body, and
// throughput figures from before and after no longer compare.
const char* const words[] = {"order",   "shipping", "meeting", "Grüße",  "déjà",   "account",  "invoice", "update",
                             "weekend", "project",  "résumé",  "please", "thanks", "schedule", "report",  "見積もり",
                             "the",     "and",      "for",     "your",   "with",   "new",      "offer",   "today"};

// Joins `count` random words with single spaces. It takes `count` + 1 draws from the shared
// generator, so another call or a different count shifts everything generated after it.
std::string sentence(std::mt19937& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += words[rng() % std::size(words)];
  }
  // About one sentence in four ends in named and numeric character references. The plain-text
  // bodies get them too, since they use the same sentences.
  if (rng() % 4 == 0) out += " &amp; more&nbsp;&mdash; &#8220;quoted&#8221;";
  return out;
}

std::string newsletter(std::mt19937& rng) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly news</title><style type=\"text/css\">"
      "@media screen and (max-width: 600px) { .col { width: 100% !important; } td.pad { padding: 8px; } }"
      "body { margin: 0; font-family: Helvetica, Arial, sans-serif; } .btn { background: #0a84ff; color: #fff; }"
      "</style><!--[if mso]><xml><o:OfficeDocumentSettings></o:OfficeDocumentSettings></xml><![endif]--></head>"
      "<body><div style=\"display:none;max-height:0\">Preheader text&zwnj;&nbsp;&zwnj;&nbsp;</div>"
      "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\">";
  // 4 to 11 sections, each a table nested in the outer layout cell, with a paragraph of 30 to 69
  // words.
  int sections = 4 + static_cast<int>(rng() % 8);
  for (int s = 0; s < sections; ++s) {
    html +=
        "<table class=\"col\" width=\"600\"><tr><td class=\"pad\" style=\"padding:16px 24px\"><h2 style=\"margin:0\">";
    html += sentence(rng, 4);
    html += "</h2><p style=\"font-size:15px;line-height:22px\">";
    html += sentence(rng, 30 + static_cast<int>(rng() % 40));
    html += "</p><a class=\"btn\" href=\"https://news.example.com/track?u=12345&amp;id=" + std::to_string(rng()) +
            "\" target=\"_blank\">Read more &raquo;</a><img src=\"https://news.example.com/px.gif\" width=\"1\" "
            "height=\"1\" alt=\"\"></td></tr></table>";
  }
  html +=
      "<p style=\"font-size:11px;color:#888\">You receive this because you subscribed. "
      "<a href=\"https://news.example.com/unsubscribe\">Unsubscribe</a> &middot; &copy; 2026 Example Inc."
      "</p></td></tr></table></body></html>";
  return html;
}

std::string receipt(std::mt19937& rng) {
  std::string html = "<html><body><div><p>Thank you for your order #" + std::to_string(rng() % 100000) +
                     "</p><table border=\"1\"><tr><th>Item</th><th>Qty</th><th>Price</th></tr>";
  int rows = 3 + static_cast<int>(rng() % 20);
  for (int r = 0; r < rows; ++r) {
    html += "<tr><td>" + sentence(rng, 3) + "</td><td>" + std::to_string(1 + rng() % 5) + "</td><td>&euro;" +
            std::to_string(rng() % 500) + ",00</td></tr>";
  }
  html +=
      "</table><p>Questions? Write to <a "
      "href=\"mailto:help@shop.example\">help@shop.example</a>.</p></div></body></html>";
  return html;
}

std::string reply(std::mt19937& rng) {
  std::string html = "<div dir=\"ltr\">" + sentence(rng, 20) + "<br><br>" + sentence(rng, 10) + "</div><br>";
  // 1 to 4 levels of quoting, so the minute digit appended below stays a single digit, 10:00 to
  // 10:03.
  int depth = 1 + static_cast<int>(rng() % 4);
  for (int d = 0; d < depth; ++d) {
    // The blockquote and its outer div stay open here, which puts the next level inside this one.
    html += "<div class=\"gmail_quote\"><div dir=\"ltr\">On Mon, 3 Mar 2026 at 10:0" + std::to_string(d) +
            ", Someone &lt;someone@example.com&gt; wrote:<br></div><blockquote style=\"margin:0 0 0 .8ex;"
            "border-left:1px #ccc solid;padding-left:1ex\">" +
            sentence(rng, 60) + "<br>" + sentence(rng, 40);
  }
  // Closes what each level left open: at depth 3, three blockquote and div pairs.
  for (int d = 0; d < depth; ++d) html += "</blockquote></div>";
  return html;
}

std::string plainWithTags(std::mt19937& rng) {
  std::string text;
  int lines = 10 + static_cast<int>(rng() % 40);
  for (int l = 0; l < lines; ++l) {
    text += sentence(rng, 12);
    if (l % 7 == 3) text += " <b>see</b> https://example.org/path?q=" + std::to_string(rng());
    if (l % 11 == 5) text += " ==========================";
    if (l % 13 == 2) text += " <https://example.org/x> [cid:image001.png@01D9]";
    text += "\n";
  }
  return text;
}

// Each byte total must grow with its vector, because the benchmarks use it as the size of one
// pass.
struct Corpus {
  std::vector<std::string> html;
  std::vector<std::string> plain;
  std::vector<std::string> readable;
  std::size_t htmlBytes = 0, plainBytes = 0, readableBytes = 0;
};

// Built once, on the first call, and read-only afterwards. The benchmarks call it before their
// timed loops, so generation stays out of the measurements.
const Corpus& corpus() {
  static const Corpus built = [] {
    Corpus c;
    // The fixed seed gives each run of the same build the same bodies.
    std::mt19937 rng(2026);
    for (int i = 0; i < 300; ++i) {
      // 300 bodies in rotation: 100 newsletters, 100 receipts, 100 replies.
      switch (i % 3) {
        case 0:
          c.html.push_back(newsletter(rng));
          break;
        case 1:
          c.html.push_back(receipt(rng));
          break;
        default:
          c.html.push_back(reply(rng));
          break;
      }
      c.htmlBytes += c.html.back().size();
      // Reading the HTML here lets the snippet benchmark time cleaning alone.
      c.readable.push_back(quenvale::HTMLReader::readableText(c.html.back(), false));
      c.readableBytes += c.readable.back().size();
    }
    for (int i = 0; i < 100; ++i) {
      c.plain.push_back(plainWithTags(rng));
      c.plainBytes += c.plain.back().size();
    }
    return c;
  }();
  return built;
}

// One iteration reads all 300 bodies, so the reported time is for a pass, not for one mail.
void BM_HTMLReaderReadableText(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const auto& body : c.html) benchmark::DoNotOptimize(quenvale::HTMLReader::readableText(body, false));
  }
  // Counts the HTML going in, markup and style sheets included, not the text that comes out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.htmlBytes));
  state.counters["bodies"] = static_cast<double>(c.html.size());
}
BENCHMARK(BM_HTMLReaderReadableText)->Unit(benchmark::kMillisecond);

void BM_HTMLReaderPlainTextSource(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const auto& body : c.plain) benchmark::DoNotOptimize(quenvale::HTMLReader::readableText(body, true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.plainBytes));
}
BENCHMARK(BM_HTMLReaderPlainTextSource)->Unit(benchmark::kMillisecond);

// Its input is the reader's output, so a change to the reader can move this figure even when the
// cleaning is untouched.
void BM_SnippetCleanReadableText(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const auto& text : c.readable) benchmark::DoNotOptimize(quenvale::SnippetText::clean(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.readableBytes));
}
BENCHMARK(BM_SnippetCleanReadableText)->Unit(benchmark::kMillisecond);

// Cleans the raw plain bodies without passing them through the reader first.
void BM_SnippetCleanPlainWithTags(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const auto& text : c.plain) benchmark::DoNotOptimize(quenvale::SnippetText::clean(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.plainBytes));
}
BENCHMARK(BM_SnippetCleanPlainWithTags)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines `main`, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
