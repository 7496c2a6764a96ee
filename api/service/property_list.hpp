#pragma once
// Property lists, binary ("bplist00") and XML, read into a tree under limits: the container of
// web archives. A binary list is a table of objects that refer to each other by number, so a
// hostile one can share one object many times or refer back to itself: shared objects are
// counted each time they are reached, and a cycle makes the list unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/service/attachment_text.hpp"

namespace mailapi::attachment_text {

struct PlistValue {
  enum class Type { null, boolean, integer, real, date, data, string, uid, array, dictionary };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;       ///< integers and UIDs
  double real = 0;                ///< reals, and dates as seconds since 2001-01-01
  std::string bytes;              ///< data, or a string as UTF-8
  std::vector<PlistValue> items;  ///< an array's items, or a dictionary's values ...
  std::vector<std::string> keys;  ///< ... each under the key at the same place

  /// The value under `key` in a dictionary; null for another type or a missing key.
  const PlistValue* find(std::string_view key) const;
};

struct PropertyList {
  /// The top object, or nothing for bytes that are no (readable) property list.
  std::optional<PlistValue> root;
  /// Set when a limit refused the list: a sentence saying which.
  std::optional<std::string> refusal;
};

/// Reads the list in `bytes`: containers nested at most Limits::maxNestingDepth deep (XML
/// elements Limits::maxXMLDepth), at most Limits::maxPlistObjects objects, at most
/// Limits::maxFileBytes bytes of strings and data in all. XML lists may name a document type
/// but declare no entities. Counts objects and depth in `work`. Never throws.
PropertyList readPropertyList(std::string_view bytes, const Limits& limits, Work& work);

}  // namespace mailapi::attachment_text
