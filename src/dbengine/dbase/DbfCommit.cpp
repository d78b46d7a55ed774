#include "DbfCommit.h"

#include <vector>

#include "dbengine/io/Commit.h"

#include "DbfTable.h"

namespace dbe::dbf {
namespace {
int g_writeBudget = -1;
void spendWrite(const std::string& path) {
  if (g_writeBudget == 0) {
    g_writeBudget = -1;
    throw io::IoError(path, "write failed: injected failure");
  }
  if (g_writeBudget > 0) --g_writeBudget;
}
}  // namespace

void failWritesAfterForTesting(int writes) { g_writeBudget = writes; }

// Interim: applies in place with the originals kept in memory, so a failure while running
// leaves the files as before; the journal of the file layer replaces it.
struct Change::Impl {
  std::string table;
  struct Op {
    io::File* f;
    bool trunc;
    uint64_t off;
    std::string bytes;
  };
  std::vector<Op> ops;
};

Change::Change(const std::string& tablePath) : impl_(std::make_unique<Impl>()) {
  impl_->table = tablePath;
}
Change::~Change() = default;

void Change::write(io::File& f, uint64_t off, const std::string& bytes) {
  impl_->ops.push_back({&f, false, off, bytes});
}
void Change::truncate(io::File& f, uint64_t size) { impl_->ops.push_back({&f, true, size, {}}); }

void Change::commit() {
  struct Saved {
    io::File* f;
    uint64_t size;
    std::vector<std::pair<uint64_t, std::string>> ranges;
  };
  std::vector<Saved> saved;
  auto savedFor = [&](io::File* f) -> Saved& {
    for (Saved& s : saved)
      if (s.f == f) return s;
    saved.push_back({f, f->size(), {}});
    return saved.back();
  };
  for (const Impl::Op& op : impl_->ops) {
    Saved& s = savedFor(op.f);
    if (op.trunc) continue;
    std::string orig(op.bytes.size(), '\0');
    size_t n = op.off < s.size ? op.f->readUpTo(op.off, orig.data(), orig.size()) : 0;
    orig.resize(n);
    s.ranges.push_back({op.off, std::move(orig)});
  }
  try {
    for (const Impl::Op& op : impl_->ops) {
      if (op.trunc)
        op.f->truncate(op.off);
      else {
        spendWrite(op.f->path());
        op.f->writeAt(op.off, op.bytes.data(), op.bytes.size());
      }
    }
    for (Saved& s : saved) s.f->sync();
  } catch (const DbError&) {
    try {
      for (Saved& s : saved) {
        for (auto it = s.ranges.rbegin(); it != s.ranges.rend(); ++it)
          if (!it->second.empty()) s.f->writeAt(it->first, it->second.data(), it->second.size());
        s.f->truncate(s.size);
        s.f->sync();
      }
    } catch (const DbError& e) {
      throw io::CommitBroken(impl_->table, std::string("the change could not be undone: ") +
                                               e.what());
    }
    throw;
  }
  impl_->ops.clear();
}

void recoverInterruptedChange(const std::string&, bool) {}
bool interruptedChangeBeside(const std::string&) { return false; }

}  // namespace dbe::dbf
