#include "app/model/start/build_number.hpp"

// Only this file reads the configured number: a new number recompiles it alone.

namespace kestovar {

const char* builtNumberText() {
#ifdef KESTOVAR_BUILD
  return KESTOVAR_BUILD;
#else
  return nullptr;
#endif
}

}  // namespace kestovar
