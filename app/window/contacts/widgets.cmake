# The contacts window's widgets (added to kestovar_window).
