// Signatures as tools list and choose them, on a real store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "api/service/tests/service_store.hpp"

namespace mailapi::testing {
namespace {

class SignaturesTest : public ::testing::Test, public ServiceStore {
 protected:
  std::int64_t save(const std::string& name, const std::string& html) {
    Signature signature;
    signature.name = name;
    signature.html = html;
    return *store->saveSignature(signature).id;
  }
  std::optional<std::string> chosen(const std::optional<std::string>& text, std::int64_t account) {
    auto signature = service.resolveSignature(text, account);
    return signature ? std::optional<std::string>(signature->name) : std::nullopt;
  }
  std::string failure(const std::string& text) {
    try {
      service.resolveSignature(text, accountA);
    } catch (const ServiceError& error) {
      return error.description();
    }
    return "(no error)";
  }
};

TEST_F(SignaturesTest, ListingWithDefaults) {
  const auto work = save("work", "<p>Ann Smith<br>Acme &amp; Co</p>");
  save("Personal", "<div>Ann</div>");
  const auto second = addAccount("z@example.org", "Second", false);
  store->setDefaultSignature(work, second);
  store->setDefaultSignature(work, accountA);
  const auto list = service.signatures();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Personal");  // letter case ignored in the order
  EXPECT_TRUE(list[0].defaultFor.empty());
  EXPECT_EQ(list[1].text, "Ann Smith\nAcme & Co");
  EXPECT_EQ(list[1].defaultFor, (std::vector<std::string>{"a@example.org", "z@example.org"}));
  EXPECT_EQ(jsonText(list[0]),
            "{\"defaultFor\":[],\"id\":" + std::to_string(list[0].id) + ",\"name\":\"Personal\",\"text\":\"Ann\"}");
}

// The order follows the user's language (read from the environment here: the test program never
// set its C locale): a German "Ä" files with "A", digit runs compare by value.
TEST_F(SignaturesTest, ListedInTheOrderOfTheUsersLanguage) {
  for (const char* name : {"Zuhause", "\xC3\x84mter 10", "Arbeit", "\xC3\xA4mter 9"}) save(name, "<p>x</p>");
  const char* before = std::getenv("LC_ALL");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  std::vector<std::string> names;
  for (const auto& signature : service.signatures()) names.push_back(signature.name);
  if (saved)
    ::setenv("LC_ALL", saved->c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  EXPECT_EQ(names, (std::vector<std::string>{"\xC3\xA4mter 9", "\xC3\x84mter 10", "Arbeit", "Zuhause"}));
}

TEST_F(SignaturesTest, Choosing) {
  const auto work = save("Work", "W");
  const auto twelve = save("12", "twelve");
  ASSERT_NE(twelve, 12);
  const auto none = save("none", "N");
  store->setDefaultSignature(work, accountA);
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {std::nullopt, "Work"},
      {"", "Work"},
      {"   ", "Work"},
      {"none", std::nullopt},
      {"NONE", std::nullopt},
      {" None ", std::nullopt},
      {"work", "Work"},
      {"\tWORK ", "Work"},
      {" " + std::to_string(twelve) + " ", "12"},
      {"+" + std::to_string(none), "none"},  // a signature named "none" only by its id
      {"12", "12"},                          // no signature has id 12: the text is a name
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.text, accountA), c.name) << c.text.value_or("(none)");
  EXPECT_EQ(chosen(std::nullopt, demo), std::nullopt);  // no default for this account
  EXPECT_EQ(failure("Holiday"), "No signature named \u201cHoliday\u201d. Use list_signatures, or \"none\".");
  save("WORK", "W2");
  EXPECT_EQ(failure(" work "), "2 signatures are named \u201cwork\u201d. Give its id instead (list_signatures).");
  EXPECT_EQ(chosen(std::to_string(work), accountA), "Work");
}

}  // namespace
}  // namespace mailapi::testing
