// Route matching on arbitrary bytes. Every line but the last adds a route ("METHOD PATTERN",
// body limit = its line number); the last is the request ("METHOD PATH"). What a match says must
// agree with the patterns, with the body limit the table gives and with itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/route_table.hpp"

namespace {

struct Line {
  std::string_view method, rest;
};

Line splitLine(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mailapi::RouteTable;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= input.size() && lines.size() < 64) {
    const auto newline = input.find('\n', start);
    lines.push_back(input.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  const Line request = splitLine(lines.back());
  lines.pop_back();

  RouteTable table;
  std::vector<Line> routes;
  for (const auto line : lines) {
    routes.push_back(splitLine(line));
    if (table.add(std::string(routes.back().method), routes.back().rest, routes.size()) != routes.size() - 1)
      __builtin_trap();
  }

  const auto match = table.match(request.method, request.rest);
  const auto limit = table.bodyLimit(request.method, request.rest);
  const auto parts = mailapi::pathSegments(request.rest);
  for (const auto part : parts)
    if (part.empty() || part.find('/') != std::string_view::npos) __builtin_trap();

  switch (match.kind) {
    case RouteTable::Match::Kind::notFound:
    case RouteTable::Match::Kind::methodNotAllowed:
      if (limit != RouteTable::unmatchedBodyLimit || !match.parameters.empty()) __builtin_trap();
      break;
    case RouteTable::Match::Kind::badInteger:
      if (match.route >= routes.size() || routes[match.route].method != request.method) __builtin_trap();
      break;
    case RouteTable::Match::Kind::found: {
      // The deciding route is the first with this method and a fitting path: its limit is the one.
      if (match.route >= routes.size() || routes[match.route].method != request.method) __builtin_trap();
      if (limit != match.route + 1) __builtin_trap();
      const auto pattern = mailapi::pathSegments(routes[match.route].rest);
      if (pattern.size() != parts.size()) __builtin_trap();
      std::size_t named = 0;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const char kind = pattern[i].front();
        if (kind == '#' && !mailapi::decimalInt64(parts[i])) __builtin_trap();
        if (kind != ':' && kind != '#' && pattern[i] != parts[i]) __builtin_trap();
        if (kind == ':' || kind == '#') ++named;
      }
      if (match.parameters.size() > named) __builtin_trap();
      for (const auto& [name, value] : match.parameters)
        if (value.empty() || value.find('/') != std::string::npos) __builtin_trap();
      break;
    }
  }
  // The same question twice has the same answer.
  const auto again = table.match(request.method, request.rest);
  if (again.kind != match.kind || again.route != match.route || again.parameters != match.parameters) __builtin_trap();
  // An integer reads back from its own decimal form.
  if (const auto value = mailapi::decimalInt64(request.rest);
      value && mailapi::decimalInt64(std::to_string(*value)) != value)
    __builtin_trap();
  return 0;
}
