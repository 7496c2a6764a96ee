/*
 * Maps a mail provider to ready-made help for its password field, or to nothing.
 */
#include "app/model/start/password_help.hpp"

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

std::optional<PasswordHelp> PasswordHelp::forProvider(quenvale::MailProvider provider) {
  switch (provider) {
    case quenvale::MailProvider::gmail:
      return PasswordHelp{localized("Gmail needs an app password (2-Step Verification must be on)."),
                          localized("Create app password"), "https://myaccount.google.com/apppasswords"};
    case quenvale::MailProvider::icloud:
      return PasswordHelp{localized("iCloud needs an app-specific password."), localized("Create password"),
                          "https://account.apple.com/account/manage"};
    case quenvale::MailProvider::yandex:
      return PasswordHelp{localized("Yandex needs an app password."), localized("Create app password"),
                          "https://id.yandex.com/security/app-passwords"};
    // Providers without help are named here instead of under a default label, so a compiler that
    // warns about unhandled enumerators can point to this switch when one is added.
    case quenvale::MailProvider::generic:
    case quenvale::MailProvider::outlook:
      break;
  }
  return std::nullopt;
}

}  // namespace kestovar
