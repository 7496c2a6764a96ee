#pragma once
// A reader connection kept for one thread (the interface thread): its reads never queue behind
// the pool's readers or the spare connection, however many long reads other threads run.

#include "core/store/database_writer.hpp"

namespace quenvale {

/// From now on, the calling thread's reads of `store` run on a connection of its own, opened on
/// first use and used by no other thread; a read nested inside one of them takes a pooled reader
/// as before. Does nothing for the in-memory store (one connection serves everything there).
void keepOwnReader(const DatabaseWriter& store);

}  // namespace quenvale
