#pragma once
// The matching half of the router, without handlers or I/O: methods and path patterns, and what
// a request's method and path come to. Pattern segments are literal, ":name" (any one segment)
// or "#name" (a decimal 64-bit integer). Empty segments do not count ("/a//b/" is "/a/b").

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailapi {

class RouteTable {
 public:
  /// What a request's method and path come to, in the order the routes were added: the first
  /// route whose pattern fits the path and whose method is the request's decides.
  struct Match {
    enum class Kind {
      notFound,          ///< no pattern fits the path
      methodNotAllowed,  ///< patterns fit, none of them with this method
      badInteger,        ///< the deciding route has an integer segment that is not one
      found,
    } kind = Kind::notFound;
    std::size_t route = 0;  ///< the deciding route's index (badInteger, found)
    /// found: the ":" and "#" segments by name (a name used twice keeps its last segment).
    std::map<std::string, std::string> parameters;
  };

  /// Adds a route and answers its index (0, 1, ...).
  std::size_t add(std::string method, std::string_view pattern, std::size_t bodyLimit);
  /// The body limit of the first route with this method whose pattern fits the path, integer
  /// segments included; `unmatchedBodyLimit` when there is none.
  std::size_t bodyLimit(std::string_view method, std::string_view path) const;
  Match match(std::string_view method, std::string_view path) const;

  /// Body limit of requests that match no route.
  static constexpr std::size_t unmatchedBodyLimit = 4096;

 private:
  struct Segment {
    enum class Kind { literal, any, integer } kind = Kind::literal;
    std::string text;  ///< the literal, or the parameter's name
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    std::size_t bodyLimit = 0;
  };
  enum class Fit { none, badInteger, match };
  static Fit fit(const Route& route, const std::vector<std::string_view>& parts);
  std::vector<Route> routes_;
};

/// The non-empty segments of a path, between its slashes.
std::vector<std::string_view> pathSegments(std::string_view path);
/// A decimal 64-bit integer, optionally signed (one "+" or "-"); nothing for anything else,
/// white space and out-of-range values included.
std::optional<std::int64_t> decimalInt64(std::string_view text);

}  // namespace mailapi
