#pragma once
// dBASE-family tables (.DBF with .DBT/.FPT memos) behind the engine's Table interface.
//
// The .DBF and its memo file are opened and mapped through the file layer (io/); values are
// decoded on demand from the mapped bytes (DbfHeader, DbfCodec, DbfMemo do the byte work).
//
// Every write takes the table's write lock (a short bounded wait, then a refusal), rolls back
// what an interrupted change left, takes in what another program changed since the last read,
// and then commits every byte it changes (memo blocks and header, record bytes, end-of-file
// mark, header count and date) as one change: all of it or none, also across a crash. A change
// that fails and cannot be undone leaves the object broken: every further use is a DbError, and
// the table opens consistent again.
// The index files of the table (structural/production index, same-named and .INF-listed ones)
// are kept in step: every write plans its index pages into the same change. A write an index
// cannot take (an expression or collation this program does not know, a file that cannot be
// read or is out of date) is refused, naming the file.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/Table.h"

namespace dbe::dbf {

struct OpenOptions {
  bool forceReadOnly = false;  // never write (fuzzer, read-only callers)
};

std::shared_ptr<Table> openDbf(const std::string& path, const OpenOptions& opts = {});

// Clears the deletion mark of the given deleted records, as one change (indexes kept in step).
void recallDbf(Table& t, const std::vector<RecNo>& recs);
// Problems of the table, its memo file and every index, checked in full: one line each, as
// nested() (englishText() or the query component's engineText() renders it).
std::vector<std::string> checkDbf(const std::string& path);
// Builds every index of the table again from its records, as one change.
void reindexDbf(const std::string& path);

// Reads a table held in memory (no companion files besides the given memo image); always
// read-only. `name` names the table in messages; memoKind: 'D' = .DBT, 'F' = .FPT, 0 = none.
std::shared_ptr<Table> openDbfBuffer(const std::string& name, std::string_view dbf,
                                     std::string_view memo = {}, char memoKind = 0);

}  // namespace dbe::dbf
