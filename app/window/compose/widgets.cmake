# The compose window's widgets, added to kestovar_window (included from app/window/CMakeLists.txt).
