/*
 * Checks how mailbox names and list patterns are translated to and from a server's namespaces. One
 * helper builds a response with a single personal namespace, and tests append shared or other-user
 * entries where several must interact. Resolving adds a prefix, the relative name removes it, and
 * listing patterns apply the prefix of each namespace. The last test covers the error text for
 * undefined standard folders.
 */
#include <gtest/gtest.h>

#include "mailproto/types/namespace_response.hpp"

namespace tarnwick {
namespace {

using Patterns = std::vector<std::string>;

NamespaceResponse personal(std::string prefix, std::optional<std::string> delimiter) {
  return NamespaceResponse{{Namespace{std::move(prefix), std::move(delimiter)}}, {}, {}};
}

TEST(NamespaceResponse, ResolveMailboxPath) {
  const auto dotted = personal("INBOX.", ".");
  EXPECT_EQ(dotted.resolveMailboxPath("Sent"), "INBOX.Sent");
  // A name that already carries the prefix is not prefixed twice.
  EXPECT_EQ(dotted.resolveMailboxPath("INBOX.Sent"), "INBOX.Sent");
  // INBOX is recognised in any case after trimming and never gets the prefix. A name of white
  // space only, as in the next check, comes back untouched.
  EXPECT_EQ(dotted.resolveMailboxPath("  inbox \n"), "INBOX");
  EXPECT_EQ(dotted.resolveMailboxPath(" \t "), " \t ");
  // A prefix without its trailing delimiter gets one inserted, "INBOX" + "." + "Sent"; with no
  // delimiter known, prefix and name are simply joined.
  EXPECT_EQ(personal("INBOX", ".").resolveMailboxPath("Sent"), "INBOX.Sent");
  EXPECT_EQ(personal("INBOX.", std::nullopt).resolveMailboxPath("Sent"), "INBOX.Sent");
  EXPECT_EQ(personal("", "/").resolveMailboxPath(" Sent\u2028"), "Sent");
  EXPECT_EQ(NamespaceResponse{}.resolveMailboxPath("Work/Old "), "Work/Old");
  NamespaceResponse withShared = dotted;
  withShared.shared.push_back({"#shared/", "/"});
  // A name under another namespace's prefix is left alone instead of being placed beneath the
  // personal one.
  EXPECT_EQ(withShared.resolveMailboxPath("#shared/Team"), "#shared/Team");
}

TEST(NamespaceResponse, ListingPatterns) {
  NamespaceResponse two = personal("INBOX.", ".");
  two.shared.push_back({"#shared/", "/"});
  // "INBOX.*" does not match the mailbox INBOX itself, so a bare wildcard also yields the prefix
  // without its delimiter. Narrower patterns such as "Work*" get no such extra entry.
  EXPECT_EQ(two.listingPatterns("*"), (Patterns{"INBOX.*", "INBOX", "#shared/*", "#shared"}));
  EXPECT_EQ(two.listingPatterns("%"), (Patterns{"INBOX.%", "INBOX", "#shared/%", "#shared"}));
  EXPECT_EQ(personal("INBOX.", ".").listingPatterns("Work*"), (Patterns{"INBOX.Work*"}));
  NamespaceResponse withEmpty = personal("INBOX.", ".");
  withEmpty.otherUsers.push_back({"", "."});
  EXPECT_EQ(withEmpty.listingPatterns("Work*"), (Patterns{"INBOX.Work*", "Work*"}));
  // An empty pattern yields nothing when a namespace exists, but passes through unchanged when
  // there is none.
  EXPECT_EQ(personal("", "/").listingPatterns(""), Patterns{});
  EXPECT_EQ(NamespaceResponse{}.listingPatterns(""), Patterns{""});
  EXPECT_EQ(personal("", "/").listingPatterns("*"), Patterns{"*"});
  EXPECT_EQ(personal("Mail", std::nullopt).listingPatterns("*"), (Patterns{"Mail*", "Mail"}));
}

TEST(NamespaceResponse, RelativeMailboxName) {
  EXPECT_EQ(personal("INBOX.", ".").relativeMailboxName("INBOX.Archive.2024"), "Archive.2024");
  NamespaceResponse nested = personal("INBOX.", ".");
  nested.shared.push_back({"INBOX.Archive.", "."});
  // Both "INBOX." and "INBOX.Archive." match here; the longer prefix wins, leaving "2024" instead
  // of "Archive.2024".
  EXPECT_EQ(nested.relativeMailboxName("INBOX.Archive.2024"), "2024");
  EXPECT_EQ(nested.relativeMailboxName(" Other "), "Other");
  EXPECT_EQ(nested.relativeMailboxName("  "), "  ");
}

TEST(UndefinedFolderError, Descriptions) {
  EXPECT_EQ(UndefinedFolderError(UndefinedFolderError::trash).description(),
            "Standard folder 'Trash' is not defined. Call listSpecialUseMailboxes() first to detect special folders.");
  EXPECT_STREQ(
      UndefinedFolderError(UndefinedFolderError::junk).what(),
      "Standard folder 'Junk' is not defined. Call listSpecialUseMailboxes() first to detect special folders.");
  EXPECT_NE(UndefinedFolderError(UndefinedFolderError::sent), UndefinedFolderError(UndefinedFolderError::drafts));
}

}  // namespace
}  // namespace tarnwick
