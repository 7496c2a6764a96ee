// The application's API server on a store folder, for a test that kills it: the server runs as
// in the application (its connections on a thread of their own, polling, the tool calls on a
// pool of two) with the application's tools, tells "ready" on the given file descriptor once it
// listens, and serves until it is killed.
//
//   api_kill_child FOLDER PORT FD

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstdlib>
#include <string>
#include <thread>

#include "api/http/polling_loop.hpp"
#include "api/server/api_server.hpp"
#include "api/tools/mcp_tools.hpp"
#include "core/store/app_database.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int port = std::atoi(argv[2]);
  const int fd = std::atoi(argv[3]);
  auto db = quenvale::AppDatabase::openShared(argv[1]);

  asio::io_context pool;
  auto poolWork = asio::make_work_guard(pool);
  asio::io_context connections(1);
  auto connectionsWork = asio::make_work_guard(connections);
  mailapi::APIServer::Options options;
  options.connections = connections.get_executor();
  auto server = mailapi::APIServer::make(
      pool.get_executor(), db, nullptr, mailapi::MCPTools(mailapi::MailService(db, nullptr)).toolSet(),
      [fd](mailapi::APIServer::State state) -> asio::awaitable<void> {
        const std::string line = state.kind == mailapi::APIServer::State::Kind::running ? "ready\n" : "down\n";
        (void)!::write(fd, line.data(), line.size());
        co_return;
      },
      nullptr, nullptr, std::move(options));
  std::thread threads[] = {std::thread([&] { pool.run(); }), std::thread([&] { pool.run(); })};
  asio::co_spawn(pool, server->start(port), asio::detached);
  mailapi::runPolling(connections);
  for (auto& thread : threads) thread.join();
}
