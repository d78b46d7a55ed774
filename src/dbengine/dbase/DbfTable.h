#pragma once
// dBASE-family tables (.DBF with .DBT/.FPT memos) behind the engine's Table interface.
//
// The .DBF and its memo file are memory-mapped read-only (MAP_SHARED) and written with pwrite,
// so the maps always show what is on disk; after a write that grows a file it is mapped again.
// Values are decoded on demand from the mapped bytes.
//
// Write order (each step leaves a file that opens with every record before or after):
//   memo blocks, memo header next-free, record bytes, table header (count, date), sync.
// A change an index would need to know of (insert, edit of a key field) is refused when the
// table has a production/structural index or same-named index files; deletes keep every index
// valid and are allowed unless an index condition mentions DELETED().
#include <memory>
#include <string>
#include <string_view>

#include "dbengine/Table.h"

namespace dbe::dbf {

struct OpenOptions {
  bool forceReadOnly = false;  // never write (fuzzer, read-only callers)
};

std::shared_ptr<Table> openDbf(const std::string& path, const OpenOptions& opts = {});

// Reads a table held in memory (no companion files besides the given memo image); always
// read-only. `name` names the table in messages; memoKind: 'D' = .DBT, 'F' = .FPT, 0 = none.
std::shared_ptr<Table> openDbfBuffer(const std::string& name, std::string_view dbf,
                                     std::string_view memo = {}, char memoKind = 0);

// Test seam: after `writes` more successful writes to table or memo files, the next one fails
// with DbError (a crash or a full disk at that point); later writes work again. -1: off.
void failWritesAfterForTesting(int writes);

}  // namespace dbe::dbf
