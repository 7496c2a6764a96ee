/*
 * Throws the mail assistant's error, sparing on_device.hpp's users that include.
 */
#include "core/ai/on_device.hpp"

#include "core/assistant/mail_assistant.hpp"

namespace quenvale::AIChat {

void throwOnDeviceUnavailable() { throw MailAssistant::AssistantError::unavailable(); }

}  // namespace quenvale::AIChat
