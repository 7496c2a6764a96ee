#pragma once
// The HTTP server's own log: only what needs attention (warnings and worse), never request data
// in the clear.

#include "core/support/logger.hpp"

namespace mailapi {

inline const quenvale::Logger& httpLog() {
  static const quenvale::Logger log("Pelwyn API", "http");
  return log;
}

}  // namespace mailapi
