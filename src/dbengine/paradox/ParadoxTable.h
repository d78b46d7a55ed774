#pragma once
// A Paradox table (.DB with its .PX and .MB) behind the engine's Table interface.
//
// The .DB is mapped read-only through the io layer, so the view always shows what is on disk.
// Slots: until the first write, slot k is the k-th record of the block chain; from then on every
// slot carries its (block, position), so RecNos stay put while keyed inserts shift records
// inside blocks.
//
// A write takes the table's lock, rolls back a change a crash interrupted, takes in what other
// programs changed, then works out every byte it changes in .DB, .MB and .PX in memory (the
// family's plain functions: PxLayout, PxBlobFile, PxPrimaryIndex) and hands them to one
// io::Commit: after a crash the table holds every record as before or as after.
#include <memory>
#include <string>

#include "dbengine/Table.h"

namespace dbe::px {

struct OpenOptions {
  bool forceReadOnly = false;  // never write (used by the fuzzer and read-only callers)
};

std::shared_ptr<Table> openParadox(const std::string& path, const OpenOptions& opts = {});

}  // namespace dbe::px
