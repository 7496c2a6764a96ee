// The read-only "/v1" routes for programs that hold a token with mail.read.

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "api/server/api_routes.hpp"
#include "api/server/hand_off.hpp"
#include "api/server/request_guard.hpp"
#include "core/store/app_database.hpp"

namespace mailapi {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeComponent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::int64_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits(*text);
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> firstValue(const std::vector<std::pair<std::string, std::string>>& items, const char* name) {
  for (const auto& [key, value] : items)
    if (key == name) return value;
  return std::nullopt;
}

asio::awaitable<HTTPResponse> runOn(asio::any_io_executor work, Router::Handler handler, HTTPRequest request) {
  auto presence = request.presence;
  co_return co_await handOff(asio::make_strand(work), std::move(presence), handler(std::move(request)));
}

/// Answers a JSON route: guard, token, scope, then the operation, with its audit entry.
asio::awaitable<HTTPResponse> restRoute(std::shared_ptr<const RouteContext> context, HTTPRequest request,
                                        std::string action, std::string detail,
                                        std::function<asio::awaitable<std::string>()> operation) {
  if (auto refused = guard::checkHostAndOrigin(request, context->port)) co_return *refused;
  const auto now = context->now ? context->now() : std::chrono::system_clock::now();
  const auto client = guard::authenticate(request, *context->db, now);
  if (!client) co_return guard::unauthorizedResponse();
  if (!client->allows(quenvale::APIScope::read)) {
    context->audit->record(client, std::nullopt, action, "denied: needs mail.read", false);
    co_return guard::jsonResponse({{"error", "This client may not read mail."}}, 403, "Forbidden");
  }
  std::optional<std::string> body;
  std::optional<std::pair<int, std::string>> failure;
  try {
    body = co_await operation();
  } catch (const ServiceError& error) {
    failure.emplace(400, error.description());
  } catch (const std::exception& error) {
    failure.emplace(500, error.what());
  }
  if (failure) {
    context->audit->record(client, std::nullopt, action, detail + " \u2192 " + failure->second, false);
    co_return guard::jsonResponse({{"error", failure->second}}, failure->first);
  }
  context->audit->record(client, std::nullopt, action, detail, true);
  HTTPResponse response;
  response.body = std::move(*body);
  response.setHeader("Content-Type", "application/json");
  co_return response;
}

/// A type/subtype of RFC 9110 token characters: what a type from mail must be before it goes
/// into a header (a line break in it would add header fields of the mail's choosing).
bool isMediaType(std::string_view type) {
  const auto isToken = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i)
    if (i != slash && !isToken(type[i])) return false;
  return true;
}

/// The bytes of one attachment, whole, with its type and a download name.
asio::awaitable<HTTPResponse> attachmentRoute(std::shared_ptr<const RouteContext> context, HTTPRequest request,
                                              std::int64_t id) {
  const auto action = "GET /v1/attachments/" + std::to_string(id);
  if (auto refused = guard::checkHostAndOrigin(request, context->port)) co_return *refused;
  const auto now = context->now ? context->now() : std::chrono::system_clock::now();
  const auto client = guard::authenticate(request, *context->db, now);
  if (!client) co_return guard::unauthorizedResponse();
  if (!client->allows(quenvale::APIScope::read)) {
    context->audit->record(client, std::nullopt, action, "denied: needs mail.read", false);
    co_return guard::jsonResponse({{"error", "This client may not read mail."}}, 403, "Forbidden");
  }
  std::optional<std::pair<int, std::string>> failure;
  HTTPResponse response;
  try {
    const auto [info, file] = co_await context->service->attachmentFile(id);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::system_category(), "The attachment's file can't be read");
    response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::system_error(errno, std::system_category(), "The attachment's file can't be read");
    response.setHeader("Content-Type", isMediaType(info.mimeType) ? info.mimeType : "application/octet-stream");
    response.setHeader("Content-Disposition", guard::contentDisposition(info.filename));
    context->audit->record(client, std::nullopt, action, info.filename, true);
    co_return response;
  } catch (const ServiceError& error) {
    failure.emplace(404, error.description());
  } catch (const std::exception& error) {
    failure.emplace(500, error.what());
  }
  context->audit->record(client, std::nullopt, action, failure->second, false);
  co_return guard::jsonResponse({{"error", failure->second}}, failure->first);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const auto item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!item.empty()) {
      const auto eq = item.find('=');
      items.emplace_back(decodeComponent(item.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decodeComponent(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

void addRESTRoutes(Router& router, std::shared_ptr<const RouteContext> context) {
  // The reads run on the work executor (when the connections have a thread of their own), so
  // that a long one holds no other connection.
  const auto add = [&router, work = context->work](const char* method, const char* pattern, Router::Handler handler) {
    if (work) {
      handler = [work, handler = std::move(handler)](HTTPRequest request) {
        return runOn(work, handler, std::move(request));
      };
    }
    router.add(method, pattern, 0, std::move(handler));
  };
  add("GET", "/v1/accounts", [context](HTTPRequest request) {
    return restRoute(context, std::move(request), "GET /v1/accounts", "", [context]() -> asio::awaitable<std::string> {
      co_return jsonText(nlohmann::json(context->service->accounts()));
    });
  });
  add("GET", "/v1/messages", [context](HTTPRequest request) {
    const auto items = queryItems(request.query);
    std::vector<std::string> texts;
    for (const auto& [name, value] : items) texts.push_back(name + "=" + value);
    std::sort(texts.begin(), texts.end());
    std::string detail;
    for (const auto& text : texts) detail += (detail.empty() ? "" : " ") + text;
    MailService::SearchRequest search;
    search.query = firstValue(items, "q");
    search.queryName = "q";
    search.mailbox = firstValue(items, "mailbox");
    search.accountId = decimal(firstValue(items, "account"));
    search.mailboxId = decimal(firstValue(items, "mailbox_id"));
    search.limit = std::clamp<std::int64_t>(decimal(firstValue(items, "limit")).value_or(25), 1, 200);
    search.threaded = firstValue(items, "conversations") == "true";
    return restRoute(context, std::move(request), "GET /v1/messages", detail,
                     [context, search]() -> asio::awaitable<std::string> {
                       co_return jsonText(nlohmann::json(context->service->search(search)));
                     });
  });
  add("GET", "/v1/messages/#id", [context](HTTPRequest request) {
    const auto id = *decimal(request.parameters["id"]);
    return restRoute(context, std::move(request), "GET /v1/messages/" + std::to_string(id), "",
                     [context, id]() -> asio::awaitable<std::string> {
                       co_return jsonText(nlohmann::json(co_await context->service->message(id, 20000)));
                     });
  });
  add("GET", "/v1/threads/#id", [context](HTTPRequest request) {
    const auto id = *decimal(request.parameters["id"]);
    return restRoute(context, std::move(request), "GET /v1/threads/" + std::to_string(id), "",
                     [context, id]() -> asio::awaitable<std::string> {
                       co_return jsonText(nlohmann::json(co_await context->service->thread(id, 40000)));
                     });
  });
  add("GET", "/v1/attachments/#id", [context](HTTPRequest request) {
    const auto id = *decimal(request.parameters["id"]);
    return attachmentRoute(context, std::move(request), id);
  });
  add("GET", "/v1/summary", [context](HTTPRequest request) {
    return restRoute(context, std::move(request), "GET /v1/summary", "", [context]() -> asio::awaitable<std::string> {
      co_return jsonText(nlohmann::json(context->service->inboxSummary()));
    });
  });
}

}  // namespace mailapi
