#pragma once
// The toolkit headers every widget file of the window library includes (precompiled once).
#include <adwaita.h>
#include <gtkmm.h>
