#pragma once
// The loop of a thread that serves connections on its own io_context.
//
// A client on a kept-alive connection sends its next request soon after the answer to the last
// one reached it: a few microseconds when it shares the server's core, some tens of
// microseconds when its own core first has to wake up to read the answer. A thread that sleeps
// in the reactor as soon as it has nothing to do must then be woken for every request as well,
// and on a machine whose idle cores halt (virtual machines most of all) each such wake-up costs
// several times the request itself. So the loop looks for more work for a short while before it
// sleeps: the next request finds the thread still awake. The look is bounded, gives the core
// away to any other ready thread on each turn, and an idle loop sleeps as before.

#include <asio/io_context.hpp>

#include <chrono>

namespace mailapi {

/// How long the connection thread keeps looking for work before it sleeps: longer than a
/// client's core takes to wake for an answer and send the next request.
inline constexpr std::chrono::microseconds connectionPollTime{200};

/// Runs `io` on the calling thread until it is stopped or runs out of work, as io.run() does,
/// but looks for ready work for up to `pollTime` (non-blocking, yielding the core on each turn)
/// before it waits in the reactor. A zero `pollTime` is io.run().
void runPolling(asio::io_context& io, std::chrono::microseconds pollTime = connectionPollTime);

}  // namespace mailapi
