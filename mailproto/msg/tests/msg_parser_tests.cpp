#include "mailproto/msg/msg_parser.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(MSGAddressTest, EntriesFromNameAndAddress) {
    const auto mailbox = [](const char* name, const char* address) {
        return AddressListEntry::mailbox(EmailAddress(opt(name), address));
    };
    struct Row { const char* label; const char* name; const char* address; std::optional<AddressListEntry> expected; };
    const Row rows[] = {
        {"name-and-address", " Alice Example\n", "\talice@example.test ", mailbox("Alice Example", "alice@example.test")},
        {"address-only", nullptr, "alice@example.test", mailbox(nullptr, "alice@example.test")},
        {"name-equals-address", "alice@example.test", "alice@example.test", mailbox(nullptr, "alice@example.test")},
        {"empty-name", "  ", "alice@example.test", mailbox(nullptr, "alice@example.test")},
        {"name-only", " Bob ", nullptr, AddressListEntry::invalid("Bob")},
        {"name-and-blank-address", "Bob", " \t", AddressListEntry::invalid("Bob")},
        {"nothing", "\n", "", std::nullopt},
        {"not-a-mailbox", "Bob", "not an address", AddressListEntry::invalid("Bob <not an address>")},
        {"control-character", nullptr, "bob\x01@example.test", AddressListEntry::invalid("bob\x01@example.test")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(MSGParser::addressEntry(opt(row.name), opt(row.address)), row.expected);
    }
}

TEST(MSGAddressTest, DisplayNamesAndSMTPTest) {
    EXPECT_EQ(MSGParser::displayNames(std::string(" Bob Example ; ;Carol\n;")),
              (std::vector<AddressListEntry>{AddressListEntry::invalid("Bob Example"), AddressListEntry::invalid("Carol")}));
    EXPECT_TRUE(MSGParser::displayNames(std::string()).empty());
    EXPECT_TRUE(MSGParser::displayNames(std::nullopt).empty());

    EXPECT_TRUE(MSGParser::isSMTPAddress("alice@example.test"));
    EXPECT_FALSE(MSGParser::isSMTPAddress(""));
    EXPECT_FALSE(MSGParser::isSMTPAddress("/O=EXAMPLE/OU=FIRST ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=ALICE"));
    EXPECT_FALSE(MSGParser::isSMTPAddress("ex:/o=example"));
    EXPECT_FALSE(MSGParser::isSMTPAddress("EX:alice"));
}

}  // namespace
}  // namespace tarnwick
