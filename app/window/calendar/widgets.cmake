# The calendar screen's widgets (added to kestovar_window).
