#include "core/ai/on_device.hpp"

#include <stdexcept>

namespace quenvale::AIChat {

void throwOnDeviceUnavailable() { throw std::runtime_error("The on-device model is not available on this system."); }

}  // namespace quenvale::AIChat
