#pragma once
// The failures the autoconfiguration module raises itself, with the codes of the platform's
// URL-loading errors. Failures of the transport (quenvale::HTTPError), of DNS lookups
// (quenvale::DNSError) and of decoding (DecodingError) pass through as they come.

#include <stdexcept>
#include <string>

namespace autoconfig {

class URLError : public std::runtime_error {
 public:
  enum class Code {
    badURL = -1000,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    dnsLookupFailed = -1006,
    cannotDecodeRawData = -1015,
    cannotDecodeContentData = -1016,
    fileDoesNotExist = -1100,
  };
  explicit URLError(Code code);
  Code code() const { return code_; }

 private:
  Code code_;
};

/// A document or answer that does not decode into the expected values.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace autoconfig
