#pragma once
// A reader connection kept for one thread (the interface thread): its reads never queue behind
// the pool's readers or the spare connection, however many long reads other threads run.

#include "core/store/database_writer.hpp"

namespace quenvale {

/// From now on, the calling thread's reads of `store` run on a connection of its own, opened on
/// first use and used by no other thread; a read nested inside one of them takes a pooled reader
/// as before. Does nothing for the in-memory store (one connection serves everything there).
void keepOwnReader(const DatabaseWriter& store);

/// A connection for keepOwnReader opened on another thread, its schema read: opening one costs
/// the thread that keeps it nothing. Empty for the in-memory store.
std::unique_ptr<Database> openOwnReader(const DatabaseWriter& store);
/// keepOwnReader with a connection openOwnReader made for `store` (without one, one is opened on
/// first use).
void keepOwnReader(const DatabaseWriter& store, std::unique_ptr<Database> opened);

}  // namespace quenvale
