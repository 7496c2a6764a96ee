/*
 * Runs the mail classifier over a table of made-up messages, then puts a classification through
 * its JSON encoding and back. One helper fills address, subject and text, and a second changes
 * sender facts, such as an earlier reply or message counts, on a copy of that input. The
 * classifier's answer is compared as one value, so category, priority, reason, source and the
 * uncertain flag must agree together. The JSON half pins the exact text written and lists inputs
 * the decoder must refuse.
 */
#include "core/rules/message_classifier.hpp"

#include <gtest/gtest.h>

namespace quenvale {
namespace message_classifier_test {

using Category = MailCategory;
using Priority = MailPriority;

ClassifierInput from(std::string address, std::string subject, std::string text = "") {
  ClassifierInput input;
  input.fromAddress = std::move(address);
  input.subject = std::move(subject);
  input.text = std::move(text);
  return input;
}

// Takes the input by value, so the change lands on this call's own copy and the result can sit
// inside a table row. F is deduced because the rows pass lambdas, each of which has its own type.
template <class F>
ClassifierInput with(ClassifierInput input, F change) {
  change(input);
  return input;
}

// Neighbouring rows mark boundaries. With nothing opened, a newsletter sender with 4 messages
// stays at normal priority and one with 5 drops to low; 9 messages with 1 opened is normal again.
// Likewise info@ and info.tr@ count as automated, while information@ does not.
TEST(MessageClassifier, DecisionTable) {
  struct Case {
    const char* name;
    ClassifierInput input;
    Category category;
    Priority priority;
    // Part of the compared result: a reworded reason fails the row even when category and priority
    // still match.
    const char* reason;
    bool uncertain;
  };
  // The offer wording starts after the first 600 characters, so it must not affect the result. A
  // security subject with "today 20% off" as its text comes out as low priority instead.
  const std::string longText = std::string(600, 'x') + " % off";
  const Case cases[] = {
      {"security-from-stranger", from("ann@x.org", "Your verification code"), Category::primary, Priority::important,
       "Security code or sign-in alert", false},
      {"security-with-promotion-is-not-row-1", from("ann@x.org", "Your verification code", "today 20% off"),
       Category::primary, Priority::low, "From a person", true},
      {"text-beyond-600-ignored", from("news@shop.example", "Your verification code", longText), Category::primary,
       Priority::important, "Security code or sign-in alert", false},
      {"replied-sender", with(from("ann@x.org", "Re: lunch"), [](auto& i) { i.hasReplied = true; }), Category::primary,
       Priority::important, "You have replied to this sender", false},
      {"known-contact", with(from("ann@x.org", "hello"), [](auto& i) { i.isKnownContact = true; }), Category::primary,
       Priority::important, "You have written to this sender", false},
      {"reply-prefix-direct", with(from("ann@x.org", "  Re: lunch"), [](auto& i) { i.isDirect = true; }),
       Category::primary, Priority::normal, "Conversation with a person", false},
      {"reply-prefix-not-direct", from("ann@x.org", "AW: lunch"), Category::primary, Priority::low,
       "Conversation with a person", false},
      {"person-invoice-in-subject", from("ann@x.org", "Invoice 12"), Category::transactions, Priority::normal,
       "Invoice, order or payment", true},
      {"person-invoice-only-in-text", from("ann@x.org", "hello", "the invoice"), Category::primary, Priority::low,
       "From a person", true},
      {"info-is-automated", from("info@shop.example", "Your receipt"), Category::transactions, Priority::normal,
       "Invoice, order, delivery or payment", false},
      {"info-dot-is-automated", from("info.tr@shop.example", "Your receipt"), Category::transactions, Priority::normal,
       "Invoice, order, delivery or payment", false},
      {"information-is-not-automated", from("information@shop.example", "Your receipt"), Category::transactions,
       Priority::normal, "Invoice, order or payment", true},
      {"noreply-anywhere", from("shop-noreply-7@x.org", "Big sale"), Category::promotions, Priority::low,
       "Offer or advertising", false},
      {"turkish-dotted-capital", from("info@x.com.tr", "SİPARİŞİNİZ"), Category::transactions, Priority::normal,
       "Invoice, order, delivery or payment", false},
      {"transaction-and-promotion", from("orders@x.org", "Your order: 20% off next time", "%20 indirim"),
       Category::promotions, Priority::low, "Offer or advertising", false},
      {"newsletter-few-messages-never-opened",
       with(from("x@y.org", "Weekly"), [](auto& i) { i.isNewsletter = true, i.senderMessages = 4; }), Category::updates,
       Priority::normal, "Newsletter or mailing list", false},
      {"newsletter-never-opened",
       with(from("x@y.org", "Weekly"), [](auto& i) { i.isNewsletter = true, i.senderMessages = 5; }), Category::updates,
       Priority::low, "Newsletter you never open", false},
      {"newsletter-opened",
       with(from("x@y.org", "Weekly"),
            [](auto& i) { i.isNewsletter = true, i.senderMessages = 9, i.senderOpened = 1; }),
       Category::updates, Priority::normal, "Newsletter or mailing list", false},
      {"automated-few", from("alerts@y.org", "Disk at 80%"), Category::updates, Priority::normal,
       "Automated notification", true},
      {"automated-many-unopened", with(from("alerts@y.org", "Disk"), [](auto& i) { i.senderMessages = 5; }),
       Category::updates, Priority::low, "Automated notification", true},
      {"empty-address", from("", "hello"), Category::primary, Priority::low, "From a person", true},
      {"address-starting-with-at", from("@info", "Your receipt"), Category::transactions, Priority::normal,
       "Invoice, order, delivery or payment", false},
  };
  for (const Case& c : cases) {
    // The row name is printed on failure because all rows share this one source position.
    EXPECT_EQ(MessageClassifier::classify(c.input),
              (Classification{c.category, c.priority, c.reason, Classification::Source::rules, c.uncertain}))
        << c.name;
  }
}

}  // namespace message_classifier_test
}  // namespace quenvale

namespace quenvale {
namespace classification_json_test {

TEST(ClassificationJson, RoundTripAndStrictDecoding) {
  const Classification c{MailCategory::transactions, MailPriority::low, "Invoice", Classification::Source::api, true};
  const std::string text = encodeClassification(c);
  // Comparing the whole text fixes key order, enum spellings and the lack of spaces, not just the
  // values.
  EXPECT_EQ(text,
            R"({"category":"transactions","priority":"low","reason":"Invoice","source":"api","isUncertain":true})");
  EXPECT_EQ(decodeClassification(text), c);
  // The first four are objects with one thing wrong: a missing isUncertain, an unknown category, a
  // number as the reason, and 0 where a boolean belongs. Decoding must give an empty result rather
  // than fill in a default.
  for (const char* bad :
       {R"({"category":"primary","priority":"low","reason":"x","source":"rules"})",
        R"({"category":"other","priority":"low","reason":"x","source":"rules","isUncertain":false})",
        R"({"category":"primary","priority":"low","reason":1,"source":"rules","isUncertain":false})",
        R"({"category":"primary","priority":"low","reason":"x","source":"rules","isUncertain":0})", "[]", "not json"}) {
    EXPECT_FALSE(decodeClassification(bad)) << bad;
  }
}

}  // namespace classification_json_test
}  // namespace quenvale
