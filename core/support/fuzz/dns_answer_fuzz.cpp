// Raw DNS answers on any bytes, read as SRV and as TXT answers: a damaged answer is a DNSError,
// never a fault; what is read holds no more records or bytes than allowed, and every SRV target
// is a host name one may connect to. The first byte picks SRV or TXT; the rest is the message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/support/dns_lookup.hpp"

using quenvale::DNSError;
using quenvale::DNSService;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  DNSService::Options options;
  options.maxRecords = 8;
  options.maxTextBytes = 256;
  static const DNSService* service = new DNSService(options);
  const std::vector<unsigned char> answer(data + 1, data + size);
  try {
    if (data[0] & 1) {
      const auto records = service->readTXTAnswer(answer, "example.com");
      if (records.size() > options.maxRecords) __builtin_trap();
      std::size_t bytes = 0;
      for (const auto& record : records)
        for (const auto& piece : record) bytes += piece.size();
      // The bound is on the bytes read; a byte that is not UTF-8 is kept as U+FFFD, three bytes.
      if (bytes > 3 * options.maxTextBytes) __builtin_trap();
    } else {
      const auto services = service->readSRVAnswer(answer, "_caldavs._tcp.example.com");
      if (services.size() > options.maxRecords) __builtin_trap();
      for (std::size_t i = 0; i < services.size(); ++i) {
        if (!quenvale::isHostName(services[i].host)) __builtin_trap();
        if (i > 0 &&
            (services[i - 1].priority > services[i].priority ||
             (services[i - 1].priority == services[i].priority && services[i - 1].weight < services[i].weight)))
          __builtin_trap();
      }
    }
  } catch (const DNSError&) {
  }
  return 0;
}
