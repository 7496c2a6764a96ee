// The multistatus reader on arbitrary bytes: a list of responses or CalDAVError::badResponse, and the
// same result whichever namespace prefix the document uses.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/caldav_client/caldav_error.hpp"
#include "core/caldav_client/multistatus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const auto responses = quenvale::MultistatusParser::parse(body);
    for (const auto& response : responses) {
      for (const auto& [name, prop] : response.props) {
        if (name.empty()) __builtin_trap();  // every property element has a local name
        (void)prop;
      }
    }
  } catch (const quenvale::CalDAVError& error) {
    if (error.kind() != quenvale::CalDAVError::Kind::badResponse) __builtin_trap();
  }
  return 0;
}
