#pragma once
// The one change a write makes to the files of a dBASE-family table (the .DBF and its memo
// file), collected first and then committed as a whole through the file layer: either every
// byte lands, or none does, also across a crash.
#include <cstdint>
#include <memory>
#include <string>

#include "dbengine/io/File.h"

namespace dbe::io {
class Journal;
}

namespace dbe::dbf {

class Change {
 public:
  // With `journal` (the table's, kept between its commits) the journal file is not made anew.
  explicit Change(const std::string& tablePath, io::Journal* journal = nullptr);
  ~Change();
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  void write(io::File& f, uint64_t off, const std::string& bytes);
  void truncate(io::File& f, uint64_t size);
  // The table's own mapping of f, where the bytes the commit keeps or rewrites are read.
  void readFrom(io::File& f, const io::Mapping& view);
  // Throws DbError with nothing changed, or io::CommitBroken when the files could not be put
  // back (the table must be reopened).
  void commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Rolls back what an interrupted change left beside the table. With `canWrite` the caller
// holds the table's write lock. Throws DbError when a change left half done cannot be rolled
// back by this caller (a read-only opening): the files must not be shown as a table then.
void recoverInterruptedChange(const std::string& tablePath, bool canWrite);
// Whether an interrupted change may have left something beside the table (cheap: a stat, and a
// read of a few bytes when a journal is there).
bool interruptedChangeBeside(const std::string& tablePath);

}  // namespace dbe::dbf
