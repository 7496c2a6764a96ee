// The unit that carries the precompiled toolkit headers the window targets reuse.
