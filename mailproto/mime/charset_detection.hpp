#pragma once

#include <string_view>

#include "mailproto/mime/text_helpers.hpp"

namespace tarnwick {

/// The charset a text declares for itself in a "Content-Type:" line or an HTML meta tag
/// (case-sensitive search); UTF-8 when none is declared or the name is unknown.
TextEncoding detectCharsetEncoding(std::string_view text);

}  // namespace tarnwick
