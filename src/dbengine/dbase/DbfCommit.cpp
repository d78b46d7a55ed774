/*
 * Passes a table's collected writes and truncations on to a single io::Commit, and rolls back a
 * change that was interrupted earlier.
 */
#include "DbfCommit.h"

#include "dbengine/io/Commit.h"

namespace dbe::dbf {

struct Change::Impl {
  Impl(const std::string& table, io::Journal* journal) : commit(table, journal) {}
  io::Commit commit;
};

Change::Change(const std::string& tablePath, io::Journal* journal)
    : impl_(std::make_unique<Impl>(tablePath, journal)) {}
// Defined here because unique_ptr can destroy Impl only where the type is complete.
Change::~Change() = default;

void Change::write(io::File& f, uint64_t off, const std::string& bytes) {
  impl_->commit.write(f, off, bytes.data(), bytes.size());
}
void Change::truncate(io::File& f, uint64_t size) {
  impl_->commit.truncate(f, size);
}
void Change::readFrom(io::File& f, const io::Mapping& view) {
  impl_->commit.readFrom(f, view);
}
void Change::commit() {
  impl_->commit.commit();
}

void recoverInterruptedChange(const std::string& tablePath, bool canWrite) {
  if (!interruptedChangeBeside(tablePath)) return;
  // The rollback writes, so this branch takes the exclusive lock first and can then pass true. The
  // lock is declared after f and so is released before the file closes.
  if (!canWrite && io::fs().writable(tablePath)) {
    // Opened for reading only, but the rollback is ours to do all the same.
    auto f = io::fs().open(tablePath, io::Mode::ReadWrite);
    io::TableLock lock(*f, io::LockKind::Exclusive);
    io::recoverIfHot(tablePath, true);
    return;
  }
  // HotReadOnly means the damage stays, so opening must fail.
  if (io::recoverIfHot(tablePath, canWrite) == io::JournalState::HotReadOnly)
    throw DbError(Msg::DbfInterruptedNeedsWrite, {tablePath});
}

bool interruptedChangeBeside(const std::string& tablePath) {
  return io::journalMayBeHot(tablePath);
}

}  // namespace dbe::dbf
