// Plain text written as HTML, and the common entities read back, as tables.

#include <gtest/gtest.h>

#include "core/text/html_entities.hpp"

namespace quenvale {
namespace {

TEST(HTMLEntities, PlainTextAsHTML) {
  struct Case {
    std::string_view text;
    std::string html;
  };
  const Case cases[] = {
      {"", ""},
      {"Tom & Jerry <tj@example.org>", "Tom &amp; Jerry &lt;tj@example.org&gt;"},
      {"one\ntwo\n", "one<br>two<br>"},
      {"\r\n", "\r<br>"},
      {"\"quoted\" 'single'", "\"quoted\" 'single'"},  // text content, not an attribute
      {"&amp;", "&amp;amp;"},
      {"caf\u00e9 \xff", "caf\u00e9 \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(html::plainTextAsHTML(c.text), c.html) << c.text;
}

TEST(HTMLEntities, TextEscapedForBodiesAndQuotedAttributes) {
  struct Case {
    std::string_view text;
    std::string html;
  };
  const Case cases[] = {
      {"", ""},
      {"<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {"it's\nfine", "it's\nfine"},  // line feeds and single quotes stay
      {"&quot;", "&amp;quot;"},
      {"caf\u00e9 \xff", "caf\u00e9 \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(html::escapeText(c.text), c.html) << c.text;
}

TEST(HTMLEntities, CommonEntitiesDecoded) {
  struct Case {
    std::string_view html;
    std::string text;
  };
  const Case cases[] = {
      {"a&nbsp;b", "a b"},
      {"&lt;b&gt; &quot;x&quot; &#39;y&#39; &apos;z&apos;", "<b> \"x\" 'y' 'z'"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      // What an entity decodes to is not read again.
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"&&lt;", "&<"},
      // Anything else keeps its "&".
      {"&", "&"},
      {"&lt", "&lt"},
      {"&LT;", "&LT;"},
      {"&eacute; &#60; &#x3c;", "&eacute; &#60; &#x3c;"},
      {"AT&T", "AT&T"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html::decodeCommonEntities(c.html), c.text) << c.html;
  // Escaping and decoding undo each other where no line break is involved.
  const std::string text = "a < b && c > \"d\" &amp;";
  EXPECT_EQ(html::decodeCommonEntities(html::plainTextAsHTML(text)), text);
}

}  // namespace
}  // namespace quenvale
