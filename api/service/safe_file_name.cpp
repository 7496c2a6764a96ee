// File names that come from mail, made safe to create inside a chosen folder.

#include "api/service/mail_service.hpp"
#include "mailproto/mime/mail_syntax.hpp"

namespace mailapi {

std::string MailService::safeFileName(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (c == '\\') c = '/';
  // The last path component. A name made only of slashes has none (it would read as "/", the
  // root): it ends up empty and becomes "attachment" below.
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (auto slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  for (char& c : text)
    if (c == ':') c = '-';
  // The one cleaning every name from mail goes through, with the tools' shorter bounds.
  tarnwick::FileNameLimits limits;
  limits.maxCharacters = 200;
  limits.maxExtensionCharacters = 20;
  return tarnwick::sanitizedFileName(text, "attachment", limits);
}

}  // namespace mailapi
