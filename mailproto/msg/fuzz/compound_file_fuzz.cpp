// Opens arbitrary bytes as a compound file and reads every stream and storage of it, also through
// the MAPI property layer. Errors are expected; crashes, hangs and huge allocations are not.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mailproto/msg/compound_file.hpp"
#include "mailproto/msg/mapi_storage.hpp"
#include "mailproto/msg/msg_parser_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  std::shared_ptr<const CompoundFile> file;
  try {
    file = std::make_shared<const CompoundFile>(std::vector<std::uint8_t>(data, data + size));
  } catch (const MSGParserError&) {
    return 0;
  }
  for (const CompoundFile::Entry& entry : file->entries()) {
    (void)file->data(entry);
    if (entry.kind == CompoundFile::EntryKind::storage || entry.kind == CompoundFile::EntryKind::root) {
      (void)file->children(entry);
    }
  }
  MAPIStorage root(file, file->root(), true);
  for (auto p : {MAPIStorage::Property::subject, MAPIStorage::Property::body}) (void)root.string(p);
  (void)root.binary(MAPIStorage::Property::rtfCompressed);
  (void)root.date(MAPIStorage::Property::clientSubmitTime);
  for (const MAPIStorage& attachment : root.substorages(MAPIStorage::attachmentPrefix)) {
    (void)attachment.binary(MAPIStorage::Property::attachDataBinary);
    (void)attachment.string(MAPIStorage::Property::attachLongFilename);
    (void)attachment.embeddedMessage();
  }
  return 0;
}
