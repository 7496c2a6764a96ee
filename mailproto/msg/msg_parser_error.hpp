#pragma once
// The one error type of the Outlook .msg path: the compound-file reader, the MAPI property
// storage, compressed RTF and the importer all throw it.

#include <exception>
#include <string>

namespace tarnwick {

class MSGParserError : public std::exception {
 public:
  enum class Kind {
    malformedContainer,  ///< the compound file is damaged beyond reading, or over a limit
    malformedRTF,        ///< the compressed RTF body cannot be decoded
    notACompoundFile,    ///< too short, or the OLE2 signature is missing
  };

  static MSGParserError malformedContainer(std::string detail) {
    return MSGParserError(Kind::malformedContainer, std::move(detail));
  }
  static MSGParserError malformedRTF(std::string detail) {
    return MSGParserError(Kind::malformedRTF, std::move(detail));
  }
  static MSGParserError notACompoundFile() { return MSGParserError(Kind::notACompoundFile, {}); }

  Kind kind() const noexcept { return kind_; }
  /// Our own detail text (empty for notACompoundFile); never bytes from the file.
  const std::string& detail() const noexcept { return detail_; }
  /// The fixed English description shown to the user.
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  MSGParserError(Kind kind, std::string detail);

  Kind kind_;
  std::string detail_;
  std::string description_;
};

}  // namespace tarnwick
