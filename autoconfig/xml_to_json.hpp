#pragma once
// Reads a client configuration document into the dictionary form that ClientConfig decodes,
// filling the placeholders %EMAILADDRESS%, %EMAILLOCALPART% and %EMAILDOMAIN% from the user's
// address on the way.
//
// The XML reader is expat with namespace processing off. A document type declaration ends the
// read (no DTD, so no entity of the document's own and nothing external is ever loaded); so does
// any XML error, and the dictionary then holds what was built up to that point. Character data
// between two tags is taken as one piece, trimmed of white space; only the 25 element names of the
// format are read, everything else is skipped.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace autoconfig {

class XMLToJSONParser {
 public:
  /// Parses `document` at once.
  XMLToJSONParser(std::string emailAddress, std::string_view document);

  /// {"clientConfig": {...}} as far as the document supplied it; empty without "clientConfig".
  const nlohmann::json& dictionary() const { return dictionary_; }

  /// Upper bound on the document size; a longer document is read no further.
  static constexpr std::size_t maximumDocumentBytes = 1024 * 1024;
  /// Upper bound on the servers and on the documentation links of one provider.
  static constexpr std::size_t maximumListEntries = 256;

  /// The text with the placeholders replaced for `emailAddress`.
  static std::string filled(std::string_view text, std::string_view emailAddress);

  // Called by the expat callbacks.
  void startElement(const char* name, const char** attributes);
  void endElement(const char* name);
  void characters(const char* text, int length);

 private:
  void flushCharacters();
  std::string fill(std::string_view text) const { return filled(text, emailAddress_); }

  std::string emailAddress_;
  nlohmann::json dictionary_ = nlohmann::json::object();
  struct Element {
    std::string name;
    std::optional<std::string> value;
  };
  std::optional<Element> element_;
  std::optional<nlohmann::json> emailProvider_, oAuth2_, webMail_, server_;
  std::string pendingText_;
};

}  // namespace autoconfig
