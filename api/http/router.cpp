// Matching requests to routes.

#include "api/http/router.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "api/http/http_log.hpp"

namespace mailapi {

namespace {
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool isInt64(std::string_view text) {
  std::int64_t value = 0;
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  return !text.empty() && begin != text.data() + text.size() && error == std::errc() &&
         end == text.data() + text.size();
}
}  // namespace

void Router::add(std::string method, const std::string& pattern, std::size_t bodyLimit, Handler handler) {
  Route route{std::move(method), {}, bodyLimit, std::move(handler)};
  for (auto& part : splitPath(pattern)) {
    if (part[0] == ':') {
      route.segments.push_back({Segment::Kind::any, part.substr(1)});
    } else if (part[0] == '#') {
      route.segments.push_back({Segment::Kind::integer, part.substr(1)});
    } else {
      route.segments.push_back({Segment::Kind::literal, std::move(part)});
    }
  }
  routes_.push_back(std::move(route));
}

Router::Fit Router::fit(const Route& route, const std::vector<std::string>& parts, HTTPRequest* request) {
  if (route.segments.size() != parts.size()) return Fit::none;
  bool badInteger = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& segment = route.segments[i];
    if (segment.kind == Segment::Kind::literal && segment.text != parts[i]) return Fit::none;
    if (segment.kind == Segment::Kind::integer && !isInt64(parts[i])) badInteger = true;
  }
  if (badInteger) return Fit::badInteger;
  if (request) {
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (route.segments[i].kind != Segment::Kind::literal) request->parameters[route.segments[i].text] = parts[i];
  }
  return Fit::match;
}

std::size_t Router::bodyLimit(const HTTPRequest& head) const {
  const auto parts = splitPath(head.path);
  for (const auto& route : routes_)
    if (route.method == head.method && fit(route, parts, nullptr) == Fit::match) return route.bodyLimit;
  return unmatchedBodyLimit;
}

HTTPResponse Router::errorResponse(int status, const std::string& text) {
  HTTPResponse response;
  response.status = status;
  response.body = nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  response.setHeader("Content-Type", "application/json");
  return response;
}

asio::awaitable<HTTPResponse> Router::dispatch(HTTPRequest request) const {
  const auto parts = splitPath(request.path);
  bool pathKnown = false;
  for (const auto& route : routes_) {
    const Fit f = fit(route, parts, nullptr);
    if (f == Fit::none) continue;
    pathKnown = true;
    if (route.method != request.method) continue;
    if (f == Fit::badInteger) co_return errorResponse(400, "Bad request: the id must be an integer.");
    fit(route, parts, &request);
    // The handler's own failure is not the client's business; the server keeps running.
    std::string failure = "unknown error";
    const std::string method = request.method, path = request.path;
    try {
      co_return co_await route.handler(std::move(request));
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
    }
    httpLog().error("{} {} failed: {}", {quenvale::pub(method), quenvale::priv(path), quenvale::priv(failure)});
    co_return errorResponse(500, "Internal server error.");
  }
  if (pathKnown) co_return errorResponse(405, "Method not allowed.");
  co_return errorResponse(404, "Not found.");
}

}  // namespace mailapi
