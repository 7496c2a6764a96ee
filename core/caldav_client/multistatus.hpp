#pragma once
// The reader of WebDAV multistatus answers (RFC 4918 section 13): every `response` element with
// its own href and the properties reported with a success status.
//
// Elements are matched by local name whatever their namespace or prefix. Properties are kept in a
// form that needs no knowledge of their structure: their text, the names of nested elements, the
// texts of nested hrefs and the names of nested `comp` elements.
//
// A document type declaration is refused (a multistatus answer has none), so no entity of a DTD is
// ever expanded and nothing outside the answer is read.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

struct DAVResponse {
  struct Prop {
    /// The character data after the last element boundary inside the property, untrimmed: its
    /// whole text when it has no child elements.
    std::string text;
    /// Local names of all nested elements, at any depth.
    std::set<std::string> children;
    /// Trimmed texts of all nested href elements, in document order.
    std::vector<std::string> hrefs;
    /// The `name` attributes of all nested `comp` elements, in upper case.
    std::set<std::string> compNames;

    bool operator==(const Prop&) const = default;
  };

  /// The response's own href, trimmed; empty when it has none.
  std::string href;
  /// The properties of the response's successful propstat blocks, by local name.
  std::map<std::string, Prop> props;

  bool operator==(const DAVResponse&) const = default;
};

class MultistatusParser {
 public:
  /// Reads one answer body. Throws CalDAVError::badResponse when it is not well-formed XML or
  /// carries a document type declaration. An answer without responses gives an empty list.
  static std::vector<DAVResponse> parse(std::string_view body);
};

}  // namespace quenvale
