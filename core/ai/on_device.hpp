#pragma once
// The on-device engine's place in the chat layer: it has no wire format.

namespace quenvale::AIChat {

/// Throws the on-device assistant's "unavailable" error.
[[noreturn]] void throwOnDeviceUnavailable();

}  // namespace quenvale::AIChat
