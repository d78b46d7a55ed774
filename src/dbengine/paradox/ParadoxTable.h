#pragma once
// A Paradox table (.DB with its .PX and .MB) behind the engine's Table interface.
//
// The .DB is memory-mapped read-only (MAP_SHARED) and written with pwrite, so the map always
// shows what is on disk. Slots: until the first write, slot k is the k-th record of the block
// chain; from then on every slot carries its (block, position), so RecNos stay put while keyed
// inserts shift records inside blocks.
//
// Writes follow one rule: every step is a single pwrite that leaves the chain readable and every
// record present exactly once (new blocks are filled before they are linked, the header grows
// fileBlocks before a new block is linked, blobs are written before the record that points at
// them and freed after it). The .PX is rebuilt from the chain after each change and renamed
// into place.
#include <memory>
#include <string>
#include <vector>

#include "dbengine/Table.h"

namespace dbe::px {

struct OpenOptions {
  bool forceReadOnly = false;  // never write (used by the fuzzer and read-only callers)
};

std::shared_ptr<Table> openParadox(const std::string& path, const OpenOptions& opts = {});

// Test seam: when >= 0, the writer fails (as a full disk would) once this many writes have gone
// through, so tests can stop a change at every step and check what is left on disk.
void setWriteBudget(long writes);

}  // namespace dbe::px
