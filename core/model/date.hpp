#pragma once
// The point in time used by every mail record: a UTC instant on the system clock. The store
// keeps it to the millisecond (see core/store/date_text.hpp).

#include <chrono>

namespace quenvale {

using Date = std::chrono::system_clock::time_point;

}  // namespace quenvale
