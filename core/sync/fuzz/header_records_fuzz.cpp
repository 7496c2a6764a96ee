// Everything in a fetched message comes from the server and the mail's sender: part types,
// dispositions, file names, Content-IDs, header fields, flags and the fetched body bytes. Turning
// it into header records and bodies must not crash on any of it, and every attachment record
// must carry a file name that is safe to write to disk.
//
// Input: lines separated by "\n"; each line's first byte picks what the rest of it fills in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sync/sync_conversions.hpp"

using namespace quenvale;

namespace {

void checkFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) std::abort();
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tarnwick::MessageInfo info;
  info.uid = tarnwick::UID(7);
  SyncConversions::FetchedParts answer;
  std::int64_t section = 0;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::string rest(line.substr(1));
    switch (static_cast<unsigned char>(line[0]) % 8) {
      case 0:
        info.parts.emplace_back(tarnwick::Section{++section}, rest);
        break;
      case 1:
        if (!info.parts.empty()) info.parts.back().disposition = rest;
        break;
      case 2:
        if (!info.parts.empty()) info.parts.back().filename = rest;
        break;
      case 3:
        if (!info.parts.empty()) info.parts.back().contentId = rest;
        break;
      case 4:
        if (!info.parts.empty()) info.parts.back().encoding = rest;
        break;
      case 5: {
        const auto colon = rest.find(':');
        if (!info.additionalFields) info.additionalFields.emplace();
        (*info.additionalFields)[rest.substr(0, colon)] = colon == std::string::npos ? "" : rest.substr(colon + 1);
        break;
      }
      case 6:
        info.flags.push_back(tarnwick::Flag::fromKeyword(rest));
        break;
      case 7:
        answer[7].emplace_back(tarnwick::Section{section > 0 ? section : 1}, rest);
        break;
    }
  }

  const auto header = SyncConversions::syncedHeader(info, std::chrono::system_clock::time_point{});
  if (header) {
    for (const SyncedAttachment& attachment : header->attachments) checkFileName(attachment.filename);
    if (header->attachments.size() > info.parts.size()) std::abort();
  }
  const auto plan = SyncConversions::planBodyFetch({info});
  if (plan.requests.size() > 2) std::abort();
  (void)SyncConversions::fetchedBodies(plan, answer);
  return 0;
}
