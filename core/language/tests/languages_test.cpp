/*
 * Runs the language functions on literal tags, sample texts and named display locales, so the
 * results do not hang on the preferences of the machine. The tests share no state and can run in
 * any order. Together they pin one rule from several sides: two tags are the same language when
 * their identifiers are equal, whatever their regions.
 */
#include "core/language/languages.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdlib>

namespace quenvale::languages {
namespace {

TEST(Languages, IdentifierKeepsTheCodeAndOnlyChinesesScript) {
  // The region leaves no trace in the result, and a script stays for Chinese alone: zh-Hant-TW and
  // zh-Hant-HK both give zh-Hant, while sr-Cyrl-RS gives just sr.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en-US", "en"},           {"en-GB", "en"},
      {"pt-BR", "pt"},           {"de_AT", "de"},
      {"zh-Hans-CN", "zh-Hans"}, {"zh-Hant-TW", "zh-Hant"},
      {"zh-Hant-HK", "zh-Hant"}, {"zh", "zh"},
      {"sr-Cyrl-RS", "sr"},      {"tr", "tr"},
  };
  for (const auto& [tag, expected] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(identifier(tag), expected);
  }
}

TEST(Languages, DetectsTheDominantLanguageOfTheFirst3000Characters) {
  EXPECT_EQ(detect(""), std::nullopt);
  EXPECT_EQ(detect("12345 678"), std::nullopt);
  EXPECT_EQ(detect("Thank you for your order. Your parcel will arrive on Tuesday, and the invoice is attached."), "en");
  EXPECT_EQ(detect("Vielen Dank für Ihre Bestellung. Das Paket kommt am Dienstag, die Rechnung liegt bei."), "de");
  EXPECT_EQ(detect("Siparişiniz için teşekkür ederiz. Paketiniz salı günü teslim edilecek, fatura ektedir."), "tr");
  // Chinese by its script, as the offered languages name it.
  EXPECT_EQ(detect("感谢您的订购。您的包裹将于星期二送达，发票已随附在这封邮件中。请确认收货地址是否正确。"),
            "zh-Hans");
  EXPECT_EQ(detect("感謝您的訂購。您的包裹將於星期二送達，發票已隨附在這封郵件中。請確認收貨地址是否正確。"),
            "zh-Hant");
  // A stray byte that is not UTF-8 does not make the text unreadable.
  EXPECT_EQ(detect("Vielen Dank für Ihre Bestellung. Das Paket kommt am Dienstag, die Rechnung liegt bei.\xff\xfe"),
            "de");
  // Only the start is read: German first, then far more English that is never looked at.
  std::string mixed;
  while (mixed.size() < 3200) mixed += "Vielen Dank für Ihre Bestellung, das Paket kommt morgen früh an. ";
  // Forty-eight German sentences of 65 characters (67 bytes, each ü taking two) make 3120
  // characters, so they fill the first 3000 by themselves. The English adds 12600 characters and
  // would outweigh them if the whole text were judged.
  for (int i = 0; i < 200; ++i) mixed += "Thank you for your order, the parcel arrives tomorrow morning. ";
  EXPECT_EQ(detect(mixed), "de");
}

struct TargetCase {
  const char* name;
  std::string text;
  std::string translateTo;
  std::vector<std::string> preferred;
  std::string expected;
};

TEST(Languages, TranslationTargetPassesOverTheTextsOwnLanguage) {
  const std::string english =
      "Thank you for your order. Your parcel will arrive on Tuesday, and the invoice is attached.";
  const std::string german = "Vielen Dank für Ihre Bestellung. Das Paket kommt am Dienstag, die Rechnung liegt bei.";
  const std::string french = "Merci pour votre commande. Votre colis arrivera mardi et la facture est jointe.";
  const std::string chinese = "感谢您的订购。您的包裹将于星期二送达，发票已随附在这封邮件中。请确认收货地址是否正确。";
  // With en-US and en-GB preferred, an English text finds both entries to be en and falls to tr,
  // while a French one takes en-US as written, not shortened to en. An empty text has no language,
  // so nothing is passed over.
  const std::vector<TargetCase> cases = {
      {"empty text, stored choice", "", "ja", {"de-DE"}, "ja"},
      {"empty text, first preferred", "", "", {"de-DE", "en-US"}, "de-DE"},
      {"empty text, nothing preferred", "", "", {}, "en"},
      {"stored choice is the text's language", german, "de", {"de-DE", "en-GB"}, "en-GB"},
      {"stored choice differs", german, "fr", {"de-DE"}, "fr"},
      {"English text, English only", english, "", {"en-US", "en-GB"}, "tr"},
      {"French text on the same system", french, "", {"en-US", "en-GB"}, "en-US"},
      {"German text, nothing preferred", german, "", {}, "en"},
      {"Simplified Chinese text, stored choice Simplified Chinese",
       chinese,
       "zh-Hans",
       {"zh-Hans-CN", "en-GB"},
       "en-GB"},
      {"Simplified Chinese text, Chinese preferred first", chinese, "", {"zh-Hans-CN", "de-DE"}, "de-DE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(translationTarget(c.text, c.translateTo, c.preferred), c.expected);
  }
}

TEST(Languages, OfferedListPutsTheUsersLanguagesFirstThenTheRestByName) {
  // The fixed twenty already hold en and de, so en-US and de-DE take their places and the count
  // stays 20; en-GB adds nothing, being en again.
  const auto list = translationLanguages({"en-US", "en-GB", "de-DE"}, "en");
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0], "en-US");
  EXPECT_EQ(list[1], "de-DE");
  // Starts at 3 because the sorted part begins at index 2: comparing list[1] with list[2] would
  // set de-DE, placed by preference, against an entry placed by name.
  for (std::size_t i = 3; i < list.size(); ++i) {
    EXPECT_TRUE(namedBefore(list[i - 1], list[i], "en")) << list[i - 1] << " before " << list[i];
    EXPECT_NE(identifier(list[i]), "en");
    EXPECT_NE(identifier(list[i]), "de");
  }
  // A preferred language outside the fixed list is offered; zh-Hans once; zh-Hant is another language.
  const auto withChinese = translationLanguages({"zh-Hans-CN", "zh-Hant-TW", "zh-Hant-HK", "eo"}, "en");
  // Twenty plus zh-Hant-TW and eo: zh-Hans-CN stands in for zh-Hans, and zh-Hant-HK falls away as
  // the same language as zh-Hant-TW.
  EXPECT_EQ(withChinese.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(withChinese.begin(), withChinese.begin() + 3),
            (std::vector<std::string>{"zh-Hans-CN", "zh-Hant-TW", "eo"}));
  EXPECT_EQ(std::count(withChinese.begin(), withChinese.end(), "zh-Hans"), 0);
}

TEST(Languages, NamesAreCapitalisedOrTheIdentifierItself) {
  EXPECT_EQ(displayName("de-AT", "en"), "German");
  EXPECT_EQ(displayName("zh-Hans", "en"), "Chinese (Simplified)");
  EXPECT_EQ(displayName("fr", "de"), "Französisch");
  // French writes language names in lower case; the menu shows them begun in capitals.
  EXPECT_EQ(displayName("de", "fr"), "Allemand");
  EXPECT_EQ(displayName("qaa", "en"), "qaa");
  // Code-point order, not a collation: a name beginning with a dotted capital I sorts after Z.
  EXPECT_TRUE(namedBefore("en", "de", "tr") == (displayName("en", "tr") < displayName("de", "tr")));
  // İ is U+0130 and V is U+0056, which is why Vietnamese comes before English in the next check.
  EXPECT_EQ(displayName("en", "tr"), "İngilizce");
  EXPECT_TRUE(namedBefore("vi", "en", "tr"));  // "Vietnamca" before "İngilizce"
  EXPECT_FALSE(namedBefore("de", "de", "en"));
}

TEST(Languages, SessionLocaleNamesBecomeTags) {
  // The encoding and the modifier do not count, so C.UTF-8 is treated as C and gives the empty
  // text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"de_AT.UTF-8@euro", "de-AT"}, {"pt_BR.UTF-8", "pt-BR"}, {"C", ""}, {"POSIX", ""}, {"C.UTF-8", ""}, {"", ""},
  };
  for (const auto& [name, tag] : cases) EXPECT_EQ(tagFromLocaleName(name), tag) << name;
}

}  // namespace
}  // namespace quenvale::languages
