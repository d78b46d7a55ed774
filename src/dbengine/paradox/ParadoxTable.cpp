#include "ParadoxTable.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "PxBlobFile.h"
#include "PxCodec.h"
#include "PxCompanions.h"
#include "PxLayout.h"
#include "PxPages.h"
#include "PxPrimaryIndex.h"
#include "PxPrimaryUpkeep.h"
#include "PxSecondary.h"
#include "PxSortOrder.h"
#include "PxStore.h"
#include "PxVal.h"
#include "dbengine/Error.h"
#include "dbengine/io/Commit.h"
#include "dbengine/io/File.h"
#include "dbengine/io/LockScheme.h"
#include "dbengine/io/Path.h"

namespace dbe {

std::shared_ptr<Table> openParadoxTable(const std::string& path) {
  return px::openParadox(path);
}

namespace px {
namespace {

// The old desktop engine live in the table's folder (its lock file held): it may keep the
// table's records in its own cache, so nothing may be written beside it. "" when it is not.
std::string folderInUse(const std::string& dir) {
  std::string which;
  try {
    if (io::paradoxFolderInUse(dir, &which)) return which.empty() ? nested(Msg::PxWhyALockFile) : which;
  } catch (const DbError&) {
  }
  return {};
}

// A file's bytes as the index code reads them (a view of a mapping; never written).
class ViewStore : public PageStore {
 public:
  ViewStore(std::string name, const uint8_t* data, size_t size)
      : name_(std::move(name)), data_(data), size_(size) {}
  const std::string& name() const override { return name_; }
  uint64_t size() const override { return size_; }
  void read(uint64_t off, void* out, size_t n) const override {
    if (off > size_ || n > size_ - off)
      throw CorruptFile(Msg::PxReadPastEnd, name_, {std::to_string(n), std::to_string(off)});
    if (n) std::memcpy(out, data_ + off, n);
  }
  void write(uint64_t, const void*, size_t) override {
    throw DbError(name_ + ": written through a read-only view");
  }
  void truncate(uint64_t) override { throw DbError(name_ + ": written through a read-only view"); }

 private:
  std::string name_;
  const uint8_t* data_;
  size_t size_;
};

// A companion file opened and viewed whole for one read or one change.
struct OpenView {
  std::unique_ptr<io::File> file;
  std::unique_ptr<io::Mapping> map;
  std::optional<ViewStore> store;
  OpenView(const std::string& path, io::Mode mode) {
    file = io::fs().open(path, mode, false);
    map = file->map();
    store.emplace(path, map->data(), map->size());
  }
};

// Hands a plan to the commit page by page: a plan may write the same bytes many times (a
// bulk change goes record by record), the journal and the file get each changed page once.
void queuePlan(io::Commit& cm, io::File& f, const uint8_t* base, size_t size,
               const Plan& plan) {
  PageOverlay pages;
  const uint32_t kPage = 4096;
  pages.reset(base, size, 0, kPage);
  for (const PageWrite& w : plan.writes) {
    uint64_t at = w.offset, end = w.offset + w.bytes.size();
    while (at < end) {
      uint64_t page = at / kPage;
      uint32_t from = uint32_t(at - page * kPage);
      uint32_t to = uint32_t(std::min<uint64_t>(end - page * kPage, kPage));
      uint8_t* p = pages.write(page, from, to);
      std::memcpy(p + from, w.bytes.data() + (at - w.offset), to - from);
      at = page * kPage + to;
    }
  }
  for (const ByteWrite& w : pages.writes()) cm.write(f, w.offset, w.data, w.size);
  if (plan.truncateTo != UINT64_MAX) cm.truncate(f, plan.truncateTo);
}

// An index file kept open and mapped between a table's writes. Used again while the same
// file is at its name, still writable, under the file system it was opened on, at the size
// mapped; otherwise opened (or refused, as an open refuses it) or mapped afresh.
struct KeptView {
  std::unique_ptr<io::File> file;
  std::unique_ptr<io::Mapping> map;
  std::optional<ViewStore> store;
  io::Identity id{};
  uint64_t generation = 0;
  ViewStore& get(const std::string& path) {
    bool same = file && generation == io::fsGeneration();
    if (same) {
      auto there = io::fs().tryStat(path);
      same = there && there->sameFile(id) && io::fs().writable(path);
    }
    if (!same) {
      store.reset();
      map.reset();
      file.reset();  // opened under a file system that may be gone: let go unused
      file = io::fs().open(path, io::Mode::ReadWrite, false);
      id = file->identity();
      generation = io::fsGeneration();
    }
    if (!map || file->size() != map->size()) {
      store.reset();
      map.reset();
      map = file->map();
      store.emplace(path, map->data(), map->size());
    }
    map->checkTorn();
    return *store;
  }
};

struct Blk {
  uint16_t next = 0, prev = 0;
  uint32_t count = 0;
  RecNo base = 0;            // first slot, while not materialised
  std::vector<RecNo> slots;  // slot of each position, once materialised
  bool inChain = false;
};

// A table's slot bookkeeping: what a failed change puts back as it was.
struct Chain {
  std::vector<Blk> blocks;       // indexed by block number (0 unused)
  std::vector<uint32_t> order;   // chain order
  std::vector<RecNo> chainBase;  // first slot of order[i], while not materialised
  bool materialized = false;
  std::vector<uint32_t> loc;  // slot -> (block << 16) | pos; 0 = dead
  RecNo slotCount = 0;
  uint32_t liveCount = 0;
  uint32_t numRecords = 0, fileBlocks = 0, firstBlock = 0, lastBlock = 0, firstFree = 0;
  std::vector<uint8_t> head;  // bytes [0, kHeadBytes) as they are (or will be) on disk
};

std::string keyText(const Value& v);

// Thrown inside a key change that must cascade into detail tables whose locks it does not hold:
// the change starts again with them.
struct CascadeNeeds {
  std::vector<std::string> tables;
};

class ParadoxTable final : public Table {
 public:
  ParadoxTable(const std::string& path, const OpenOptions& opts) : path_(path), opts_(opts) {}

  void open();

  const std::string& path() const override { return path_; }
  const std::vector<FieldDef>& fields() const override { return L_.fields; }
  const CodePage& codePage() const override { return *L_.cp; }
  RecNo slotCount() const override { return c_.slotCount; }
  bool isLive(RecNo r) const override {
    if (r >= c_.slotCount) return false;
    return !c_.materialized || c_.loc[r] != 0;
  }
  uint32_t liveCount() const override { return c_.liveCount; }
  const std::vector<RecordRun>& runs() const override;
  void checkReadable() const override { checkTorn(); }
  bool broken() const override { return !broken_.empty(); }
  Value value(RecNo r, int f) const override;
  std::string_view recordBytes(RecNo r) const override {
    const uint8_t* p = recordPtr(r);
    std::string_view v(reinterpret_cast<const char*>(p), L_.recSize);
    checkTorn();
    return v;
  }
  Capabilities capabilities() const override {
    return broken_.empty()
               ? caps_
               : Capabilities{{}, {}, std::vector<bool>(L_.fields.size(), false), broken_};
  }
  void update(RecNo r, std::string_view expected,
              const std::vector<std::pair<int, Value>>& changes) override;
  RecNo insert(const std::vector<std::pair<int, Value>>& values) override;
  void remove(const std::vector<RecNo>& recs) override;
  uint64_t changeCount() const override { return changes_; }
  std::vector<FieldIndex> fieldIndexes() const override;
  bool indexFindExact(size_t index, const IndexKey& key, std::vector<RecNo>& out) const override;
  bool indexFindPrefix(size_t index, std::string_view prefix, std::vector<RecNo>& out) const override;
  uint64_t naturalRank(RecNo r) const override;
  bool refresh() override;

 private:
  // --- reading
  [[noreturn]] void corrupt(Msg m, std::vector<std::string> more = {}) const {
    throw CorruptFile(m, path_, std::move(more));
  }
  const uint8_t* dbBase() const { return dbMap_->data(); }
  size_t dbSize() const { return dbMap_->size(); }
  void checkTorn() const {
    if (dbMap_) dbMap_->checkTorn();
  }
  void requireUsable() const {
    if (!broken_.empty()) throw DbError(Msg::FileReason, {path_, broken_});
  }
  const uint8_t* blockPtr(uint32_t b) const {
    if (planning_ && dbPlan_.dirty(b - 1)) return dbPlan_.read(b - 1);
    return dbBase() + L_.blockOffset(b);
  }
  const uint8_t* posPtr(uint32_t b, uint32_t pos) const {
    return blockPtr(b) + 6 + uint64_t(pos) * L_.recSize;
  }
  void locate(RecNo r, uint32_t& b, uint32_t& pos) const;
  const uint8_t* recordPtr(RecNo r) const {
    requireUsable();
    if (!isLive(r)) throw DbError(Msg::RecordDoesNotExist, {path_, std::to_string(uint64_t(r) + 1)});
    uint32_t b, pos;
    locate(r, b, pos);
    return posPtr(b, pos);
  }
  void load();  // header, chain, companions, what writes are allowed
  Chain walkChain(const Layout& L, const uint8_t* base, size_t size) const;
  void checkWrites();
  Value decodeValue(const uint8_t* rec, int f) const;
  std::string readBlobValue(const uint8_t* field, uint32_t width, uint8_t code, int f) const;
  bool openMb() const;
  io::Identity idOf(const std::string& p) const {
    auto id = p.empty() ? std::nullopt : io::fs().tryStat(p);
    return id ? *id : io::Identity{};
  }
  void takeStamps(bool companions = true);
  bool filesUnchanged() const;
  // The .VAL and index files (and the folder, for ones that come or go) as last read.
  bool companionsUnchanged() const;
  std::vector<std::string> companionNames(const std::vector<std::string>& names) const;
  std::string companionHead(const std::string& p) const;
  void listCompanions();
  void stampCompanions();
  static int64_t nowNs() {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  // Older than this, a file's time cannot be shared by a later change (coarse clocks).
  static constexpr int64_t kSettleNs = 2'500'000'000;
  void reloadCompanions();

  // --- writing
  struct WriteScope;
  struct CascadeGroup;
  static void lockCascadeGroup(ParadoxTable& master, WriteScope& scope,
                               const std::vector<std::string>& details, CascadeGroup& group);
  void beginWrite(WriteScope& scope, Msg what, bool needsSameSlots);
  void requireKeyOrder() const;
  void materialize();
  std::vector<uint8_t> buildImage(const std::vector<std::pair<int, Value>>& changes,
                                  const uint8_t* from, bool inserting);
  std::vector<std::pair<int, std::string>> blobData(
      const std::vector<std::pair<int, Value>>& changes, bool skipNull) const;
  std::string blockRecords(uint32_t b) const;
  void writeBlock(uint32_t b, const std::string& records, uint32_t count);
  void writeLinks(uint32_t b, uint16_t next, uint16_t prev);
  uint32_t allocBlock();
  void freeBlock(uint32_t b);
  int keyCompare(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, L_.keyLen); }
  void findKeyPlace(const uint8_t* key, size_t& ci, uint32_t& pos, RecNo& dup) const;
  void guardKeyPlace(const uint8_t* key, size_t ci, uint32_t pos, RecNo self) const;
  bool keyGuarded_ = false;
  void placeRecord(const std::vector<uint8_t>& img, RecNo slot);
  bool dropRecords(const std::vector<RecNo>& slots);
  int64_t nextAutoInc(int f) const;
  void putBlob(uint8_t* field, uint32_t width, const std::string& data);
  BlobPlan& mbPlan();
  void dropBlob(uint32_t loc);
  void mbCreate();
  std::vector<uint32_t> blobLocs(const uint8_t* rec) const;
  void commit(uint32_t keyChanges);
  // The parts of a commit, for a change that commits several tables' files at once.
  using KeptFiles = std::vector<std::unique_ptr<io::File>>;
  void stageCommit(io::Commit& cm, uint32_t keyChanges, KeptFiles& keep);
  static void runCommit(io::Commit& cm, const std::vector<ParadoxTable*>& tables);
  void committed();
  bool planEdit(WriteScope& scope, RecNo r, const std::vector<std::pair<int, Value>>& changes);
  std::vector<DbBlockChange> touchedBlockChanges() const;
  // The table file as the change being committed leaves it, over the file as it is.
  void planned(PlanningStore& after) const {
    after.write(0, c_.head.data(), kHeadBytes);
    for (const ByteWrite& w : dbWrites_) after.write(w.offset, w.data, w.size);
  }
  // The writes of dbPlan_, worked out once when the change is committed (each is compared with
  // the file's bytes, which costs a pass over every changed block).
  std::vector<ByteWrite> dbWrites_;
  // A bulk delete where every record that stays keeps its block: where the records that go
  // lay, (block << 16) | position, before the change. The secondary indexes then lose just
  // their records. Empty otherwise.
  std::vector<uint32_t> droppedOnly_;
  std::shared_ptr<KeptView> pxKept_ = std::make_shared<KeptView>();  // the .PX between writes

  // --- validity checks and referential integrity (.VAL)
  void loadVal();
  std::vector<std::pair<int, Value>> checked(const std::vector<std::pair<int, Value>>& changes,
                                             RecNo r);
  std::vector<Value> recordValues(const uint8_t* rec) const;
  struct MasterSide {
    RiMasterLink link;      // as the detail's .VAL holds it
    std::string detailTable;
    std::string detailPath;
  };
  std::vector<MasterSide> masterSides() const;
  void checkMasters(const std::vector<const uint8_t*>& oldRecs,
                    const std::vector<Value>* newRec);
  bool tableHolds(const std::string& table, const std::vector<int>& fields,
                  const std::vector<Value>& values);

  // --- key changes carried into the detail tables
  struct Cascade {
    std::string detailPath;
    RiMasterLink link;
    std::vector<Value> oldKey, newKey;
  };
  void updateWith(RecNo r, std::string_view expected,
                  const std::vector<std::pair<int, Value>>& asked,
                  const std::vector<std::string>& details);
  uint32_t planCascade(WriteScope& scope, const Cascade& c, uint32_t& keyChanges);
  ParadoxTable* peerFor(const std::string& file) const;
  std::vector<std::string> cascadeLocked_;  // detail tables this write holds the locks of
  std::vector<std::string> heldTables_;     // every table locked with this one (for recovery)
  std::vector<ParadoxTable*> peers_;        // the other tables of a cascading change
  std::vector<Cascade> cascades_;           // found by the checks of the change being planned
  std::optional<std::vector<Value>> cascadeNew_;  // the master record as the change leaves it
  bool cascading_ = false;  // this table takes a change carried from its master

  // --- secondary indexes (.Xnn/.Ynn, .XGn/.YGn)
  struct Secondary {
    std::string xPath, yPath;
    bool maintained = false;
    int field = -1;            // the one field of a single-field index, else -1
    bool descending = false;
    bool byteOrder = false;    // its keys sort as their bytes
    // The pair as the last write left it open (maintained indexes).
    std::shared_ptr<KeptView> xKept = std::make_shared<KeptView>(),
                              yKept = std::make_shared<KeptView>();
  };
  // The records the index records point at, live ones once each, into `out`.
  bool recordsOf(const Secondary& s, const std::vector<std::string>& xrecs,
                 std::vector<RecNo>& out) const;
  bool seekIndex(size_t index, std::string_view bytes, bool textExact, std::vector<RecNo>& out) const;
  mutable std::vector<uint64_t> rankBase_;  // by block: natural position of its first record
  mutable uint64_t rankAt_ = UINT64_MAX;  // changes_ when rankBase_ was made
  const Secondary* single(size_t n) const;
  std::string loadSecondaries(std::vector<std::string>& names);
  void planSecondaries(io::Commit& cm, std::vector<std::unique_ptr<io::File>>& keep);

  std::string path_, dir_, stem_;
  OpenOptions opts_;
  std::unique_ptr<io::File> db_;
  std::unique_ptr<io::Mapping> dbMap_;
  // Kept between this object's commits (one sync fewer a commit, and no folder sync).
  std::unique_ptr<io::Journal> journal_;
  mutable std::unique_ptr<io::File> mb_;
  mutable std::unique_ptr<io::Mapping> mbMap_;
  mutable bool mbTried_ = false;
  std::string mbPath_, pxPath_;
  io::Identity dbId_, mbId_, pxId_;
  mutable io::Identity dirId_;
  struct CompanionStamp {
    std::string path;
    io::Identity id;
    bool young = false;  // written too recently for its time to tell a later change apart
    std::string head;    // then: its first bytes, compared instead
  };
  std::vector<CompanionStamp> companionIds_;  // .VAL, .Xnn/.Ynn, ...
  mutable bool dirYoung_ = false;
  // The folder's names as last listed and the folder as it was before: listed again only when
  // the folder changed since, or changed too recently for its time to tell.
  mutable std::vector<std::string> folderNames_;
  mutable io::Identity folderNamesId_;
  mutable bool folderNamesKnown_ = false;
  const std::vector<std::string>* folderNames() const;
  bool inFolder(const std::string& name) const;
  std::string folderHeld() const;

  Layout L_;
  Chain c_;
  mutable std::vector<RecordRun> runs_;
  mutable bool runsValid_ = false;
  mutable int keyOrder_ = -1;  // -1 unknown, 0 records out of key order, 1 in order
  mutable size_t lastChain_ = 0;

  Capabilities caps_;
  std::string tableReason_;
  bool blobWritable_ = true;
  std::string blobReason_;
  std::string broken_;  // why this object may no longer be used ("" while it may)
  uint64_t changes_ = 0;
  bool slotsKept_ = true;     // the last refresh kept every RecNo where it was
  bool writeLocked_ = false;  // a write of ours holds the table's lock

  // A change being planned: the pages it writes, before any of them reaches a file.
  bool planning_ = false;
  PageOverlay dbPlan_;
  std::optional<BlobPlan> mbPlan_;
  // Blocks as they were before the change being planned, saved at their first change.
  struct BlockUndo {
    bool on = false;
    size_t size = 0;  // blocks there were; later ones are new
    std::map<uint32_t, Blk> saved;
  } undo_;
  // A record's slot now lies at (block << 16) | position in the planned change (0: deleted).
  // Every move goes through here: the place where records kept beside the table by their
  // position (secondary indexes) learn of it.
  void placed(RecNo slot, uint32_t loc) { c_.loc[slot] = loc; }
  Blk& mutBlk(uint32_t b) {
    if (undo_.on && b < undo_.size && !undo_.saved.count(b)) undo_.saved.emplace(b, c_.blocks[b]);
    return c_.blocks[b];
  }
  std::vector<Secondary> secondaries_;
  std::optional<ValFile> val_;  // the checks, when the table has a readable .VAL
  std::string valPath_, valReason_;
  std::vector<PxField> pxFields_;
  // Keys of other tables seen during one change (cleared at every write).
  std::map<std::string, std::set<std::string>> keyCache_;
};

// ---------------------------------------------------------------- reading

void ParadoxTable::open() {
  dir_ = io::dirName(path_);
  stem_ = io::stem(path_);
  bool rw = !opts_.forceReadOnly && io::fs().writable(path_);
  try {
    db_ = io::fs().open(path_, rw ? io::Mode::ReadWrite : io::Mode::ReadOnly);
  } catch (const io::IoError&) {
    if (!rw) throw;
    db_ = io::fs().open(path_, io::Mode::ReadOnly);
  }
  if (db_->writable()) {
    // A change cut short by a crash is rolled back before anything is read.
    io::TableLock lock(*db_, io::LockKind::Exclusive);
    std::string cannot;
    try {
      io::recoverIfHot(path_, true);
    } catch (const io::CommitBroken&) {
      throw;
    } catch (const io::IoError& e) {
      // Something that is no journal of ours lies under its name (a planted link, a folder):
      // the table reads as it is, and takes no write until that is cleared up.
      if (io::fs().tryStat(io::journalPathFor(path_)) == std::nullopt) throw;
      cannot = nested(e);
    }
    load();
    if (!cannot.empty()) {
      tableReason_ = nested(Msg::PxWhyInterrupted, {cannot});
      caps_ = Capabilities{};
      caps_.canEditField.assign(L_.fields.size(), false);
      caps_.reason = tableReason_;
    }
  } else {
    // Half a change may be in the files: they are shown only once it is undone.
    io::TableLock lock(*db_, io::LockKind::Shared);
    if (io::recoverIfHot(path_, false) == io::JournalState::HotReadOnly)
      throw DbError(Msg::PxInterruptedReadOnly, {path_});
    load();
  }
}

// The open walks every block: fault the view in with one call rather than a fault a page.
// (Advice only: a kernel without it just faults page by page.)
void prefault(const io::Mapping& m) {
#ifdef MADV_POPULATE_READ
  if (m.size()) (void)::madvise(const_cast<uint8_t*>(m.data()), m.size(), MADV_POPULATE_READ);
#endif
}

void ParadoxTable::load() {
  dbMap_ = db_->map();
  prefault(*dbMap_);
  L_ = readLayout(dbBase(), dbSize(), path_);
  c_ = walkChain(L_, dbBase(), dbSize());
  checkTorn();
  keyOrder_ = -1;
  lastChain_ = 0;
  runsValid_ = false;
  mb_.reset();
  mbMap_.reset();
  mbTried_ = false;
  mbPath_ = io::findFileNoCase(dir_, stem_ + ".MB");
  pxPath_ = io::findFileNoCase(dir_, stem_ + ".PX");
  listCompanions();
  loadVal();
  checkWrites();
  takeStamps(false);
}

void ParadoxTable::takeStamps(bool companions) {
  dbId_ = db_->identity();
  mbId_ = idOf(mbPath_);
  pxId_ = idOf(pxPath_);
  if (companions) stampCompanions();
}

void ParadoxTable::stampCompanions() {
  int64_t now = nowNs();
  for (CompanionStamp& c : companionIds_) {
    c.id = idOf(c.path);
    c.young = now - c.id.mtimeNs < kSettleNs;
    c.head = c.young ? companionHead(c.path) : std::string();
  }
}

// The companions in the folder, each stamped before it is read (the folder before it is listed):
// a change made while they are being read shows as a change next time.
void ParadoxTable::listCompanions() {
  io::Identity dir = idOf(dir_);
  std::vector<std::string> names;
  try {
    names = io::fs().listDir(dir_);
  } catch (const DbError&) {
  }
  companionIds_.clear();
  for (const std::string& n : companionNames(names)) {
    CompanionStamp c;
    c.path = io::join(dir_, n);
    companionIds_.push_back(std::move(c));
  }
  dirId_ = dir;
  dirYoung_ = nowNs() - dir.mtimeNs < kSettleNs;
  stampCompanions();
}

// The bytes of a companion that every change of it writes (an index's header, a .VAL whole).
std::string ParadoxTable::companionHead(const std::string& p) const {
  try {
    auto f = io::fs().open(p, io::Mode::ReadOnly, false);
    // An index's header block holds its counts and counters; a .VAL is small.
    size_t most = io::equalNoCase(io::baseName(p), stem_ + ".VAL") ? 65536 : 4096;
    std::string b(size_t(std::min<uint64_t>(f->size(), most)), '\0');
    if (!b.empty()) b.resize(f->readUpTo(0, &b[0], b.size()));
    return b;
  } catch (const DbError&) {
    return {};
  }
}

// The files beside the table that shape what a write must check and keep in step.
std::vector<std::string> ParadoxTable::companionNames(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  std::string val = stem_ + ".VAL";
  for (const std::string& n : names)
    if (io::equalNoCase(n, val) || isSecondaryFile(stem_, n, 'X') || isSecondaryFile(stem_, n, 'Y'))
      out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// Other programs rebuild an index or replace the .VAL without touching the table file: each is
// looked at by its identity, and the folder's tells when one came or went.
bool ParadoxTable::companionsUnchanged() const {
  for (const CompanionStamp& c : companionIds_) {
    if (!idOf(c.path).unchanged(c.id)) return false;
    if (c.young && companionHead(c.path) != c.head) return false;
  }
  io::Identity dir = idOf(dir_);
  if (dir.unchanged(dirId_) && !dirYoung_) return true;
  std::vector<std::string> names;
  try {
    names = io::fs().listDir(dir_);
  } catch (const DbError&) {
    return false;
  }
  std::vector<std::string> now = companionNames(names);
  if (now.size() != companionIds_.size()) return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (io::join(dir_, now[i]) != companionIds_[i].path) return false;
  // The same files: the folder's own changes (journals, other tables) are taken as seen.
  dirId_ = dir;
  dirYoung_ = nowNs() - dir.mtimeNs < kSettleNs;
  return true;
}

// The records are as they were: only the checks, the indexes and what may be written are read
// again.
void ParadoxTable::reloadCompanions() {
  listCompanions();
  loadVal();
  checkWrites();
}

bool ParadoxTable::filesUnchanged() const {
  auto cur = io::fs().tryStat(path_);
  if (!cur || !cur->unchanged(dbId_)) return false;
  // File times are coarse: two changes inside one clock tick leave them alike. The header's
  // change count (and counts, chain ends) moves with every change, ours and Paradox's.
  if (dbSize() < kHeadBytes || std::memcmp(dbBase(), c_.head.data(), kHeadBytes) != 0) return false;
  if (!idOf(mbPath_).unchanged(mbId_) && !(mbPath_.empty() && !mbId_.ino)) return false;
  if (!idOf(pxPath_).unchanged(pxId_) && !(pxPath_.empty() && !pxId_.ino)) return false;
  // A companion that appeared since (a blob file, an index) counts as a change too.
  if (mbPath_.empty() && inFolder(stem_ + ".MB")) return false;
  if (pxPath_.empty() && inFolder(stem_ + ".PX")) return false;
  return true;
}

const std::vector<std::string>* ParadoxTable::folderNames() const {
  io::Identity d = idOf(dir_);  // before the listing: a change while listing shows next time
  if (folderNamesKnown_ && d.ino && d.unchanged(folderNamesId_)) return &folderNames_;
  folderNamesKnown_ = false;
  try {
    folderNames_ = io::fs().listDir(dir_);
  } catch (const DbError&) {
    return nullptr;
  }
  folderNamesId_ = d;
  // Kept only when the folder's time is old enough that a later change cannot share it.
  folderNamesKnown_ = d.ino && nowNs() - d.mtimeNs >= kSettleNs;
  return &folderNames_;
}

// Whether the folder holds `name` in any letter case.
bool ParadoxTable::inFolder(const std::string& name) const {
  const std::vector<std::string>* names = folderNames();
  if (!names) return !io::findFileNoCase(dir_, name).empty();
  for (const std::string& n : *names)
    if (io::equalNoCase(n, name)) return true;
  return false;
}

// The old engine's lock file held in the folder ("" when not): looked for only when one is there.
std::string ParadoxTable::folderHeld() const {
  if (const std::vector<std::string>* names = folderNames()) {
    bool any = false;
    for (const std::string& n : *names)
      any = any || io::equalNoCase(n, "PDOXUSRS.LCK") || io::equalNoCase(n, "PARADOX.LCK");
    if (!any) return {};
  }
  return folderInUse(dir_);
}

Chain ParadoxTable::walkChain(const Layout& L, const uint8_t* base, size_t size) const {
  Chain c;
  c.numRecords = L.numRecords;
  c.fileBlocks = L.fileBlocks;
  c.firstBlock = L.firstBlock;
  c.lastBlock = L.lastBlock;
  c.firstFree = L.firstFree;
  c.head = L.head;
  c.blocks.assign(L.fileBlocks + 1, Blk{});
  c.order.reserve(L.fileBlocks);
  c.chainBase.reserve(L.fileBlocks);
  uint32_t total = 0;
  uint32_t b = L.firstBlock;
  if (b == 0 && L.fileBlocks != 0 && L.numRecords != 0) corrupt(Msg::PxNoFirstBlock);
  while (b != 0) {
    if (b > L.fileBlocks)
      corrupt(Msg::PxChainBeyond, {std::to_string(b), std::to_string(L.fileBlocks)});
    Blk& k = c.blocks[b];
    if (k.inChain) corrupt(Msg::PxChainLoopsAt, {std::to_string(b)});
    uint64_t o = L.blockOffset(b);
    if (o + 6 > size) corrupt(Msg::PxBlockPastEnd, {std::to_string(b)});
    const uint8_t* h = base + o;
    int64_t cnt = blockRecordCount(le16(h + 4), L.recSize, L.capacity);
    if (cnt < 0) corrupt(Msg::PxBlockImpossibleCount, {std::to_string(b)});
    if (o + 6 + uint64_t(cnt) * L.recSize > size)
      corrupt(Msg::PxBlockRecordsPastEnd, {std::to_string(b)});
    k.inChain = true;
    k.next = le16(h);
    k.prev = le16(h + 2);
    k.count = uint32_t(cnt);
    k.base = total;
    c.order.push_back(b);
    c.chainBase.push_back(total);
    total += uint32_t(cnt);
    b = k.next;
  }
  c.slotCount = c.liveCount = total;
  return c;
}

void ParadoxTable::checkWrites() {
  std::string reason;
  auto refuse = [&](const std::string& why) {
    if (reason.empty()) reason = why;
  };
  const uint8_t* b = dbBase();
  if (opts_.forceReadOnly) refuse(nested(Msg::PxWhyOpenedReadOnly));
  if (b[0x38]) refuse(nested(Msg::PxWhyWriteProtected));
  if (b[0x14] || b[0x2A] || b[0x4F]) refuse(nested(Msg::PxWhyRebuildFlag));
  if (b[0x3D]) refuse(nested(Msg::PxWhyAuxPasswords));
  if (c_.liveCount != c_.numRecords)
    refuse(nested(Msg::PxWhyCountDisagrees, {std::to_string(c_.numRecords), std::to_string(c_.liveCount)}));
  // A last block written only as far as its records reach is normal (Paradox does it).
  if (!c_.order.empty() && c_.lastBlock != c_.order.back())
    refuse(nested(Msg::PxWhyLastBlock));
  // Free list: must be a clean, loop-free list of blocks outside the chain.
  {
    std::vector<bool> seen(c_.fileBlocks + 1, false);
    uint32_t f = c_.firstFree;
    while (f && reason.empty()) {
      if (f > c_.fileBlocks || seen[f] || c_.blocks[f].inChain ||
          L_.blockOffset(f) + 6 > dbSize()) {
        refuse(nested(Msg::PxWhyFreeList));
        break;
      }
      seen[f] = true;
      f = le16(dbBase() + L_.blockOffset(f));
    }
  }
  std::vector<std::string> names;
  try {
    names = io::fs().listDir(dir_);
  } catch (const DbError&) {
  }
  // A .VAL the engine reads is kept by it; any other still makes the table read-only.
  if (!valPath_.empty()) {
    std::string vn = io::baseName(valPath_);
    names.erase(std::remove(names.begin(), names.end(), vn), names.end());
    refuse(valReason_);
  }
  refuse(loadSecondaries(names));
  refuse(companionRefusal(names, stem_));
  std::string held = folderHeld();
  if (!held.empty())
    refuse(nested(Msg::PxWhyFolderInUse, {held}));
  if (L_.fileType == 0) {
    if (pxPath_.empty()) {
      refuse(nested(Msg::PxWhyNoPrimaryIndex));
    } else {
      // The .PX must describe this table's key.
      try {
        // Written in place: a link planted under its name must not send the writes elsewhere.
        auto px = io::fs().open(pxPath_, io::Mode::ReadOnly, false);
        uint8_t h[0x58 + 2 * 16];
        size_t n = px->readUpTo(0, h, sizeof h);
        std::vector<uint32_t> widths;
        for (int i = 0; i < L_.keyFields; ++i) widths.push_back(L_.fields[i].length);
        if (!indexMatchesKey(h, n, L_.keyFields, L_.keyLen, L_.codes, widths))
          refuse(nested(Msg::PxWhyPrimaryMismatch));
        if (!io::fs().writable(pxPath_)) refuse(nested(Msg::PxWhyPrimaryReadOnly));
      } catch (const DbError& e) {
        refuse(nested(Msg::PxWhyPrimaryUnreadable, {nested(e)}));
      }
    }
  }
  if (!db_->writable()) refuse(nested(Msg::PxWhyTableFileReadOnly));
  // Every change first puts its journal beside the table.
  if (!io::fs().writable(dir_)) refuse(nested(Msg::PxWhyFolderReadOnly));
  tableReason_ = reason;

  // Blobs: writable when an .MB exists and is sane, or none is needed yet.
  blobWritable_ = true;
  blobReason_.clear();
  bool hasBlob = false;
  for (uint8_t c : L_.codes) hasBlob |= isBlobCode(c);
  if (hasBlob) {
    if (!mbPath_.empty()) {
      auto st = io::fs().tryStat(mbPath_);
      bool regular = st && (st->mode & 0170000) == 0100000;
      try {
        io::fs().open(mbPath_, io::Mode::ReadOnly, false);
      } catch (const DbError&) {
        regular = false;  // a link, or gone
      }
      if (!regular || st->size % kMbPage != 0 || st->size < kMbPage ||
          !io::fs().writable(mbPath_)) {
        blobWritable_ = false;
        blobReason_ = nested(Msg::PxWhyBlobDamaged);
      }
    } else {
      // Records that point into a missing blob file: a new one would hide the loss.
      bool refs = false;
      for (const RecordRun& run : runs())
        for (uint32_t k = 0; k < run.count && !refs; ++k)
          refs = !blobLocs(run.data + size_t(k) * run.stride).empty();
      if (refs) {
        blobWritable_ = false;
        blobReason_ = nested(Msg::PxWhyBlobMissing);
      }
    }
  }

  caps_ = Capabilities{};
  caps_.canEditField.assign(L_.fields.size(), false);
  if (!tableReason_.empty()) {
    caps_.reason = tableReason_;
    return;
  }
  caps_.canDelete = true;
  bool orderKnown = L_.fileType == 2 || L_.binaryOrder || !L_.keyHasAlpha;
  // A sort order the engine knows by name: a new key is placed when it and its neighbours are
  // known to sort under it as their bytes do (checked at each insert and key change).
  keyGuarded_ = !orderKnown && findSortOrder(L_.sortId) != nullptr;
  orderKnown |= keyGuarded_;
  caps_.canInsert = orderKnown;
  std::string why;
  if (!orderKnown)
    why = nested(Msg::PxWhySortOrderUnknown, {L_.sortId});
  for (size_t i = 0; i < L_.fields.size(); ++i) {
    uint8_t c = L_.codes[i];
    bool ok = true;
    if (c == kAutoInc) ok = false;
    if (int(i) < L_.keyFields && !orderKnown) ok = false;
    if (c == kGraphic) {
      ok = false;
      if (why.empty()) why = nested(Msg::PxWhyGraphic);
    }
    if (isBlobCode(c) && !blobWritable_) {
      ok = false;
      if (why.empty()) why = blobReason_;
    }
    caps_.canEditField[i] = ok;
  }
  caps_.reason = why;
}

void ParadoxTable::locate(RecNo r, uint32_t& b, uint32_t& pos) const {
  if (c_.materialized) {
    b = c_.loc[r] >> 16;
    pos = c_.loc[r] & 0xFFFF;
    return;
  }
  // Reads mostly go record after record: try the block of the last lookup first.
  size_t c = lastChain_;
  if (c < c_.order.size() && r >= c_.chainBase[c] &&
      r - c_.chainBase[c] < c_.blocks[c_.order[c]].count) {
    b = c_.order[c];
    pos = r - c_.chainBase[c];
    return;
  }
  size_t i =
      size_t(std::upper_bound(c_.chainBase.begin(), c_.chainBase.end(), r) - c_.chainBase.begin());
  // Skip back over empty blocks that share the base.
  while (i > 0 && c_.blocks[c_.order[i - 1]].count == 0) --i;
  --i;
  b = c_.order[i];
  pos = r - c_.chainBase[i];
  lastChain_ = i;
}

const std::vector<RecordRun>& ParadoxTable::runs() const {
  requireUsable();
  if (runsValid_) return runs_;
  runs_.clear();
  for (uint32_t b : c_.order) {
    const Blk& k = c_.blocks[b];
    if (k.count == 0) continue;
    if (!c_.materialized) {
      runs_.push_back({k.base, k.count, posPtr(b, 0), L_.recSize, -1});
      continue;
    }
    uint32_t s = 0;
    while (s < k.count) {
      uint32_t e = s + 1;
      while (e < k.count && k.slots[e] == k.slots[e - 1] + 1) ++e;
      runs_.push_back({k.slots[s], e - s, posPtr(b, s), L_.recSize, -1});
      s = e;
    }
  }
  runsValid_ = true;
  return runs_;
}

bool ParadoxTable::openMb() const {
  if (mbTried_) return mbMap_ != nullptr;
  mbTried_ = true;
  if (mbPath_.empty()) return false;
  try {
    mb_ = io::fs().open(mbPath_, io::Mode::ReadOnly);
    mbMap_ = mb_->map();
  } catch (const DbError&) {
    mb_.reset();
    mbMap_.reset();
    return false;
  }
  return true;
}

std::string ParadoxTable::readBlobValue(const uint8_t* p, uint32_t width, uint8_t code,
                                        int f) const {
  uint32_t leader = width - 10;
  const uint8_t* t = p + leader;
  uint32_t loc = le32(t), len = le32(t + 4);
  auto bad = [&](const std::string& why) -> CorruptFile {
    return CorruptFile(Msg::PxBlobOfField, mbPath_.empty() ? path_ : mbPath_, {L_.fields[f].name, why});
  };
  if (len == 0) return {};
  if (len <= leader && loc == 0) return std::string(reinterpret_cast<const char*>(p), len);
  if (loc == 0) throw bad(nested(Msg::PxWhyBlobNoPosition));
  if (!openMb()) throw bad(nested(Msg::PxWhyBlobMissing));
  std::string out, why;
  bool ok = readBlob(mbMap_->data(), mbMap_->size(), loc, len, code == kGraphic, out, why);
  mbMap_->checkTorn();
  if (!ok) throw bad(why);
  return out;
}

Value ParadoxTable::value(RecNo r, int f) const {
  if (f < 0 || size_t(f) >= L_.fields.size())
    throw DbError(Msg::PxNoFieldNumber, {path_, std::to_string(f + 1)});
  Value v = decodeValue(recordPtr(r), f);
  checkTorn();  // bytes read past a shrunken file's end are zeros, not the table's
  return v;
}

Value ParadoxTable::decodeValue(const uint8_t* rec, int f) const {
  const FieldDef& fd = L_.fields[f];
  const uint8_t* p = rec + fd.offset;
  uint8_t c = L_.codes[f];
  if (isBlobCode(c)) {
    std::string data = readBlobValue(p, fd.length, c, f);
    if (data.empty()) return Value::null();
    if (c == kMemo) return Value::string(L_.cp->decode(data));
    return Value::bytes(std::move(data));
  }
  if (c == kAlpha && L_.asciiSame) {
    // Plain ASCII text is its own UTF-8 in such a page: no per-character decoding.
    uint32_t n = 0;
    bool ascii = true;
    while (n < fd.length && p[n]) ascii &= p[n++] < 0x80;
    if (n == 0) return Value::null();
    if (ascii) return Value::string(std::string(reinterpret_cast<const char*>(p), n));
  }
  return decodeField(c, fd.length, fd.decimals, p, *L_.cp);
}

// Takes in another program's change. Slots are counted afresh (slotsKept_ false): a RecNo
// handed out before names nothing after it.
bool ParadoxTable::refresh() {
  requireUsable();
  if (planning_) return false;
  bool companionsOnly = false;
  if (filesUnchanged()) {
    if (companionsUnchanged()) {
      checkTorn();
      return false;
    }
    companionsOnly = true;
  }
  auto cur = io::fs().tryStat(path_);
  if (!cur) throw DbError(Msg::PxTableFileGone, {path_});
  if (!cur->sameFile(dbId_)) {
    // Replaced under its name: read the new file (never while our lock is on the old one).
    if (writeLocked_)
      throw DbError(Msg::PxTableFileReplaced, {path_});
    db_ = io::fs().open(path_, db_->writable() ? io::Mode::ReadWrite : io::Mode::ReadOnly);
  }
  // A change another program has under way is waited for; one it left half done is undone
  // first (or, without the right to undo it, nothing is taken in).
  std::unique_ptr<io::TableLock> lock;
  if (!writeLocked_) {
    if (db_->writable()) {
      lock = std::make_unique<io::TableLock>(*db_, io::LockKind::Exclusive);
      io::recoverIfHot(path_, true);
    } else {
      lock = std::make_unique<io::TableLock>(*db_, io::LockKind::Shared);
      if (io::recoverIfHot(path_, false) == io::JournalState::HotReadOnly)
        throw DbError(Msg::PxInterruptedReadOnly, {path_});
    }
  }
  if (companionsOnly && filesUnchanged()) {
    try {
      reloadCompanions();
    } catch (...) {
      broken_ = "the table's files changed and can no longer be read as this table; open it again";
      throw;
    }
    slotsKept_ = true;
    runsValid_ = false;
    ++changes_;
    return true;
  }
  Layout oldL = L_;
  try {
    load();
  } catch (...) {
    broken_ = nested(Msg::PxWhyFilesChanged);
    throw;
  }
  if (L_.recSize != oldL.recSize || L_.fields.size() != oldL.fields.size()) {
    broken_ = nested(Msg::WhyStructureChanged);
    throw DbError(Msg::FileReason, {path_, broken_});
  }
  // Records may have moved inside their blocks: every slot is counted afresh.
  slotsKept_ = false;
  runsValid_ = false;
  ++changes_;
  return true;
}

// ---------------------------------------------------------------- writing
//
// Every write: the table's lock, a rolled-back hot journal, the files read again when another
// program changed them, then the change planned in memory (dbPlan_, mbPlan_, the new .PX) and
// handed to one io::Commit. Until the commit returns nothing of this object's state is final:
// a failure puts the chain back as it was (WriteScope).

struct ParadoxTable::WriteScope {
  ParadoxTable& t;
  std::unique_ptr<io::TableLock> lock;
  // What keep() saved: the chain without its blocks and slot map (blocks are saved one by one
  // as they change, in t.undo_; the slot map is rebuilt from them).
  std::optional<Chain> saved;
  bool wasMaterialized = false;
  size_t locSize = 0;
  std::vector<uint8_t> head;  // the header as it was, when nothing else was saved
  int keyOrder = -1;
  bool done = false;
  explicit WriteScope(ParadoxTable& table) : t(table) {}
  // Called before the chain's bookkeeping changes.
  void keep() {
    if (saved) return;
    std::vector<Blk> blocks = std::move(t.c_.blocks);
    std::vector<uint32_t> loc = std::move(t.c_.loc);
    saved = t.c_;
    t.c_.blocks = std::move(blocks);
    t.c_.loc = std::move(loc);
    wasMaterialized = t.c_.materialized;
    locSize = t.c_.loc.size();
    t.undo_.on = true;
    t.undo_.size = t.c_.blocks.size();
    t.undo_.saved.clear();
  }
  ~WriteScope() {
    t.writeLocked_ = false;
    t.planning_ = false;
    t.cascades_.clear();
    t.cascadeNew_.reset();
    t.cascadeLocked_.clear();
    t.heldTables_.clear();
    t.peers_.clear();
    t.cascading_ = false;
    t.dbWrites_.clear();
    t.droppedOnly_.clear();
    t.dbPlan_.reset(nullptr, 0, 0, 1);
    t.mbPlan_.reset();
    t.undo_.on = false;
    if (!done) {
      if (saved)
        restore();
      else if (!head.empty())
        t.c_.head = head;
      t.keyOrder_ = keyOrder;
      t.runsValid_ = false;
    }
    t.undo_.saved.clear();
  }
  void restore() {
    std::vector<Blk> blocks = std::move(t.c_.blocks);
    blocks.resize(t.undo_.size);
    for (auto& [b, k] : t.undo_.saved) blocks[b] = std::move(k);
    t.c_ = std::move(*saved);
    t.c_.blocks = std::move(blocks);
    if (!wasMaterialized) {
      for (Blk& k : t.c_.blocks) k.slots.clear();
      t.c_.loc.clear();
      t.c_.materialized = false;
      return;
    }
    t.c_.loc.assign(locSize, 0);
    for (uint32_t b : t.c_.order) {
      const Blk& k = t.c_.blocks[b];
      for (uint32_t i = 0; i < k.count; ++i) t.c_.loc[k.slots[i]] = (b << 16) | i;
    }
  }
};

// The detail tables of a cascading change, each with its write under way.
struct ParadoxTable::CascadeGroup {
  std::vector<std::shared_ptr<ParadoxTable>> tables;
  std::vector<std::unique_ptr<WriteScope>> scopes;  // after `tables`: they go first
  size_t indexOf(const std::string& path) const {
    for (size_t i = 0; i < tables.size(); ++i)
      if (tables[i]->path_ == path) return i;
    throw DbError(path + ": not among the tables of the change");
  }
};

void ParadoxTable::beginWrite(WriteScope& scope, Msg what, bool needsSameSlots) {
  requireUsable();
  auto refused = [&](const std::string& why) { return DbError(what, {path_, why}); };
  if (!db_->writable())
    throw refused(tableReason_.empty() ? nested(Msg::PxWhyTableFileReadOnly) : tableReason_);
  // A file renamed over the table's name: the new one is the table, and its lock counts.
  auto cur = io::fs().tryStat(path_);
  if (cur && !cur->sameFile(dbId_)) refresh();
  // A change across tables took every lock already, in order.
  if (!scope.lock) scope.lock = std::make_unique<io::TableLock>(*db_, io::LockKind::Exclusive);
  writeLocked_ = true;
  io::JournalState js = io::recoverIfHot(path_, true, heldTables_);
  (void)js;
  bool changed = refresh();
  if (changed && needsSameSlots && !slotsKept_)
    throw TableChanged(what, {path_, nested(Msg::PxWhyChangedSinceRead)});
  if (!tableReason_.empty()) throw refused(tableReason_);
  // The old engine may have started on the folder since the table was opened.
  std::string held = folderHeld();
  if (!held.empty())
    throw refused(nested(Msg::PxWhyFolderInUseNow, {held}));
  keyCache_.clear();
  cascades_.clear();
  planning_ = true;
  dbPlan_.reset(dbBase(), dbSize(), L_.headerSize, L_.blockSize);
  mbPlan_.reset();
}

void ParadoxTable::commit(uint32_t keyChanges) {
  if (!journal_) journal_ = std::make_unique<io::Journal>(path_);
  io::Commit cm(path_, journal_.get());
  KeptFiles keep;
  stageCommit(cm, keyChanges, keep);
  runCommit(cm, {this});
}

// Every file of the table gets its writes queued in `cm`; `keep` holds the files open until the
// commit is made.
void ParadoxTable::stageCommit(io::Commit& cm, uint32_t keyChanges, KeptFiles& keep) {
  putCounts(c_.head, c_.numRecords, c_.fileBlocks, c_.firstBlock, c_.lastBlock, c_.firstFree);
  // The change count: other programs (and our refresh) see by it that the table changed.
  // Paradox wants it at 2 or more beside a .PX, so a wrap goes back to 2.
  c_.head[0x2D] = uint8_t(c_.head[0x2D] == 255 ? 2 : c_.head[0x2D] + 1);
  // The second counter is what the companions follow: the .VAL's first byte (and the secondary
  // indexes') equals it in files the old programs left current.
  c_.head[0x2E] = uint8_t(c_.head[0x2E] == 255 ? 1 : c_.head[0x2E] + 1);
  if (std::memcmp(c_.head.data(), dbBase(), kHeadBytes) != 0)
    cm.write(*db_, 0, c_.head.data(), kHeadBytes);
  dbWrites_ = dbPlan_.writes();
  for (const ByteWrite& w : dbWrites_) cm.write(*db_, w.offset, w.data, w.size);
  std::unique_ptr<io::File> mbw, valw;
  if (val_) {
    try {
      valw = io::fs().open(valPath_, io::Mode::ReadWrite, false);
    } catch (const io::IoError& e) {
      throw DbError(Msg::PxValUnwritable, {path_, nested(e)});
    }
    for (const PageWrite& w : valCounterWrite(c_.head[0x2E]).writes)
      cm.write(*valw, w.offset, w.bytes.data(), w.bytes.size());
  }
  if (mbPlan_ && !mbPlan_->empty()) {
    mbw = io::fs().open(mbPath_, io::Mode::ReadWrite, false);
    for (const ByteWrite& w : mbPlan_->writes()) cm.write(*mbw, w.offset, w.data, w.size);
  }
  if (L_.fileType == 0 && keyChanges) {
    try {
      ViewStore& pxs = pxKept_->get(pxPath_);
      Plan plan;
      try {
        // The entries of the blocks that changed, up the tree: a few index blocks.
        plan = planPrimaryIndex(pxs, touchedBlockChanges(), keyChanges);
      } catch (const CorruptFile&) {
        // An index that does not match the table as it was is made anew from the table.
        ViewStore before(path_, dbBase(), dbSize());
        PlanningStore after(before);
        planned(after);
        plan = planPrimaryRebuild(pxs, after, keyChanges);
      }
      queuePlan(cm, *pxKept_->file, pxKept_->map->data(), pxKept_->map->size(), plan);
    } catch (const io::IoError& e) {
      throw DbError(Msg::PxPrimaryUnwritable, {path_, nested(e)});
    }
  }
  planSecondaries(cm, keep);
  for (auto* f : {&mbw, &valw})
    if (*f) keep.push_back(std::move(*f));
}

// Every file of the tables changes in this one commit (index files kept beside them add their
// writes here too): after a crash all of them hold the change, or none.
void ParadoxTable::runCommit(io::Commit& cm, const std::vector<ParadoxTable*>& tables) {
  try {
    cm.commit();
  } catch (const io::CommitBroken& e) {
    for (ParadoxTable* t : tables) t->broken_ = nested(Msg::WhyChangeNotUndone, {nested(e)});
    throw DbError(Msg::FileReason, {tables[0]->path_, tables[0]->broken_});
  } catch (...) {
    // Put back in place by the commit itself: the files hold what they held, only their times
    // moved. Under our lock nobody else wrote them, so this is no change by another program.
    for (ParadoxTable* t : tables) {
      try {
        t->takeStamps();
      } catch (const DbError&) {
      }
    }
    throw;
  }
  std::optional<DbError> first;
  for (ParadoxTable* t : tables) {
    try {
      t->committed();
    } catch (const DbError& e) {
      if (!first) first = e;
    }
  }
  if (first) throw *first;
}

// On disk now: this object takes the new state as its own.
void ParadoxTable::committed() {
  planning_ = false;
  dbWrites_.clear();
  dbPlan_.reset(nullptr, 0, 0, 1);
  mbPlan_.reset();
  try {
    // The view shows writes inside its size; only a file that grew needs a new one.
    if (db_->size() != dbMap_->size()) dbMap_ = db_->map();
    mb_.reset();
    mbMap_.reset();
    mbTried_ = false;
    takeStamps();
  } catch (const DbError& e) {
    broken_ = nested(Msg::PxWhyCannotReread, {nested(e)});
    throw DbError(Msg::FileReason, {path_, broken_});
  }
  runsValid_ = false;
  ++changes_;
}

// Placing a record by key is only sound when the records already are in key order.
void ParadoxTable::requireKeyOrder() const {
  if (L_.fileType != 0) return;
  if (keyOrder_ < 0) {
    keyOrder_ = 1;
    const uint8_t* last = nullptr;
    for (uint32_t b : c_.order)
      for (uint32_t i = 0; i < c_.blocks[b].count && keyOrder_; ++i) {
        const uint8_t* p = posPtr(b, i);
        if (last && keyCompare(last, p) >= 0) keyOrder_ = 0;
        last = p;
      }
  }
  if (!keyOrder_)
    throw DbError(Msg::PxNotInKeyOrder, {path_});
}

void ParadoxTable::materialize() {
  if (c_.materialized) return;
  c_.loc.assign(c_.slotCount, 0);
  for (uint32_t b : c_.order) {
    Blk& k = c_.blocks[b];
    k.slots.resize(k.count);
    for (uint32_t i = 0; i < k.count; ++i) {
      k.slots[i] = k.base + i;
      c_.loc[k.base + i] = (b << 16) | i;
    }
  }
  c_.materialized = true;
}

std::string ParadoxTable::blockRecords(uint32_t b) const {
  return std::string(reinterpret_cast<const char*>(posPtr(b, 0)),
                     size_t(c_.blocks[b].count) * L_.recSize);
}

void ParadoxTable::writeBlock(uint32_t b, const std::string& records, uint32_t count) {
  Blk& k = mutBlk(b);
  uint8_t* p = dbPlan_.write(b - 1, 0, uint32_t(6 + records.size()));
  put16(p, k.next);
  put16(p + 2, k.prev);
  put16(p + 4, addDataSize(count, L_.recSize));
  std::memcpy(p + 6, records.data(), records.size());
  k.count = count;
}

void ParadoxTable::writeLinks(uint32_t b, uint16_t next, uint16_t prev) {
  uint8_t* p = dbPlan_.write(b - 1, 0, 4);
  put16(p, next);
  put16(p + 2, prev);
  Blk& k = mutBlk(b);
  k.next = next;
  k.prev = prev;
}

// A fresh, unlinked block: popped from the free list or appended.
uint32_t ParadoxTable::allocBlock() {
  uint32_t b;
  if (c_.firstFree) {
    b = c_.firstFree;
    c_.firstFree = le16(blockPtr(b));
  } else {
    if (c_.fileBlocks >= 0xFFFF) throw DbError(Msg::PxTableFullBlocks, {path_});
    b = c_.fileBlocks + 1;
    put16(dbPlan_.fresh(b - 1) + 4, addDataSize(0, L_.recSize));
    c_.fileBlocks = b;
    c_.blocks.resize(b + 1);
  }
  mutBlk(b) = Blk{};
  return b;
}

void ParadoxTable::freeBlock(uint32_t b) {
  Blk& k = mutBlk(b);
  k = Blk{};
  k.next = uint16_t(c_.firstFree);
  writeBlock(b, std::string(), 0);
  c_.firstFree = b;
}

void ParadoxTable::findKeyPlace(const uint8_t* key, size_t& ci, uint32_t& pos, RecNo& dup) const {
  dup = RecNo(-1);
  ci = 0;
  pos = 0;
  // Last non-empty block whose first key <= key.
  size_t lo = 0, hi = c_.order.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    uint32_t b = c_.order[mid];
    if (c_.blocks[b].count == 0 || keyCompare(posPtr(b, 0), key) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  ci = lo == 0 ? 0 : lo - 1;
  uint32_t b = c_.order[ci];
  uint32_t l = 0, h = c_.blocks[b].count;
  while (l < h) {
    uint32_t m = (l + h) / 2;
    if (keyCompare(posPtr(b, m), key) < 0)
      l = m + 1;
    else
      h = m;
  }
  pos = l;
  if (l < c_.blocks[b].count && keyCompare(posPtr(b, l), key) == 0) dup = c_.blocks[b].slots[l];
}

// Under a sort order that is not byte order, the key goes between its neighbours only when
// each pair is known to sort as its bytes do; otherwise the change is refused.
void ParadoxTable::guardKeyPlace(const uint8_t* key, size_t ci, uint32_t pos, RecNo self) const {
  if (!keyGuarded_ || c_.order.empty()) return;
  KeyOrder ko;
  std::vector<uint8_t> codes;
  for (int i = 0; i < L_.keyFields; ++i) {
    ko.segs.push_back({L_.fields[i].offset, L_.fields[i].length, false});
    codes.push_back(L_.codes[i]);
  }
  ko.length = L_.keyLen;
  // The nearest records before and after the place, skipping the record being moved.
  auto at = [&](size_t c, int64_t p) -> const uint8_t* {
    while (c < c_.order.size()) {
      const Blk& k = c_.blocks[c_.order[c]];
      if (p < 0) {
        if (c == 0) return nullptr;
        --c;
        p = int64_t(c_.blocks[c_.order[c]].count) - 1;
        continue;
      }
      if (uint64_t(p) >= k.count) {
        ++c;
        p = 0;
        continue;
      }
      return posPtr(c_.order[c], uint32_t(p));
    }
    return nullptr;
  };
  auto slotAt = [&](const uint8_t* rec) {
    for (uint32_t b : c_.order) {
      const Blk& k = c_.blocks[b];
      if (k.count && rec >= posPtr(b, 0) && rec < posPtr(b, 0) + size_t(k.count) * L_.recSize)
        return k.slots[size_t(rec - posPtr(b, 0)) / L_.recSize];
    }
    return RecNo(-1);
  };
  const uint8_t* prev = at(ci, int64_t(pos) - 1);
  if (prev && self != RecNo(-1) && slotAt(prev) == self) prev = nullptr;
  const uint8_t* next = at(ci, pos);
  if (next && self != RecNo(-1) && slotAt(next) == self) next = nullptr;
  for (const uint8_t* n : {prev, next}) {
    if (!n) continue;
    std::string why = keyPairSafe(L_.sortId, ko, codes, n, key);
    if (!why.empty())
      throw DbError(Msg::PxSortOrderRefused, {path_, L_.sortId, why});
  }
}

void ParadoxTable::placeRecord(const std::vector<uint8_t>& img, RecNo slot) {
  std::string rec(reinterpret_cast<const char*>(img.data()), L_.recSize);
  if (c_.order.empty()) {
    uint32_t b = allocBlock();
    Blk& k = mutBlk(b);
    k.inChain = true;
    k.slots = {slot};
    writeBlock(b, rec, 1);
    c_.order.push_back(b);
    c_.chainBase.push_back(0);
    c_.firstBlock = c_.lastBlock = b;
    placed(slot, b << 16);
    return;
  }
  size_t ci;
  uint32_t pos;
  if (L_.fileType == 0) {
    RecNo dup;
    findKeyPlace(img.data(), ci, pos, dup);
  } else {
    ci = c_.order.size() - 1;
    pos = c_.blocks[c_.order[ci]].count;
  }
  uint32_t b = c_.order[ci];
  Blk& k = mutBlk(b);
  if (k.count < L_.capacity) {
    std::string recs = blockRecords(b);
    recs.insert(size_t(pos) * L_.recSize, rec);
    writeBlock(b, recs, k.count + 1);
    k.slots.insert(k.slots.begin() + pos, slot);
    for (uint32_t i = pos; i < k.count; ++i) placed(k.slots[i], (b << 16) | i);
    return;
  }
  // Full. Each record that goes to another block moves in every secondary index too (its block
  // hint), so as few go as can: where a neighbour of a keyed table's block has room, the one
  // record at the edge moves there (the new one itself when it goes at the end).
  const uint32_t rs = L_.recSize, count = k.count;
  uint32_t nextB = ci + 1 < c_.order.size() ? c_.order[ci + 1] : 0;
  uint32_t prevB = ci > 0 ? c_.order[ci - 1] : 0;
  bool toNext = nextB && c_.blocks[nextB].count && c_.blocks[nextB].count < L_.capacity;
  bool toPrev = prevB && pos > 0 && c_.blocks[prevB].count && c_.blocks[prevB].count < L_.capacity;
  if (L_.fileType == 0 && (toNext || toPrev)) {
    std::string recs = blockRecords(b);
    std::vector<RecNo> slots = k.slots;
    recs.insert(size_t(pos) * rs, rec);
    slots.insert(slots.begin() + pos, slot);
    uint32_t nb = toNext ? nextB : prevB;
    Blk& n = mutBlk(nb);
    std::string nrecs = blockRecords(nb);
    if (toNext) {
      nrecs.insert(0, recs, size_t(count) * rs, rs);
      n.slots.insert(n.slots.begin(), slots.back());
      recs.resize(size_t(count) * rs);
      slots.pop_back();
    } else {
      nrecs.append(recs, 0, rs);
      n.slots.push_back(slots.front());
      recs.erase(0, rs);
      slots.erase(slots.begin());
    }
    writeBlock(nb, nrecs, n.count + 1);
    Blk& kb = mutBlk(b);
    kb.slots = std::move(slots);
    writeBlock(b, recs, count);
    for (uint32_t i = 0; i < n.count; ++i) placed(n.slots[i], (nb << 16) | i);
    for (uint32_t i = 0; i < kb.count; ++i) placed(kb.slots[i], (b << 16) | i);
    return;
  }
  // Otherwise a new block after b takes b's last record (or the new one, when it goes at the
  // end): one record changes block, not half of b, and the new block has room for the next
  // records that land here (b hands its edge record on to it as above). A keyed table's index
  // records name only the block, so records that shift inside b move nowhere.
  std::string recs = blockRecords(b);
  std::vector<RecNo> slots = k.slots;
  recs.insert(size_t(pos) * L_.recSize, rec);
  slots.insert(slots.begin() + pos, slot);
  uint32_t total = uint32_t(slots.size());
  uint32_t keep = total - 1;
  uint32_t nb = allocBlock();
  Blk& n = mutBlk(nb);
  Blk& kb = mutBlk(b);  // allocBlock may have resized the blocks
  n.inChain = true;
  n.next = kb.next;
  n.prev = uint16_t(b);
  n.slots.assign(slots.begin() + keep, slots.end());
  writeBlock(nb, recs.substr(size_t(keep) * L_.recSize), total - keep);
  kb.next = uint16_t(nb);
  kb.slots.assign(slots.begin(), slots.begin() + keep);
  writeBlock(b, recs.substr(0, size_t(keep) * L_.recSize), keep);
  if (n.next) writeLinks(n.next, c_.blocks[n.next].next, uint16_t(nb));
  c_.order.insert(c_.order.begin() + ci + 1, nb);
  c_.chainBase.insert(c_.chainBase.begin() + ci + 1, 0);
  if (c_.lastBlock == b) c_.lastBlock = nb;
  for (uint32_t i = pos; i < kb.count; ++i) placed(kb.slots[i], (b << 16) | i);
  for (uint32_t i = 0; i < n.count; ++i) placed(n.slots[i], (nb << 16) | i);
}

// True when records that stay changed block (the first block took over another's).
bool ParadoxTable::dropRecords(const std::vector<RecNo>& slots) {
  std::vector<uint32_t> gone;  // (block << 16) | position, in block and position order
  gone.reserve(slots.size());
  for (RecNo r : slots) gone.push_back(c_.loc[r]);
  std::sort(gone.begin(), gone.end());
  std::vector<uint32_t> emptied;
  std::string recs;
  std::vector<RecNo> keep;
  for (size_t i = 0; i < gone.size();) {
    uint32_t b = gone[i] >> 16;
    Blk& k = mutBlk(b);
    recs.clear();
    keep.clear();
    const uint8_t* base = posPtr(b, 0);
    uint32_t from = 0;  // records [from, pos) stay
    for (; i < gone.size() && gone[i] >> 16 == b; ++i) {
      uint32_t pos = gone[i] & 0xFFFF;
      recs.append(reinterpret_cast<const char*>(base) + size_t(from) * L_.recSize,
                  size_t(pos - from) * L_.recSize);
      keep.insert(keep.end(), k.slots.begin() + from, k.slots.begin() + pos);
      from = pos + 1;
    }
    recs.append(reinterpret_cast<const char*>(base) + size_t(from) * L_.recSize,
                size_t(k.count - from) * L_.recSize);
    keep.insert(keep.end(), k.slots.begin() + from, k.slots.end());
    if (keep.empty() && c_.order.size() > 1) {
      emptied.push_back(b);
      continue;
    }
    writeBlock(b, recs, uint32_t(keep.size()));
    k.slots = keep;
    for (uint32_t j = 0; j < k.count; ++j) placed(k.slots[j], (b << 16) | j);
  }
  for (RecNo r : slots) placed(r, 0);
  bool moved = false;
  if (emptied.empty()) return moved;
  // Emptied blocks leave the chain in one pass (a table emptied whole has thousands).
  std::vector<char> out(c_.blocks.size(), 0);
  for (uint32_t b : emptied) out[b] = 1;
  uint32_t first = c_.order[0];
  if (out[first]) {
    // The first block is never freed: it takes over the records of the first block that
    // keeps some (or stays, empty, when none does).
    out[first] = 0;
    size_t s = 1;
    while (s < c_.order.size() && out[c_.order[s]]) ++s;
    Blk& k = mutBlk(first);
    if (s < c_.order.size()) {
      uint32_t nb = c_.order[s];
      std::string recs = blockRecords(nb);
      std::vector<RecNo> ns = c_.blocks[nb].slots;
      writeBlock(first, recs, uint32_t(ns.size()));
      k.slots = std::move(ns);
      for (uint32_t i = 0; i < k.count; ++i) placed(k.slots[i], (first << 16) | i);
      out[nb] = 1;
      moved = k.count > 0;
    } else {
      writeBlock(first, std::string(), 0);
      k.slots.clear();
    }
  }
  std::vector<uint32_t> kept;
  kept.reserve(c_.order.size());
  for (uint32_t b : c_.order)
    if (!out[b]) kept.push_back(b);
  for (size_t i = 0; i < kept.size(); ++i) {
    uint16_t next = i + 1 < kept.size() ? uint16_t(kept[i + 1]) : 0;
    uint16_t prev = i > 0 ? uint16_t(kept[i - 1]) : c_.blocks[kept[i]].prev;
    if (i == 0) prev = c_.blocks[kept[0]].prev;
    if (c_.blocks[kept[i]].next != next || c_.blocks[kept[i]].prev != prev)
      writeLinks(kept[i], next, prev);
  }
  for (uint32_t b : c_.order)
    if (out[b]) freeBlock(b);
  c_.order = std::move(kept);
  c_.chainBase.assign(c_.order.size(), 0);
  c_.lastBlock = c_.order.back();
  return moved;
}

std::vector<uint32_t> ParadoxTable::blobLocs(const uint8_t* rec) const {
  std::vector<uint32_t> out;
  for (size_t f = 0; f < L_.fields.size(); ++f) {
    if (!isBlobCode(L_.codes[f])) continue;
    const uint8_t* t = rec + L_.fields[f].offset + L_.fields[f].length - 10;
    uint32_t loc = le32(t), len = le32(t + 4);
    if (loc && len > L_.fields[f].length - 10) out.push_back(loc);
  }
  return out;
}

int64_t ParadoxTable::nextAutoInc(int f) const {
  int64_t maxv = 0;
  for (const RecordRun& run : runs()) {
    const uint8_t* p = run.data + L_.fields[f].offset;
    for (uint32_t k = 0; k < run.count; ++k, p += run.stride) {
      bool blank;
      int64_t v = getInt(p, 4, &blank);
      if (!blank) maxv = std::max(maxv, v);
    }
  }
  int64_t counter = int64_t(le32(c_.head.data() + 0x49));
  return std::max(counter, maxv + 1);
}

// ---- validity checks

std::string dateText(const Date& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}
// A value as a key of a set: kind and contents (numbers of either kind compare by value).
std::string keyText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "n";
    case Value::Kind::Bool: return v.b ? "b1" : "b0";
    case Value::Kind::Int: return "d" + std::to_string(double(v.i));
    case Value::Kind::Double: return "d" + std::to_string(v.d);
    case Value::Kind::Date: return "D" + dateText(v.date);
    case Value::Kind::Time: return "T" + std::to_string(v.i);
    case Value::Kind::DateTime: return "S" + dateText(v.date) + ":" + std::to_string(v.i);
    default: return "t" + v.text;
  }
}
std::string keyText(const std::vector<Value>& vs) {
  std::string k;
  for (const Value& v : vs) {
    std::string t = keyText(v);
    k += std::to_string(t.size()) + ":" + t;
  }
  return k;
}

void ParadoxTable::loadVal() {
  val_.reset();
  valReason_.clear();
  pxFields_.clear();
  for (size_t i = 0; i < L_.fields.size(); ++i)
    pxFields_.push_back({L_.fields[i].name, L_.codes[i], L_.fields[i].length, L_.fields[i].decimals});
  valPath_ = io::findFileNoCase(dir_, stem_ + ".VAL");
  if (valPath_.empty()) return;
  try {
    auto f = io::fs().open(valPath_, io::Mode::ReadOnly, false);
    std::string bytes(size_t(f->size()), '\0');
    if (!bytes.empty()) bytes.resize(f->readUpTo(0, &bytes[0], bytes.size()));
    MemStore store(valPath_, std::move(bytes));
    ValFile v = readVal(store);
    if (!v.known) {
      valReason_ = nested(Msg::PxWhyValLayout, {v.unknownReason});
      return;
    }
    std::string mismatch = valMismatch(v, pxFields_);
    if (!mismatch.empty()) {
      valReason_ = nested(Msg::PxWhyValMismatch, {mismatch});
      return;
    }
    if (!io::fs().writable(valPath_)) {
      valReason_ = nested(Msg::PxWhyValReadOnly);
      return;
    }
    val_ = std::move(v);
  } catch (const DbError& e) {
    valReason_ = nested(Msg::PxWhyValUnreadable, {nested(e)});
  }
}

std::vector<Value> ParadoxTable::recordValues(const uint8_t* rec) const {
  std::vector<Value> out(L_.fields.size());
  for (size_t f = 0; f < L_.fields.size(); ++f)
    if (!isBlobCode(L_.codes[f])) out[f] = decodeValue(rec, int(f));
  return out;
}

// Whether `table` (a name from a .VAL, looked up beside this table) holds a record whose
// `fields` have these values. Each table's keys are read once per change.
bool ParadoxTable::tableHolds(const std::string& table, const std::vector<int>& fields,
                              const std::vector<Value>& values) {
  std::string file = valTableFile(table);
  std::string p = io::findFileNoCase(dir_, file);
  if (p.empty())
    throw DbError(Msg::PxLinkedTableMissing, {path_, file});
  // A table of the cascading change answers as the change leaves it: the master by its new
  // record (then its records as they were), the others as they are (their locks are ours).
  ParadoxTable* peer = peerFor(file);
  if (peer && peer->cascadeNew_ && keyText(linkKey(fields, *peer->cascadeNew_)) == keyText(values))
    return true;
  std::string cacheKey = file + "|";
  for (int f : fields) cacheKey += std::to_string(f) + ",";
  auto it = keyCache_.find(cacheKey);
  if (it == keyCache_.end()) {
    std::set<std::string> keys;
    auto scan = [&](const Table& t) {
      for (int f : fields)
        if (f < 0 || size_t(f) >= t.fields().size())
          throw DbError(Msg::PxLinkedTableMissing, {path_, file});
      std::vector<Value> k(fields.size());
      for (const RecordRun& run : t.runs())
        for (uint32_t i = 0; i < run.count; ++i) {
          if (!t.isLive(run.first + i)) continue;
          for (size_t j = 0; j < fields.size(); ++j) k[j] = t.value(run.first + i, fields[j]);
          keys.insert(keyText(k));
        }
    };
    auto id = io::fs().tryStat(p);
    if (peer) {
      scan(*peer);
    } else if (id && id->sameFile(dbId_)) {
      scan(*this);  // the table itself (its records before this change)
    } else {
      std::shared_ptr<Table> t = openTable(p);
      scan(*t);
    }
    it = keyCache_.emplace(cacheKey, std::move(keys)).first;
  }
  return it->second.count(keyText(values)) != 0;
}

// The changes a write makes after the .VAL had its say: defaults filled in (insert), values
// as the pictures make them; throws when a check refuses the record.
std::vector<std::pair<int, Value>> ParadoxTable::checked(
    const std::vector<std::pair<int, Value>>& changes, RecNo r) {
  if (!val_) return changes;
  bool inserting = r == RecNo(-1);
  std::vector<Value> rec =
      inserting ? std::vector<Value>(L_.fields.size()) : recordValues(recordPtr(r));
  std::vector<int> changed;
  for (const auto& [f, v] : changes) {
    if (f < 0 || size_t(f) >= L_.fields.size()) return changes;  // refused by buildImage
    rec[f] = v;
    changed.push_back(f);
  }
  if (inserting) fillDefaults(*val_, pxFields_, *L_.cp, rec);
  LookupFn lookup = [&](const std::string& t, const Value& v) {
    return tableHolds(t, {0}, {v});
  };
  KeyExistsFn has = [&](const std::string& t, const std::vector<int>& f,
                        const std::vector<Value>& v) { return tableHolds(t, f, v); };
  auto e = checkRecord(*val_, pxFields_, *L_.cp, rec, inserting ? ValOp::Insert : ValOp::Edit,
                       inserting ? nullptr : &changed, lookup, has);
  if (e) throw DbError(inserting ? Msg::PxCheckRefusedInsert : Msg::PxCheckRefusedEdit, {path_, nested(*e)});
  if (!inserting) checkMasters({recordPtr(r)}, &rec);
  std::vector<std::pair<int, Value>> out;
  if (inserting) {
    for (size_t f = 0; f < rec.size(); ++f)
      if (!rec[f].isNull() ||
          std::find(changed.begin(), changed.end(), int(f)) != changed.end())
        out.push_back({int(f), rec[f]});
  } else {
    for (int f : changed) out.push_back({f, rec[f]});
  }
  return out;
}

// The links where this table is the master, with their fields from each detail's .VAL.
std::vector<ParadoxTable::MasterSide> ParadoxTable::masterSides() const {
  std::vector<MasterSide> out;
  if (!val_) return out;
  std::string self = io::baseName(path_);
  auto low = [](std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
  };
  for (const RiDetailLink& d : val_->details) {
    std::string file = valTableFile(d.detailTable);
    std::string p = io::findFileNoCase(dir_, file);
    if (p.empty()) throw DbError(Msg::PxLinkedTableMissing, {path_, file});
    std::string vp = io::findFileNoCase(dir_, io::stem(p) + ".VAL");
    // Without the detail's .VAL the link is gone from the detail's side.
    if (vp.empty()) continue;
    ValFile dv;
    try {
      auto f = io::fs().open(vp, io::Mode::ReadOnly, false);
      std::string bytes(size_t(f->size()), '\0');
      if (!bytes.empty()) bytes.resize(f->readUpTo(0, &bytes[0], bytes.size()));
      MemStore store(vp, std::move(bytes));
      dv = readVal(store);
    } catch (const DbError& e) {
      throw DbError(Msg::PxLinkUnreadable, {path_, file, nested(e)});
    }
    if (!dv.known) throw DbError(Msg::PxLinkUnreadable, {path_, file, dv.unknownReason});
    for (const RiMasterLink& m : dv.masters)
      if (m.name == d.name && low(valTableFile(m.masterTable)) == low(self))
        out.push_back({m, file, p});
  }
  return out;
}

// A master record may not leave (newRec null) or change its key while details point at it.
void ParadoxTable::checkMasters(const std::vector<const uint8_t*>& oldRecs,
                                const std::vector<Value>* newRec) {
  if (!val_ || val_->details.empty()) return;
  KeyExistsFn has = [&](const std::string& t, const std::vector<int>& f,
                        const std::vector<Value>& v) { return tableHolds(t, f, v); };
  std::vector<std::string> into;  // the detail tables the change cascades into
  bool unlocked = false;
  for (const MasterSide& m : masterSides()) {
    for (const uint8_t* rec : oldRecs) {
      std::vector<Value> oldKey = linkKey(m.link.masterFields, recordValues(rec));
      bool blank = std::all_of(oldKey.begin(), oldKey.end(), [](const Value& v) { return v.isNull(); });
      if (blank) continue;
      std::vector<Value> newKey;
      if (newRec) {
        newKey = linkKey(m.link.masterFields, *newRec);
        if (keyText(newKey) == keyText(oldKey)) continue;
      }
      MasterDecision d = onMasterChange(m.link, m.detailTable, oldKey, newRec ? &newKey : nullptr,
                                        true, has);
      if (d.allowed && d.cascade) {
        if (cascading_) {
          d = {false, nested(Msg::PxCascadeFurther, {m.detailTable, m.link.name}), false};
        } else if (m.detailPath == path_) {
          d = {false, nested(Msg::PxCascadeSelf, {m.link.name}), false};
        } else {
          if (std::find(into.begin(), into.end(), m.detailPath) == into.end())
            into.push_back(m.detailPath);
          if (std::find(cascadeLocked_.begin(), cascadeLocked_.end(), m.detailPath) ==
              cascadeLocked_.end())
            unlocked = true;
          cascades_.push_back({m.detailPath, m.link, oldKey, newKey});
          cascadeNew_ = *newRec;
        }
      }
      if (!d.allowed)
        throw DbError(newRec ? Msg::PxCheckRefusedEdit : Msg::PxCheckRefusedDelete, {path_, d.reason});
    }
  }
  if (unlocked) throw CascadeNeeds{into};
}

// The tables a key change cascades into: opened afresh (their own open recovers what is
// theirs), refused when one cannot be written, then every lock taken in the order of the
// tables' paths, this table's among them, so that two writers never wait on each other.
void ParadoxTable::lockCascadeGroup(ParadoxTable& master, WriteScope& scope,
                                    const std::vector<std::string>& details, CascadeGroup& group) {
  std::vector<std::string> paths = details;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  paths.erase(std::remove(paths.begin(), paths.end(), master.path_), paths.end());
  for (const std::string& p : paths) {
    auto t = std::make_shared<ParadoxTable>(p, master.opts_);
    t->open();
    if (!t->db_->writable() || !t->tableReason_.empty())
      throw DbError(Msg::PxCheckRefusedEdit,
                    {master.path_, nested(Msg::PxCascadeUnwritable,
                                          {io::baseName(p), t->tableReason_.empty()
                                                                ? std::string("the table file is read-only")
                                                                : t->tableReason_})});
    group.tables.push_back(t);
    group.scopes.push_back(std::make_unique<WriteScope>(*t));
    group.scopes.back()->keyOrder = t->keyOrder_;
  }
  std::vector<std::pair<ParadoxTable*, WriteScope*>> order{{&master, &scope}};
  for (size_t i = 0; i < group.tables.size(); ++i)
    order.push_back({group.tables[i].get(), group.scopes[i].get()});
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first->path_ < b.first->path_; });
  std::vector<std::string> all;
  for (auto& [t, sc] : order) {
    sc->lock = std::make_unique<io::TableLock>(*t->db_, io::LockKind::Exclusive);
    t->writeLocked_ = true;
    all.push_back(t->path_);
  }
  for (auto& [t, sc] : order) t->heldTables_ = all;
  master.cascadeLocked_ = paths;
  for (auto& t : group.tables) master.peers_.push_back(t.get());
}

ParadoxTable* ParadoxTable::peerFor(const std::string& file) const {
  for (ParadoxTable* p : peers_)
    if (io::equalNoCase(io::baseName(p->path_), file)) return p;
  return nullptr;
}

// Carries a master's key change into this (detail) table: every record that pointed at the old
// key takes the new one, checked and kept in step (key, indexes, .VAL) as any edit. Returns the
// records changed; `keyChanges` counts what the primary index is told.
uint32_t ParadoxTable::planCascade(WriteScope& scope, const Cascade& c, uint32_t& keyChanges) {
  runsValid_ = false;
  const std::string old = keyText(c.oldKey);
  std::vector<RecNo> recs;
  for (const RecordRun& run : runs())
    for (uint32_t i = 0; i < run.count; ++i) {
      RecNo r = run.first + i;
      if (isLive(r) && keyText(linkKey(c.link.detailFields, recordValues(recordPtr(r)))) == old)
        recs.push_back(r);
    }
  std::vector<std::pair<int, Value>> to = cascadeChanges(c.link, c.newKey);
  for (RecNo r : recs)
    if (planEdit(scope, r, checked(to, r))) keyChanges += 2;
  runsValid_ = false;
  return uint32_t(recs.size());
}

// ---- the primary index

// What happened to the data blocks, from the blocks the planned change wrote alone (their
// state before is kept in undo_), so that a change costs its own blocks, not a walk of the
// chain: departures first, then changed first keys and counts in chain order, then arrivals,
// so that each step leaves the entries in key order.
std::vector<DbBlockChange> ParadoxTable::touchedBlockChanges() const {
  std::set<uint32_t> blocks;
  for (const ByteWrite& w : dbWrites_)
    if (w.offset >= L_.headerSize) blocks.insert(uint32_t((w.offset - L_.headerSize) / L_.blockSize) + 1);
  auto oldBlk = [&](uint32_t b) -> const Blk* {
    if (!undo_.on) return b < c_.blocks.size() ? &c_.blocks[b] : nullptr;
    if (b >= undo_.size) return nullptr;  // new in this change
    auto it = undo_.saved.find(b);
    return it != undo_.saved.end() ? &it->second : &c_.blocks[b];
  };
  auto oldKey = [&](uint32_t b) {
    return std::string(reinterpret_cast<const char*>(dbBase() + L_.blockOffset(b) + 6), L_.keyLen);
  };
  auto newKey = [&](uint32_t b) {
    return std::string(reinterpret_cast<const char*>(posPtr(b, 0)), L_.keyLen);
  };
  std::vector<uint32_t> chainPos;  // chain index of each block, made on demand
  auto posOf = [&](uint32_t b) {
    if (chainPos.empty()) {
      chainPos.assign(c_.blocks.size(), UINT32_MAX);
      for (size_t i = 0; i < c_.order.size(); ++i) chainPos[c_.order[i]] = uint32_t(i);
    }
    return chainPos[b];
  };
  std::vector<DbBlockChange> removed, changed, added;
  for (uint32_t b : blocks) {
    const Blk* o = oldBlk(b);
    bool was = o && o->inChain && o->count > 0;
    const Blk& k = c_.blocks[b];
    bool is = b < c_.blocks.size() && k.inChain && k.count > 0;
    if (was && !is) {
      removed.push_back({DbBlockChange::Removed, b, oldKey(b), {}, 0, 0, {}, 0});
    } else if (was && is) {
      std::string ok = oldKey(b), nk = newKey(b);
      if (ok != nk || o->count != k.count)
        changed.push_back({DbBlockChange::Changed, b, ok, nk, int32_t(k.count) - int32_t(o->count), 0, {}, 0});
    } else if (is) {
      DbBlockChange c{DbBlockChange::Added, b, {}, newKey(b), 0, 0, {}, k.count};
      uint32_t i = posOf(b);
      while (i != UINT32_MAX && i > 0) {
        uint32_t p = c_.order[--i];
        if (c_.blocks[p].count) {
          c.after = p;
          c.afterFirst = newKey(p);
          break;
        }
      }
      added.push_back(std::move(c));
    }
  }
  auto byChain = [&](const DbBlockChange& a, const DbBlockChange& b) { return posOf(a.block) < posOf(b.block); };
  std::sort(changed.begin(), changed.end(), byChain);
  std::sort(added.begin(), added.end(), byChain);
  std::vector<DbBlockChange> out = std::move(removed);
  out.insert(out.end(), changed.begin(), changed.end());
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

// ---- secondary indexes

// Finds the table's index pairs among `names` (which loses them: they are the engine's to keep
// now) and says why the table may not be written because of one ("" when none).
std::string ParadoxTable::loadSecondaries(std::vector<std::string>& names) {
  secondaries_.clear();
  std::string reason;
  std::vector<std::string> mine;
  auto low = [](std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
  };
  for (const std::string& name : names) {
    if (isSecondaryFile(stem_, name, 'Y')) mine.push_back(name);
    if (!isSecondaryFile(stem_, name, 'X')) continue;
    mine.push_back(name);
    std::string why;
    Secondary sec;
    sec.xPath = io::join(dir_, name);
    sec.yPath = io::findFileNoCase(dir_, pairedTreeName(name));
    if (sec.yPath.empty()) {
      why = nested(Msg::PxWhySecNoTree, {name, pairedTreeName(name)});
    } else {
      try {
        OpenView xv(sec.xPath, io::Mode::ReadOnly), yv(sec.yPath, io::Mode::ReadOnly);
        ViewStore tb(path_, dbBase(), dbSize());
        PxHeader th = readPxHeader(tb);
        SecondaryIndex idx(*xv.store, *yv.store, th);
        const SecondaryDef& d = idx.def();
        sec.maintained = d.maintained;
        if (!d.composite && d.fields.size() == 1) {
          sec.field = d.fields[0];
          sec.descending = d.descending[0];
        }
        sec.byteOrder = keyOrderIsBytes(d.sortId, d.codes);
        std::string stale = idx.staleness(th, dbBase()[0x2E]);
        // One kept up to date by every change cannot take a change while it is behind.
        if (sec.maintained && !stale.empty())
          why = nested(Msg::PxWhySecStale, {name, stale});
        else if (sec.maintained &&
                 (!io::fs().writable(sec.xPath) || !io::fs().writable(sec.yPath)))
          why = nested(Msg::PxWhySecReadOnly, {name});
      } catch (const DbError& e) {
        why = nested(Msg::PxWhySecUnreadable, {name, nested(e)});
      }
    }
    if (why.empty())
      secondaries_.push_back(std::move(sec));
    else if (reason.empty())
      reason = why;
  }
  std::set<std::string> gone;
  for (const std::string& m : mine) gone.insert(low(m));
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& n) { return gone.count(low(n)) != 0; }),
              names.end());
  return reason;
}

// Every maintained index learns of the change in the same commit: the index records of the
// records in the blocks the change wrote, before and after, give its changes (moves between
// blocks change the block hints). Those not maintained are left, out of date by the counter.
void ParadoxTable::planSecondaries(io::Commit& cm, std::vector<std::unique_ptr<io::File>>& keep) {
  bool any = false;
  for (const Secondary& s : secondaries_) any |= s.maintained;
  if (!any) return;
  ViewStore before(path_, dbBase(), dbSize());
  PlanningStore after(before);
  planned(after);
  std::set<uint32_t> blocks;
  for (const ByteWrite& w : dbWrites_) {
    if (w.offset >= L_.headerSize)
      blocks.insert(uint32_t((w.offset - L_.headerSize) / L_.blockSize) + 1);
  }
  PxHeader bh = readPxHeader(before), ah = readPxHeader(after);
  for (const Secondary& s : secondaries_) {
    if (!s.maintained) continue;
    KeptView& xv = *s.xKept;
    KeptView& yv = *s.yKept;
    xv.get(s.xPath);
    yv.get(s.yPath);
    SecondaryIndex idx(*xv.store, *yv.store, bh);
    const SecondaryDef& d = idx.def();
    bool bytes = keyOrderIsBytes(d.sortId, d.codes);
    // A change of a large part of a keyed table (a bulk delete) costs less as a new index,
    // where its order is byte order (a rebuild sorts by bytes).
    bool rebuild = bytes && L_.fileType == 0 && blocks.size() > size_t(c_.fileBlocks) / 8 + 16;
    SecondaryPlan p;
    if (rebuild && !droppedOnly_.empty()) {
      // The index records of the records that went, from the table as it was.
      std::string gone;
      gone.reserve(droppedOnly_.size() * d.recordSize);
      for (uint32_t at : droppedOnly_) {
        uint32_t b = at >> 16, pos = at & 0xFFFF;
        std::string_view rec(reinterpret_cast<const char*>(dbBase()) + L_.blockOffset(b) + 6 +
                                 size_t(pos) * L_.recSize, L_.recSize);
        gone += xRecordOf(d, bh, rec, {b, 0, 0});
      }
      try {
        p = planSecondaryWithout(*xv.store, *yv.store, ah, gone, c_.head[0x2E]);
      } catch (const CorruptFile&) {
        // An index that does not hold what the table did is made anew from the table.
        p = planSecondaryRebuild(*xv.store, *yv.store, after, c_.head[0x2E]);
      }
    } else if (rebuild) {
      p = planSecondaryRebuild(*xv.store, *yv.store, after, c_.head[0x2E]);
    } else {
      std::vector<XChange> changes =
          L_.fileType == 0
              ? xChangesBetween(d, xRecordsOfBlocks(d, before, blocks), xRecordsOfBlocks(d, after, blocks))
              // Record numbers of an unkeyed table shift on a delete: the whole list is compared.
              : xChangesBetween(d, xRecordsOfTable(d, before), xRecordsOfTable(d, after));
      KeyedFile::Guard guard;
      if (!bytes) guard = sortOrderGuard(d.sortId, d.order, d.codes);
      p = planSecondary(*xv.store, *yv.store, ah, changes, c_.head[0x2E], guard);
    }
    queuePlan(cm, *xv.file, xv.map->data(), xv.map->size(), p.x);
    queuePlan(cm, *yv.file, yv.map->data(), yv.map->size(), p.y);
  }
  (void)keep;
}

// ---- searches through the secondary indexes

// Offered: single-field indexes kept in step by every change (those not maintained are out of
// date after any write and are never answered from).
std::vector<FieldIndex> ParadoxTable::fieldIndexes() const {
  std::vector<FieldIndex> out;
  if (!broken_.empty()) return out;
  for (const Secondary& s : secondaries_) {
    if (s.field < 0) continue;
    FieldIndex f;
    f.name = io::baseName(s.xPath);
    f.field = s.field;
    f.machineOrder = s.byteOrder;
    f.descending = s.descending;
    // A descending index's bytes are not those of the field: it is described, never used.
    f.current = s.maintained && !s.descending;
    out.push_back(f);
  }
  return out;
}

const ParadoxTable::Secondary* ParadoxTable::single(size_t n) const {
  for (const Secondary& s : secondaries_)
    if (s.field >= 0 && n-- == 0) return &s;
  return nullptr;
}

bool ParadoxTable::indexFindExact(size_t index, const IndexKey& key, std::vector<RecNo>& out) const {
  out.clear();
  const Secondary* s = single(index);
  if (!s || !s->maintained || s->descending) return false;
  const FieldDef& fd = L_.fields[s->field];
  uint8_t code = L_.codes[s->field];
  if (code == kAlpha) {
    if (key.bytes.size() > fd.length) return true;  // longer than the field: nothing equals it
    return seekIndex(index, key.bytes, true, out);
  }
  std::string enc(fd.length, '\0');
  try {
    encodeField(code, fd.length, fd.decimals, key.value, *L_.cp, reinterpret_cast<uint8_t*>(&enc[0]),
                path_);
  } catch (const DbError&) {
    return false;  // not a value the field can hold as given: the scan decides
  }
  // The value must come back as itself (a fraction given for an integer field is not in it).
  Value back = decodeField(code, fd.length, fd.decimals, reinterpret_cast<const uint8_t*>(enc.data()), *L_.cp);
  if (back.kind != key.value.kind && !(back.kind == Value::Kind::Int && key.value.kind == Value::Kind::Double &&
                                       double(back.i) == key.value.d))
    return false;
  if (back.kind == key.value.kind && keyText(back) != keyText(key.value)) return false;
  return seekIndex(index, enc, false, out);
}

bool ParadoxTable::indexFindPrefix(size_t index, std::string_view prefix, std::vector<RecNo>& out) const {
  out.clear();
  const Secondary* s = single(index);
  if (!s || !s->maintained || s->descending || L_.codes[s->field] != kAlpha) return false;
  if (prefix.size() > L_.fields[s->field].length) return true;
  return seekIndex(index, prefix, false, out);
}

bool ParadoxTable::seekIndex(size_t index, std::string_view bytes, bool textExact,
                             std::vector<RecNo>& out) const {
  const Secondary& s = *single(index);
  try {
    OpenView xv(s.xPath, io::Mode::ReadOnly), yv(s.yPath, io::Mode::ReadOnly);
    ViewStore tb(path_, dbBase(), dbSize());
    PxHeader th = readPxHeader(tb);
    SecondaryIndex idx(*xv.store, *yv.store, th);
    if (idx.xHeader().numRecords != c_.numRecords) return false;  // not this table's state
    std::vector<std::string> hits = idx.seek(bytes);
    if (textExact) {
      // Text equal to the key: what follows it in the field is padding only.
      uint32_t w = L_.fields[s.field].length;
      hits.erase(std::remove_if(hits.begin(), hits.end(),
                                [&](const std::string& x) {
                                  for (size_t i = bytes.size(); i < w; ++i)
                                    if (x[i] != '\0' && x[i] != ' ') return true;
                                  return false;
                                }),
                 hits.end());
    }
    std::vector<RecNo> recs;
    for (const std::string& x : hits) {
      XTarget t = targetOf(idx.def(), th, x);
      RecNo r = RecNo(-1);
      auto slotOf = [&](uint32_t b, uint32_t pos) {
        const Blk& k = c_.blocks[b];
        return c_.materialized ? k.slots[pos] : k.base + pos;
      };
      auto inChain = [&](uint32_t b) { return b && b < c_.blocks.size() && c_.blocks[b].inChain; };
      if (!idx.def().keyedTable) {
        if (inChain(t.place.block) && t.place.slot < c_.blocks[t.place.block].count)
          r = slotOf(t.place.block, t.place.slot);
      } else {
        // The hint first, then the key's place in the chain.
        auto findIn = [&](uint32_t b) {
          const Blk& k = c_.blocks[b];
          for (uint32_t i = 0; i < k.count; ++i)
            if (std::memcmp(posPtr(b, i), t.key.data(), L_.keyLen) == 0) return slotOf(b, i);
          return RecNo(-1);
        };
        if (inChain(t.place.block)) r = findIn(t.place.block);
        if (r == RecNo(-1) && !c_.order.empty()) {
          size_t lo = 0, hi = c_.order.size();
          while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            uint32_t b = c_.order[mid];
            if (c_.blocks[b].count == 0 || keyCompare(posPtr(b, 0), reinterpret_cast<const uint8_t*>(t.key.data())) <= 0)
              lo = mid + 1;
            else
              hi = mid;
          }
          if (lo) r = findIn(c_.order[lo - 1]);
        }
      }
      if (r == RecNo(-1)) return false;  // the index points at nothing: the scan decides
      recs.push_back(r);
    }
    checkTorn();
    std::sort(recs.begin(), recs.end());
    recs.erase(std::unique(recs.begin(), recs.end()), recs.end());
    out = std::move(recs);
    return true;
  } catch (const CorruptFile&) {
    out.clear();
    return false;
  } catch (const io::IoError&) {
    out.clear();
    return false;
  }
}

uint64_t ParadoxTable::naturalRank(RecNo r) const {
  if (!c_.materialized) return r;
  if (rankAt_ != changes_ || rankBase_.size() != c_.blocks.size()) {
    rankBase_.assign(c_.blocks.size(), 0);
    uint64_t n = 0;
    for (uint32_t b : c_.order) {
      rankBase_[b] = n;
      n += c_.blocks[b].count;
    }
    rankAt_ = changes_;
  }
  uint32_t l = c_.loc[r];
  return rankBase_[l >> 16] + (l & 0xFFFF);
}

// ---- blobs

// A new blob file holds only its header page, made durable before any record points into it:
// left behind by a failed change it is an empty, valid blob file.
void ParadoxTable::mbCreate() {
  std::string p = io::join(dir_, stem_ + ".MB");
  auto f = io::fs().create(p);
  std::string h = newBlobFileHeader();
  try {
    f->writeAt(0, h.data(), h.size());
    f->sync();
    io::fs().syncDir(dir_);
  } catch (...) {
    f.reset();
    try {
      io::fs().remove(p);
    } catch (const DbError&) {
    }
    throw;
  }
  mbPath_ = p;
  mb_.reset();
  mbMap_.reset();
  mbTried_ = false;
}

BlobPlan& ParadoxTable::mbPlan() {
  if (!mbPlan_) {
    if (mbPath_.empty()) mbCreate();
    if (!openMb()) throw DbError(Msg::PxCannotOpenBlobFile, {mbPath_});
    mbPlan_.emplace(mbMap_->data(), mbMap_->size(), mbPath_);
  }
  return *mbPlan_;
}

// A blob file we do not write keeps the blob (orphaned: it wastes space, breaks nothing).
void ParadoxTable::dropBlob(uint32_t loc) {
  if (!blobWritable_ || mbPath_.empty() || !openMb()) return;
  mbPlan().drop(loc);
}

void ParadoxTable::putBlob(uint8_t* p, uint32_t width, const std::string& data) {
  uint32_t leader = width - 10;
  std::memset(p, 0, width);
  if (data.empty()) return;
  std::memcpy(p, data.data(), std::min<size_t>(leader, data.size()));
  put32(p + leader + 4, uint32_t(data.size()));
  if (data.size() <= leader) return;
  uint16_t mod;
  uint32_t loc = mbPlan().add(data, mod);
  put32(p + leader, loc);
  put16(p + leader + 8, mod);
}

std::vector<uint8_t> ParadoxTable::buildImage(const std::vector<std::pair<int, Value>>& changes,
                                              const uint8_t* from, bool inserting) {
  std::vector<uint8_t> img(L_.recSize, 0);
  if (from) std::memcpy(img.data(), from, L_.recSize);
  std::vector<bool> seen(L_.fields.size(), false);
  for (const auto& [f, v] : changes) {
    if (f < 0 || size_t(f) >= L_.fields.size())
      throw DbError(Msg::PxNoFieldNumber, {path_, std::to_string(f + 1)});
    const FieldDef& fd = L_.fields[f];
    std::string what = nested(Msg::PxFieldOf, {path_, fd.name});
    if (seen[f]) throw DbError(Msg::PxFieldGivenTwice, {what});
    seen[f] = true;
    if (!caps_.canEditField[f]) {
      if (inserting && v.isNull()) continue;
      throw DbError(Msg::PxFieldCannotChange,
                    {path_, fd.name, L_.codes[f] == kAutoInc ? nested(Msg::PxWhyAutoInc) : caps_.reason});
    }
    if (isBlobCode(L_.codes[f])) {
      if (!v.isNull() && v.kind != Value::Kind::Text && v.kind != Value::Kind::Bytes)
        throw DbError(Msg::PxWrongKind, {what});
      continue;
    }
    encodeField(L_.codes[f], fd.length, fd.decimals, v, *L_.cp, img.data() + fd.offset, what);
  }
  return img;
}

// Blob values as the bytes they are stored as; checked before anything is planned.
std::vector<std::pair<int, std::string>> ParadoxTable::blobData(
    const std::vector<std::pair<int, Value>>& changes, bool skipNull) const {
  std::vector<std::pair<int, std::string>> blobs;
  for (const auto& [f, v] : changes) {
    if (!isBlobCode(L_.codes[f]) || (skipNull && v.isNull())) continue;
    std::string data;
    if (v.kind == Value::Kind::Text && L_.codes[f] == kMemo) {
      if (!L_.cp->encode(v.text, data))
        throw DbError(Msg::PxCharNotInCodePage,
                      {nested(Msg::PxFieldOf, {path_, L_.fields[f].name}), std::to_string(L_.cp->number())});
    } else {
      data = v.text;
    }
    blobs.push_back({f, std::move(data)});
  }
  return blobs;
}

void ParadoxTable::update(RecNo r, std::string_view expectedView,
                          const std::vector<std::pair<int, Value>>& asked) {
  // The caller's view may lie in our mapping, which taking in another program's change replaces.
  const std::string expected(expectedView);
  // A key change that cascades needs the detail tables' locks too, taken in order with this
  // one's: once the checks have found which, the change starts again holding all of them.
  std::vector<std::string> details;
  for (int attempt = 0;; ++attempt) {
    try {
      updateWith(r, expected, asked, details);
      return;
    } catch (const CascadeNeeds& n) {
      if (attempt >= 3)
        throw DbError(Msg::PxCheckRefusedEdit, {path_, nested(Msg::PxCascadeUnsettled)});
      details = n.tables;
    }
  }
}

void ParadoxTable::updateWith(RecNo r, std::string_view expected,
                              const std::vector<std::pair<int, Value>>& asked,
                              const std::vector<std::string>& details) {
  CascadeGroup group;
  WriteScope scope(*this);
  scope.keyOrder = keyOrder_;
  if (!details.empty()) lockCascadeGroup(*this, scope, details, group);
  beginWrite(scope, Msg::PxCheckRefusedEdit, false);
  scope.head = c_.head;
  for (size_t i = 0; i < group.tables.size(); ++i) {
    ParadoxTable& d = *group.tables[i];
    d.beginWrite(*group.scopes[i], Msg::PxCheckRefusedDetailEdit, false);
    group.scopes[i]->head = d.c_.head;
  }
  if (!isLive(r)) throw DbError(Msg::PxRecordDeletedByOther, {path_});
  if (recordBytes(r) != expected)
    throw DbError(Msg::PxRecordChangedByOther, {path_});
  std::vector<std::pair<int, Value>> changes = checked(asked, r);
  // The details first, while this table still reads as before the change.
  std::vector<std::pair<ParadoxTable*, uint32_t>> carried;
  std::vector<Cascade> cascades = std::move(cascades_);
  for (const Cascade& c : cascades) {
    size_t i = group.indexOf(c.detailPath);
    ParadoxTable& d = *group.tables[i];
    d.peers_ = {this};
    d.cascading_ = true;
    uint32_t keys = 0;
    uint32_t edits = d.planCascade(*group.scopes[i], c, keys);
    bool seen = false;
    for (auto& [t, k] : carried)
      if (t == &d) k += keys, seen = true;
    if (!seen && edits) carried.push_back({&d, keys});
  }
  bool keyChanged = planEdit(scope, r, changes);
  if (carried.empty()) {
    commit(keyChanged ? 2 : 0);
  } else {
    io::Commit cm(path_);
    KeptFiles keep;
    std::vector<ParadoxTable*> tables{this};
    stageCommit(cm, keyChanged ? 2 : 0, keep);
    for (auto& [d, keys] : carried) {
      cm.alsoCovers(d->path_);
      d->stageCommit(cm, keys, keep);
      tables.push_back(d);
    }
    runCommit(cm, tables);
    for (auto& sc : group.scopes) sc->done = true;
  }
  scope.done = true;
}

// Plans one record's change inside the write under way; true when its key changed.
bool ParadoxTable::planEdit(WriteScope& scope, RecNo r,
                            const std::vector<std::pair<int, Value>>& changes) {
  std::vector<uint8_t> img = buildImage(changes, recordPtr(r), false);
  std::vector<std::pair<int, std::string>> blobs = blobData(changes, false);
  bool keyChanged = L_.keyLen && std::memcmp(img.data(), recordPtr(r), L_.keyLen) != 0;
  if (keyChanged) requireKeyOrder();
  size_t ci = 0;
  uint32_t pos = 0;
  bool inPlace = true;
  if (keyChanged) {
    scope.keep();
    materialize();
  }
  if (keyChanged) {
    RecNo dup;
    findKeyPlace(img.data(), ci, pos, dup);
    if (dup != RecNo(-1)) throw DbError(Msg::PxDuplicateKey, {path_});
    guardKeyPlace(img.data(), ci, pos, r);
    uint32_t b = c_.loc[r] >> 16, p = c_.loc[r] & 0xFFFF;
    // Still between its neighbours: stays where it is.
    const uint8_t* prevRec = nullptr;
    const uint8_t* nextRec = nullptr;
    size_t bi = size_t(std::find(c_.order.begin(), c_.order.end(), b) - c_.order.begin());
    if (p > 0)
      prevRec = posPtr(b, p - 1);
    else if (bi > 0)
      prevRec = posPtr(c_.order[bi - 1], c_.blocks[c_.order[bi - 1]].count - 1);
    if (p + 1 < c_.blocks[b].count)
      nextRec = posPtr(b, p + 1);
    else if (bi + 1 < c_.order.size() && c_.blocks[c_.order[bi + 1]].count)
      nextRec = posPtr(c_.order[bi + 1], 0);
    inPlace = (!prevRec || keyCompare(prevRec, img.data()) < 0) &&
              (!nextRec || keyCompare(img.data(), nextRec) < 0);
  }
  for (auto& [f, data] : blobs) {
    const FieldDef& fd = L_.fields[f];
    const uint8_t* t = recordPtr(r) + fd.offset + fd.length - 10;
    uint32_t loc = le32(t), len = le32(t + 4);
    putBlob(img.data() + fd.offset, fd.length, data);
    if (loc && len > fd.length - 10) dropBlob(loc);
  }
  uint32_t curB = c_.loc.empty() ? 0 : c_.loc[r] >> 16,
           curP = c_.loc.empty() ? 0 : c_.loc[r] & 0xFFFF;
  if (!c_.materialized) locate(r, curB, curP);
  if (inPlace) {
    uint32_t at = 6 + curP * L_.recSize;
    std::memcpy(dbPlan_.write(curB - 1, at, at + L_.recSize) + at, img.data(), L_.recSize);
  } else if (c_.order[ci] == curB) {
    // Moving inside its block.
    Blk& k = mutBlk(curB);
    std::string recs = blockRecords(curB);
    recs.erase(size_t(curP) * L_.recSize, L_.recSize);
    uint32_t np = pos > curP ? pos - 1 : pos;
    recs.insert(size_t(np) * L_.recSize, reinterpret_cast<const char*>(img.data()), L_.recSize);
    writeBlock(curB, recs, k.count);
    k.slots.erase(k.slots.begin() + curP);
    k.slots.insert(k.slots.begin() + np, r);
    for (uint32_t i = 0; i < k.count; ++i) placed(k.slots[i], (curB << 16) | i);
  } else {
    // To another block: the new copy goes in, the old one out, in the same commit.
    RecNo tmp = c_.slotCount;
    c_.loc.push_back(0);
    placeRecord(img, tmp);
    dropRecords({r});
    uint32_t l = c_.loc[tmp];
    mutBlk(l >> 16).slots[l & 0xFFFF] = r;
    placed(r, l);
    c_.loc.pop_back();
  }
  return keyChanged;
}

RecNo ParadoxTable::insert(const std::vector<std::pair<int, Value>>& asked) {
  WriteScope scope(*this);
  scope.keyOrder = keyOrder_;
  beginWrite(scope, Msg::PxCheckRefusedInsert, false);
  scope.head = c_.head;
  if (!caps_.canInsert) throw DbError(Msg::PxCannotAdd, {path_, caps_.reason});
  if (c_.numRecords >= 0x7FFFFFFF) throw DbError(Msg::TableFull, {path_});
  std::vector<std::pair<int, Value>> values = checked(asked, RecNo(-1));
  std::vector<uint8_t> img = buildImage(values, nullptr, true);
  std::vector<std::pair<int, std::string>> blobs = blobData(values, true);
  int autoField = -1;
  int64_t autoVal = 0;
  for (size_t f = 0; f < L_.fields.size(); ++f)
    if (L_.codes[f] == kAutoInc) {
      autoField = int(f);
      autoVal = nextAutoInc(int(f));
      if (autoVal > 2147483646) throw DbError(Msg::PxAutoIncExhausted, {path_});
      putInt(img.data() + L_.fields[f].offset, 4, autoVal);
    }
  requireKeyOrder();
  scope.keep();
  materialize();
  if (L_.fileType == 0 && !c_.order.empty()) {
    size_t ci;
    uint32_t pos;
    RecNo dup = RecNo(-1);
    findKeyPlace(img.data(), ci, pos, dup);
    if (dup != RecNo(-1)) throw DbError(Msg::PxDuplicateKey, {path_});
    guardKeyPlace(img.data(), ci, pos, RecNo(-1));
  }
  for (auto& [f, data] : blobs)
    putBlob(img.data() + L_.fields[f].offset, L_.fields[f].length, data);
  RecNo slot = c_.slotCount;
  c_.loc.push_back(0);
  placeRecord(img, slot);
  ++c_.slotCount;
  ++c_.liveCount;
  ++c_.numRecords;
  if (autoField >= 0) put32(c_.head.data() + 0x49, uint32_t(autoVal + 1));
  commit(1);
  scope.done = true;
  return slot;
}

void ParadoxTable::remove(const std::vector<RecNo>& recs) {
  if (recs.empty()) return;
  WriteScope scope(*this);
  scope.keyOrder = keyOrder_;
  beginWrite(scope, Msg::PxCheckRefusedDelete, true);
  scope.head = c_.head;
  std::vector<RecNo> sorted = recs;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw DbError(Msg::PxListedTwice, {path_});
  for (RecNo r : sorted)
    if (!isLive(r)) throw DbError(Msg::RecordGone, {path_, std::to_string(uint64_t(r) + 1)});
  if (val_ && !val_->details.empty()) {
    std::vector<const uint8_t*> gone;
    for (RecNo r : sorted) gone.push_back(recordPtr(r));
    checkMasters(gone, nullptr);
  }
  scope.keep();
  materialize();
  for (RecNo r : sorted)
    for (uint32_t loc : blobLocs(recordPtr(r))) dropBlob(loc);
  std::vector<uint32_t> was;
  if (L_.fileType == 0) {
    was.reserve(sorted.size());
    for (RecNo r : sorted) was.push_back(c_.loc[r]);
  }
  if (!dropRecords(sorted)) droppedOnly_ = std::move(was);
  c_.numRecords -= uint32_t(sorted.size());
  c_.liveCount -= uint32_t(sorted.size());
  commit(uint32_t(sorted.size()));
  scope.done = true;
}

}  // namespace

std::shared_ptr<Table> openParadox(const std::string& path, const OpenOptions& opts) {
  auto t = std::make_shared<ParadoxTable>(path, opts);
  t->open();
  return t;
}

}  // namespace px
}  // namespace dbe
