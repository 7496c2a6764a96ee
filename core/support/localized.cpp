#include "core/support/localized.hpp"

#include <libintl.h>

namespace quenvale {

std::string localized(const char* english) { return dgettext("pelwyn", english); }

}  // namespace quenvale
