// Feeds arbitrary bytes to the mail-text helpers as a message body (and its first line as the
// sender) and checks what every result must hold: cuts are whole characters of the text itself,
// own lines are trimmed single lines, names are single words, and the quoted text has no empty line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/assistant/characters.hpp"
#include "core/assistant/cloud_assistant.hpp"
#include "core/assistant/mail_assistant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenvale::MailAssistant;
  namespace characters = quenvale::characters;
  std::string_view body(reinterpret_cast<const char*>(data), size);

  const std::size_t total = characters::count(body);
  const std::size_t n = size % 7;
  std::string_view cut = characters::leading(body, n);
  if (cut.data() != body.data() || characters::count(cut) != std::min(n, total)) std::abort();
  if (characters::count(body, n) != std::min(n, total)) std::abort();

  for (const std::string& line : MailAssistant::ownText(body)) {
    if (line.empty() || line.find('\n') != std::string::npos || line.front() == ' ' || line.back() == '\t' ||
        line.front() == '>')
      std::abort();
  }
  std::string quoted = MailAssistant::quotedText(body);
  if (quoted.find("\n\n") != std::string::npos || quoted.starts_with('\n') || quoted.ends_with('\n')) std::abort();

  MailAssistant::Input input{std::string(body.substr(0, body.find('\n'))), "", {}, "", std::string(body), {}, ""};
  if (auto name = MailAssistant::senderFirstName(input)) {
    if (name->empty() || name->find(' ') != std::string::npos) std::abort();
  }
  std::string tidy = MailAssistant::tidy(body);
  if (tidy.size() > body.size()) std::abort();
  (void)quenvale::CloudAssistant::ownPart(body);
  return 0;
}
