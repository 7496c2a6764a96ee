// Matching methods and paths to routes.

#include "api/http/route_table.hpp"

#include <charconv>

namespace mailapi {

// Serves route patterns and request paths alike, so both are cut by the same rule. The views point
// into `path`, whose characters must outlive the result. "/items/42" gives "items" and "42": the
// empty piece before the first slash is skipped.
std::vector<std::string_view> pathSegments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // After a trailing slash `start` equals the size; `find` then answers npos, nothing is pushed
  // and the loop breaks.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::optional<std::int64_t> decimalInt64(std::string_view text) {
  // `from_chars` reads a leading minus but refuses a plus, so the plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "4x", where parsing succeeds but stops at the x; 9223372036854775808
  // sets `error` instead.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The index answered is the route's position in `routes_`. Router keeps its handlers in that same
// order, so routes may only be appended.
std::size_t RouteTable::add(std::string method, std::string_view pattern, std::size_t bodyLimit) {
  Route route{std::move(method), {}, bodyLimit};
  for (const auto part : pathSegments(pattern)) {
    if (part.front() == ':') {
      route.segments.push_back({Segment::Kind::any, std::string(part.substr(1))});
    } else if (part.front() == '#') {
      route.segments.push_back({Segment::Kind::integer, std::string(part.substr(1))});
    } else {
      route.segments.push_back({Segment::Kind::literal, std::string(part)});
    }
  }
  routes_.push_back(std::move(route));
  return routes_.size() - 1;
}

// A bad integer is remembered rather than returned at once, because a later literal can still rule
// the route out: against "/items/#id/notes", "/items/4x/other" is `none`, not `badInteger`.
RouteTable::Fit RouteTable::fit(const Route& route, const std::vector<std::string_view>& parts) {
  if (route.segments.size() != parts.size()) return Fit::none;
  bool badInteger = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& segment = route.segments[i];
    if (segment.kind == Segment::Kind::literal && segment.text != parts[i]) return Fit::none;
    if (segment.kind == Segment::Kind::integer && !decimalInt64(parts[i])) badInteger = true;
  }
  return badInteger ? Fit::badInteger : Fit::match;
}

// Unlike `match`, this passes over a route whose integer segment is bad and tries the later ones,
// so with "/items/#id" alone "/items/4x" gets `unmatchedBodyLimit`.
std::size_t RouteTable::bodyLimit(std::string_view method, std::string_view path) const {
  const auto parts = pathSegments(path);
  for (const auto& route : routes_)
    if (route.method == method && fit(route, parts) == Fit::match) return route.bodyLimit;
  return unmatchedBodyLimit;
}

RouteTable::Match RouteTable::match(std::string_view method, std::string_view path) const {
  const auto parts = pathSegments(path);
  Match result;
  for (std::size_t index = 0; index < routes_.size(); ++index) {
    const auto& route = routes_[index];
    const Fit f = fit(route, parts);
    if (f == Fit::none) continue;
    // Provisional: it stands only if no later route that fits the path also has the method.
    result.kind = Match::Kind::methodNotAllowed;
    if (route.method != method) continue;
    result.route = index;
    // The search ends here, so a later ":name" route that would take the same path is not tried.
    if (f == Fit::badInteger) {
      result.kind = Match::Kind::badInteger;
      return result;
    }
    result.kind = Match::Kind::found;
    // `fit` has shown both lists to be equally long, so one index serves both.
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (route.segments[i].kind != Segment::Kind::literal)
        result.parameters[route.segments[i].text] = std::string(parts[i]);
    return result;
  }
  return result;
}

}  // namespace mailapi
