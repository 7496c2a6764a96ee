#pragma once
// The build number this program was built as (the number of commits up to the one built), or
// null when the build was configured without one.

namespace kestovar {

const char* builtNumberText();

}  // namespace kestovar
