#pragma once
// The help shown at a password field for the providers whose mail needs an app password: one
// sentence and a link to the provider's page where such a password is made. The sheets that ask
// for a password (adding an account, signing in again) show it the same way.

#include <optional>
#include <string>

#include "core/model/account.hpp"

namespace kestovar {

struct PasswordHelp {
  /// The sentence, localised when the value is made.
  std::string text;
  /// The link button's title, localised when the value is made.
  std::string linkTitle;
  /// The provider's page for making the password.
  std::string url;

  bool operator==(const PasswordHelp&) const = default;

  /// The help for Gmail, iCloud and Yandex; none for every other provider. Depends on the
  /// provider alone, not on the address or the servers.
  static std::optional<PasswordHelp> forProvider(quenvale::MailProvider provider);
};

}  // namespace kestovar
