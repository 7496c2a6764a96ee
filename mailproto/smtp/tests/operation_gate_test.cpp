// The operation gate: first come first served, and cancelled waiters leave without a trace.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include "mailproto/smtp/operation_gate.hpp"
#include "mailproto/smtp/smtp_error.hpp"

namespace tarnwick {
namespace {

struct Recorder {
  std::vector<std::string> events;
  std::optional<SMTPOperationGate::Permit> held;
};

// An operation: takes the gate, records, waits for `release` to be posted by the test.
asio::awaitable<void> operation(SMTPOperationGate& gate, Recorder& r, std::string name) {
  try {
    auto permit = co_await gate.acquire();
    r.events.push_back(name + " runs");
    r.held = permit;
  } catch (const std::system_error& e) {
    r.events.push_back(name + (isCancellation(std::current_exception()) ? " cancelled" : " failed"));
  }
}

TEST(SMTPOperationGate, ServesInOrderAndCancelledWaitersLeave) {
  asio::io_context context;
  SMTPOperationGate gate;
  Recorder r;
  asio::cancellation_signal cancelB;
  asio::co_spawn(context, operation(gate, r, "A"), asio::detached);
  asio::co_spawn(context, operation(gate, r, "B"), asio::bind_cancellation_slot(cancelB.slot(), asio::detached));
  asio::co_spawn(context, operation(gate, r, "C"), asio::detached);
  context.poll();
  context.restart();
  EXPECT_EQ(r.events, (std::vector<std::string>{"A runs"}));
  EXPECT_EQ(gate.waiterCount(), 2u);

  cancelB.emit(asio::cancellation_type::terminal);
  context.poll();
  context.restart();
  EXPECT_EQ(r.events, (std::vector<std::string>{"A runs", "B cancelled"}));
  EXPECT_EQ(gate.waiterCount(), 1u);

  const auto a = *r.held;
  gate.releasePermit(a);
  EXPECT_FALSE(gate.isCurrent(a));
  context.poll();
  context.restart();
  EXPECT_EQ(r.events, (std::vector<std::string>{"A runs", "B cancelled", "C runs"}));
  EXPECT_TRUE(gate.isCurrent(*r.held));
  gate.releasePermit(*r.held);
  EXPECT_TRUE(gate.isFree());
}

TEST(SMTPOperationGate, AnAlreadyCancelledOperationNeverQueues) {
  asio::io_context context;
  SMTPOperationGate gate;
  Recorder r;
  asio::cancellation_signal cancel;
  asio::co_spawn(context, operation(gate, r, "A"), asio::detached);
  context.poll();
  context.restart();
  // Cancelled before its first step runs: it never takes a place in the queue (the coroutine
  // does not even start).
  asio::co_spawn(context, operation(gate, r, "B"), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  cancel.emit(asio::cancellation_type::terminal);
  context.poll();
  context.restart();
  EXPECT_EQ(r.events, (std::vector<std::string>{"A runs"}));
  EXPECT_EQ(gate.waiterCount(), 0u);
  gate.releasePermit(*r.held);
  EXPECT_TRUE(gate.isFree());
}

}  // namespace
}  // namespace tarnwick
