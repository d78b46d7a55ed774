#include "DbfTable.h"

#include "dbengine/EngineSettings.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "DbfCodec.h"
#include "DbfCommit.h"
#include "DbfCompanions.h"
#include "DbfFormat.h"
#include "DbfHeader.h"
#include "DbfMemo.h"
#include "dbengine/Error.h"
#include "dbengine/dbase/index/IndexSet.h"
#include "dbengine/dbase/index/Maintain.h"
#include "dbengine/io/Commit.h"
#include "dbengine/io/File.h"
#include "dbengine/io/LockScheme.h"
#include "dbengine/io/Path.h"

namespace dbe::dbf {
namespace {

// A table file or memo file: open through the file layer and mapped, or a borrowed buffer.
struct Image {
  std::string path;
  std::unique_ptr<io::File> file;
  std::unique_ptr<io::Mapping> map;
  io::Identity id;
  const uint8_t* p = nullptr;
  size_t size = 0;

  bool onNetwork = true;  // what the mapping shows may lag behind the file

  void open(const std::string& at, bool wantWrite) {
    path = at;
    file = io::fs().open(at, wantWrite ? io::Mode::ReadWrite : io::Mode::ReadOnly);
    onNetwork = io::onNetworkFileSystem(at);
    remap();
  }
  // Maps the file as it is now on disk.
  void remap() {
    map.reset();
    map = file->map();
    p = map->data();
    size = map->size();
    id = file->identity();
  }
  bool torn() const { return map && map->torn(); }
  void checkTorn() const {
    if (map) map->checkTorn();
  }
};

// Reads a small companion (code page note, index file) whole.
std::string readWhole(const std::string& path, size_t limit) {
  auto f = io::fs().open(path, io::Mode::ReadOnly);
  std::string s(size_t(std::min<uint64_t>(f->size(), limit)), '\0');
  s.resize(f->readUpTo(0, s.data(), s.size()));
  return s;
}

// The records as the index code reads them: the mapped table, with the first `marked` records
// of the sorted list `batch` (0-based numbers) carrying the deletion mark `flag` a batch has
// already given them.
struct Records final : xidx::RecordSource {
  const uint8_t* base = nullptr;
  uint32_t n = 0, len = 0;
  const std::vector<RecNo>* batch = nullptr;
  size_t marked = 0;
  char flag = ' ';
  uint32_t count() const override { return n; }
  std::string record(uint32_t recno) const override {
    std::string r(reinterpret_cast<const char*>(base) + size_t(recno - 1) * len, len);
    if (batch && std::binary_search(batch->begin(), batch->begin() + ptrdiff_t(marked), RecNo(recno - 1)))
      r[0] = flag;
    return r;
  }
  std::string_view view(uint32_t recno, std::string& buf) const override {
    if (batch && std::binary_search(batch->begin(), batch->begin() + ptrdiff_t(marked), RecNo(recno - 1)))
      return buf = record(recno);
    return {reinterpret_cast<const char*>(base) + size_t(recno - 1) * len, len};
  }
};

std::string joined(const std::vector<std::string>& v) { return joinedReasons(v); }

class DbfTable final : public Table {
 public:
  DbfTable(std::string path, bool readOnly) : path_(std::move(path)), forceReadOnly_(readOnly) {}
  DbfTable(DbfTable&&) = default;
  DbfTable& operator=(DbfTable&&) = default;

  void openFile() {
    bool wantWrite = !forceReadOnly_ && io::fs().writable(path_);
    dbf_.open(path_, wantWrite);
    writable_ = dbf_.file->writable();
    // A change another process left half done is rolled back before anything is read (unless
    // that process is still at it).
    if (writable_ && !dbf_.file->tryLock(io::kTableLockRange, io::LockKind::Exclusive)) {
      load();  // another writer is at work: what it leaves is its own to finish
    } else if (writable_) {
      struct Unlock {
        io::File& f;
        ~Unlock() {
          try {
            f.unlock(io::kTableLockRange);
          } catch (const DbError&) {
          }
        }
      } unlock{*dbf_.file};
      recoverInterruptedChange(path_, true);
      dbf_.remap();
      load();
    } else {
      recoverInterruptedChange(path_, false);
      load();
    }
  }

  void openBuffer(std::string_view dbf, std::string_view memo, char memoKind) {
    buf_.assign(dbf.data(), dbf.size());
    memoBuf_.assign(memo.data(), memo.size());
    dbf_.path = path_;
    dbf_.p = reinterpret_cast<const uint8_t*>(buf_.data());
    dbf_.size = buf_.size();
    forceReadOnly_ = true;
    parse();
    if (L_.hasMemoFields && memoKind) {
      memo_.path = path_ + (memoKind == 'F' ? ".fpt" : ".dbt");
      memo_.p = reinterpret_cast<const uint8_t*>(memoBuf_.data());
      memo_.size = memoBuf_.size();
      memoPresent_ = true;
      chooseMemoFormat(memoKind == 'F');
    }
    finish();
  }

  // ---- Table ----
  const std::string& path() const override { return path_; }
  const std::vector<FieldDef>& fields() const override { return fields_; }
  const CodePage& codePage() const override { return *fmt_.text.cp; }
  RecNo slotCount() const override { return L_.count; }
  bool isLive(RecNo r) const override { return r < L_.count && dbf_.p[L_.recordOffset(r)] != '*'; }
  uint32_t liveCount() const override {
    usable();
    if (live_ < 0) {
      uint32_t n = 0;
      const uint8_t* p = dbf_.p + L_.headerLen;
      for (uint32_t r = 0; r < L_.count; ++r, p += L_.recLen) n += *p != '*';
      dbf_.checkTorn();
      live_ = n;
    }
    return uint32_t(live_);
  }
  const std::vector<RecordRun>& runs() const override {
    usable();
    return runs_;
  }
  void checkReadable() const override { dbf_.checkTorn(); }
  bool broken() const override { return !broken_.empty(); }
  std::vector<RecNo> naturalOrder() const override {
    usable();
    std::vector<RecNo> out = Table::naturalOrder();
    dbf_.checkTorn();
    return out;
  }
  std::string_view recordBytes(RecNo r) const override {
    usable();
    if (r >= L_.count)
      throw DbError(Msg::RecordDoesNotExist, {path_, std::to_string(r + 1)});
    dbf_.checkTorn();
    return {reinterpret_cast<const char*>(dbf_.p + L_.recordOffset(r)), L_.recLen};
  }
  Value value(RecNo r, int f) const override;
  Capabilities capabilities() const override { return caps_; }
  void update(RecNo r, std::string_view expected,
              const std::vector<std::pair<int, Value>>& changes) override;
  RecNo insert(const std::vector<std::pair<int, Value>>& values) override;
  void remove(const std::vector<RecNo>& recs) override;
  uint64_t changeCount() const override { return changes_; }
  bool refresh() override;

  std::vector<FieldIndex> fieldIndexes() const override;
  bool indexFindExact(size_t index, const IndexKey& key, std::vector<RecNo>& out) const override;
  bool indexFindPrefix(size_t index, std::string_view prefix, std::vector<RecNo>& out) const override;
  bool indexWalk(size_t index, std::vector<RecNo>& out) const override;

  void recall(const std::vector<RecNo>& recs);
  std::vector<std::string> check();
  void reindex();

 private:
  [[noreturn]] void corrupt(Msg m, std::vector<std::string> more) const {
    throw CorruptFile(m, path_, std::move(more));
  }
  // `reuse`: the index files as another load of this table left them (taken only if reached).
  void load(std::unique_ptr<xidx::IndexSet>* reuse = nullptr);
  void parse();
  void chooseCodePage();
  void openCompanions();
  void chooseMemoFormat(bool fptFile);
  void openIndexes(std::unique_ptr<xidx::IndexSet>* reuse);
  xidx::TableInfo indexInfo() const;
  Records records() const {
    Records r;
    r.base = dbf_.p + L_.headerLen;
    r.n = L_.count;
    r.len = L_.recLen;
    return r;
  }
  bool hasIndexes() const { return idx_ && !idx_->files().empty(); }
  // Entries a text search walks through a tag before it gives way to the scan. An answer
  // through the tag costs about ten times a record of the scan (the walk, putting the records
  // in order, reading each apart); past one record in 12 the scan is the faster, and a walk
  // given up there has cost a fraction of the scan that follows.
  size_t walkBudget() const { return std::max<size_t>(64, L_.count / 12); }
  void finish();
  void computeCapabilities();
  void refuse(std::string why) {
    if (globalRefusal_.empty()) globalRefusal_ = std::move(why);
  }
  void usable() const {
    if (!broken_.empty()) throw DbError(Msg::FileReason, {path_, broken_});
  }
  // From here on every use is an error; nothing half-read is shown.
  [[noreturn]] void breakWith(const std::string& why) {
    broken_ = why;
    L_.count = 0;
    runs_.clear();
    caps_ = Capabilities{};
    caps_.canEditField.assign(fields_.size(), false);
    caps_.reason = why;
    ++changes_;
    throw DbError(Msg::FileReason, {path_, broken_});
  }
  std::string where(RecNo r, const Column& c) const {
    return nested(Msg::DbfFileRecordField, {path_, std::to_string(r + 1), c.name});
  }
  Value memoValue(RecNo r, const Column& c, const uint8_t* fp) const;
  const Column& visibleCol(int f) const {
    if (f < 0 || size_t(f) >= visible_.size())
      throw DbError(Msg::DbfFieldIndexRange, {path_, std::to_string(f)});
    return L_.cols[visible_[size_t(f)]];
  }
  // `refused`: the code of "FILE: <write> refused: REASON".
  void checkWritable(Msg refused) const {
    usable();
    if (!globalRefusal_.empty()) throw DbError(refused, {path_, globalRefusal_});
  }

  // The steps every write takes, in this order.
  struct WriteLock {
    std::shared_ptr<io::File> file;  // an own open file: the lock is its own, whatever reloads
    std::unique_ptr<io::TableLock> lock;
  };
  WriteLock takeTableLock(bool reopen = false);
  WriteLock lockForWrite(Msg refused);
  std::vector<io::ByteRange> ownSchemeRanges() const;
  bool changedOnDisk() const;
  bool takeInChanges();
  bool refreshIndexes();
  std::vector<ByteRange> placeMemos(std::vector<PendingMemo>& memos, uint8_t* rec);
  std::string stampedHeader(size_t n) const;
  void stampDateInto(Change& change);
  void useViews(Change& change) const {
    for (const Image* im : {&dbf_, &memo_})
      if (im->file && im->map) change.readFrom(*im->file, *im->map);
  }
  void commit(Change& change);
  void commitWithIndexes(Change& change);
  // Runs the planning of index changes; whatever it planned is dropped when it fails.
  template <class F>
  void planIndexes(F&& plan) {
    try {
      plan();
    } catch (...) {
      idx_->discard();
      throw;
    }
  }
  void planFlags(const std::vector<RecNo>& list, char flag);
  void writeFlags(const std::vector<RecNo>& list, char flag);
  bool needsFlagPlan() const;
  void afterCommit();
  void afterWrite();

  std::string path_;
  bool forceReadOnly_ = false, writable_ = false;
  Image dbf_, memo_;
  std::string buf_, memoBuf_;

  Layout L_;
  RecordFormat fmt_;
  MemoFormat memoFmt_;
  std::vector<size_t> visible_;
  std::vector<FieldDef> fields_;
  std::vector<std::string> pageRefusals_;
  bool memoPresent_ = false;
  std::vector<std::string> indexFiles_;
  std::vector<std::string> longNames_;  // database container's names of the visible fields
  std::unique_ptr<xidx::IndexSet> idx_;
  bool indexesUnread_ = false;  // no write may go on without knowing the indexes
  struct Searchable {
    int field;  // visible field
    xidx::IndexSet::Searchable tag;
  };
  std::vector<Searchable> searchable_;  // tags that answer searches, by fieldIndexes() position
  std::string globalRefusal_, insertRefusal_, editRefusalAll_;
  std::string broken_;  // why this object can no longer be used
  Capabilities caps_;
  std::vector<RecordRun> runs_;
  mutable int64_t live_ = -1;
  uint64_t changes_ = 0;
  // Kept between our commits while this object holds the table; removed when it goes.
  std::shared_ptr<io::Journal> journal_;
  // The table file opened once more for the write lock, kept like the journal: closing it would
  // drop the lock, and opening it again for every write costs more than the write.
  std::shared_ptr<io::File> lockFile_;
  io::Identity lockId_;
};

// Everything that is read from the files once they are open (also again after another program
// changed them).
void DbfTable::load(std::unique_ptr<xidx::IndexSet>* reuse) {
  parse();
  openCompanions();
  openIndexes(reuse);
  finish();
  dbf_.checkTorn();
}

void DbfTable::parse() {
  L_ = readLayout(path_, dbf_.p, dbf_.size);
  chooseCodePage();
  buildColumns(L_, path_, dbf_.p, dbf_.size, [&](std::string_view s) {
    return fmt_.text.decode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  });
  fmt_.flavour = L_.flavour;
  fmt_.nullFlags = L_.nullFlags;
  for (auto& why : pageRefusals_) refuse(why);
  for (auto& why : L_.refusals) refuse(why);
  for (size_t k = 0; k < L_.cols.size(); ++k) {
    const Column& c = L_.cols[k];
    if (c.hidden) continue;
    visible_.push_back(k);
    FieldDef fd;
    fd.name = c.name;
    fd.nativeType = c.type;
    fd.type = logicalType(c.type, L_.flavour, c.binary, c.autoInc);
    fd.length = c.len;
    fd.decimals = c.dec;
    fd.offset = c.off;
    fd.nullable = c.nullBit >= 0;
    fd.raw = (c.type == 'C' && !c.binary && !fmt_.text.utf8) ? FieldDef::Raw::BlankPadded
                                                             : FieldDef::Raw::None;
    fields_.push_back(std::move(fd));
  }
}

void DbfTable::chooseCodePage() {
  PageChoice pc = pageFromHeader(L_);
  if (pc.askCpg && dbf_.file) {
    std::string cpg = findCpgFile(path_);
    if (!cpg.empty()) {
      try {
        pc = pageFromCpg(io::baseName(cpg), readWhole(cpg, 64));
      } catch (const DbError&) {
        pc.refusal = nested(Msg::WhyCpgUnreadable, {io::baseName(cpg)});
      }
    }
  }
  if (!pc.refusal.empty()) return pageRefusals_.push_back(pc.refusal);
  {  // engine-wide settings: the page of unmarked tables, a page forced for this run
    std::string why;
    pc.number = tableCodePage(pc.number, why);
    if (!why.empty()) pageRefusals_.push_back(why);
  }
  if (pc.number == 0) return;  // not set: Windows-1252
  if (pc.number == kUtf8) {
    fmt_.text.utf8 = true;
    fmt_.text.cp = codePageByNumber(kUtf8);
    return;
  }
  const CodePage* cp = codePageByNumber(pc.number);
  if (!cp)
    corrupt(Msg::DbfCodePageUnsupported, {std::to_string(pc.number), pc.source});
  fmt_.text.cp = cp;
}

void DbfTable::openCompanions() {
  if (L_.hasMemoFields) {
    MemoFile m = findMemoFile(path_, L_.flavour);
    if (m.path.empty()) {
      refuse(nested(Msg::WhyMemoFileMissing, {m.expectedName}));
    } else {
      memo_.path = m.path;
      bool wantWrite = writable_ && io::fs().writable(m.path);
      if (writable_ && !wantWrite)
        refuse(nested(Msg::WhyMemoFileReadOnly, {io::baseName(m.path)}));
      memo_.open(m.path, wantWrite);
      memoPresent_ = true;
      chooseMemoFormat(m.fpt);
    }
  }
}

void DbfTable::chooseMemoFormat(bool fptFile) {
  memoFmt_ = memoFormatOf(L_.flavour, memo_.p, memo_.size, fptFile, io::baseName(memo_.path));
  fmt_.memo = memoFmt_.kind;
  for (auto& why : memoFmt_.refusals) refuse(why);
}

xidx::TableInfo DbfTable::indexInfo() const {
  xidx::TableInfo ti;
  ti.path = path_;
  ti.layout.recordLength = L_.recLen;
  size_t vis = 0;
  for (size_t k = 0; k < L_.cols.size(); ++k) {
    const Column& c = L_.cols[k];
    xidx::FieldDesc fd;
    fd.name = c.rawName;
    fd.type = c.type;
    fd.offset = c.off;
    fd.length = c.len;
    fd.decimals = c.dec;
    fd.nullBit = c.nullBit;
    if (c.type == '0') ti.layout.nullFlagsField = int(k);
    if (!c.hidden && vis < longNames_.size()) fd.longName = longNames_[vis];
    if (!c.hidden) ++vis;
    ti.layout.fields.push_back(std::move(fd));
  }
  ti.codePage = int(fmt_.text.cp ? fmt_.text.cp->number() : 1252);
  ti.productionFlag = (L_.tableFlags & 0x01) != 0;
  return ti;
}

// The index files beside the table, checked cheaply against it. One that cannot be read refuses
// the writes that need it; the table stays readable.
void DbfTable::openIndexes(std::unique_ptr<xidx::IndexSet>* reuse) {
  idx_.reset();
  indexesUnread_ = false;
  indexFiles_.clear();
  longNames_.clear();
  insertRefusal_.clear();
  editRefusalAll_.clear();
  if (!dbf_.file) return;
  const char* link = reinterpret_cast<const char*>(dbf_.p + L_.descEnd + 1);
  bool containerMissing = false;
  if (L_.flavour == Flavour::Vfp && L_.descEnd + 1 < L_.headerLen)
    longNames_ = containerLongNames(
        path_, std::string(link, strnlen(link, L_.headerLen - L_.descEnd - 1)), visible_.size(),
        containerMissing);
  try {
    if (reuse && *reuse) {
      idx_ = std::move(*reuse);
      idx_->refresh(records(), true);
    } else {
      idx_ = xidx::IndexSet::open(indexInfo(), records());
    }
  } catch (const DbError& e) {
    idx_.reset();
    indexesUnread_ = true;
    insertRefusal_ = editRefusalAll_ = nested(Msg::WhyIndexesUnreadable, {nested(e)});
    return;
  }
  bool structural = false;
  for (const xidx::CompanionFile& c : idx_->files()) {
    indexFiles_.push_back(c.path);
    structural |= c.structural;
  }
  if ((L_.tableFlags & 0x01) && !structural) {
    insertRefusal_ = nested(Msg::WhyProductionIndexMissing);
    editRefusalAll_ = insertRefusal_;
  } else if (containerMissing && hasIndexes()) {
    editRefusalAll_ = nested(Msg::WhyContainerMissing);
  }
}

void DbfTable::finish() {
  if (forceReadOnly_ || !writable_) {
    globalRefusal_ = nested(forceReadOnly_ ? Msg::WhyOpenReadOnly : Msg::WhyFileReadOnly);
  } else if (!io::fs().writable(io::dirName(path_))) {
    // Every change keeps its journal beside the table until it is whole.
    globalRefusal_ = nested(Msg::WhyFolderReadOnly, {io::dirName(path_)});
  }
  if (L_.hasMemoFields && !memoPresent_ && globalRefusal_.empty())
    refuse(nested(Msg::WhyMemoMissing));
  computeCapabilities();
  afterWrite();
  changes_ = 0;
}

void DbfTable::computeCapabilities() {
  searchable_.clear();
  if (idx_) {
    for (const xidx::IndexSet::Searchable& s : idx_->searchable()) {
      auto at = std::find(visible_.begin(), visible_.end(), size_t(s.field));
      if (at == visible_.end()) continue;
      const Column& c = L_.cols[size_t(s.field)];
      if (c.nullBit >= 0) continue;
      // Text keys are the stored bytes; numbers and dates only where keys hold the value
      // (NTX keeps them as text, whose form may differ from record to record).
      bool ok = (c.type == 'C' && s.keyType == 'C') ||
                ((c.type == 'N' || c.type == 'F') && s.keyType == 'N' &&
                 s.format != xidx::IndexFormat::Ntx) ||
                (c.type == 'D' && s.keyType == 'D' && s.format != xidx::IndexFormat::Ntx);
      if (ok) searchable_.push_back({int(at - visible_.begin()), s});
    }
  }
  caps_ = Capabilities{};
  caps_.canEditField.assign(fields_.size(), false);
  for (size_t f = 0; f < fields_.size(); ++f)
    fields_[f].isKey = idx_ && idx_->usesField(int(visible_[f]));
  if (!globalRefusal_.empty()) {
    caps_.reason = globalRefusal_;
    return;
  }
  using C = xidx::IndexSet::Change;
  std::vector<std::string> reasons;
  auto said = [&](const std::string& r) {
    if (std::find(reasons.begin(), reasons.end(), r) == reasons.end()) reasons.push_back(r);
  };
  std::vector<std::string> no = insertRefusal_.empty() && idx_ ? idx_->refusals(C::Insert)
                                                                : std::vector<std::string>{};
  caps_.canInsert = insertRefusal_.empty() && no.empty();
  if (!insertRefusal_.empty()) said(insertRefusal_);
  if (!no.empty()) said(nested(Msg::WhyNoInserts, {joined(no)}));
  no = idx_ ? idx_->refusals(C::DeleteFlag) : std::vector<std::string>{};
  caps_.canDelete = no.empty() && !indexesUnread_;
  if (!no.empty()) said(nested(Msg::WhyNoDeletes, {joined(no)}));
  if (indexesUnread_) said(nested(Msg::WhyNoDeletes, {insertRefusal_}));
  bool noEditType = false;
  for (size_t f = 0; f < fields_.size(); ++f) {
    const Column& c = L_.cols[visible_[f]];
    bool ok = editableType(c.type, L_.flavour, c.binary) && !c.autoInc;
    if (!ok) noEditType = true;
    if (ok && !editRefusalAll_.empty()) ok = false;
    if (ok && idx_) {
      no = idx_->refusals(C::Update, {int(visible_[f])});
      if (!no.empty()) {
        ok = false;
        said(nested(Msg::WhyFieldNotEditable, {c.name, joined(no)}));
      }
    }
    caps_.canEditField[f] = ok;
  }
  if (!editRefusalAll_.empty() && editRefusalAll_ != insertRefusal_)
    said(nested(Msg::WhyNoEdits, {editRefusalAll_}));
  else if (!editRefusalAll_.empty())
    reasons[0] = nested(Msg::WhyNoInsertsNoEdits, {reasons[0]});
  if (noEditType) said(nested(Msg::WhyFieldKindsNotEditable));
  caps_.reason = joined(reasons);
}

void DbfTable::afterWrite() {
  runs_.clear();
  if (L_.count > 0) {
    RecordRun run;
    run.first = 0;
    run.count = L_.count;
    run.data = dbf_.p + L_.headerLen;
    run.stride = L_.recLen;
    run.deletedFlag = 0;
    runs_.push_back(run);
  }
  ++changes_;
}

// ---- reading values ----

Value DbfTable::memoValue(RecNo r, const Column& c, const uint8_t* fp) const {
  uint32_t block = memoPointer(c, fp, path_, r);
  if (block == 0) return Value::null();
  if (!memoPresent_)
    throw DbError(Msg::DbfMemoMissingForValue, {where(r, c)});
  MemoValue m =
      readMemo(memoFmt_, L_.flavour, memo_.p, memo_.size, block, c.type == 'M' && !c.binary,
               memo_.path, nested(Msg::DbfRecordField, {std::to_string(r + 1), c.name}));
  memo_.checkTorn();
  if (m.text)
    return Value::string(
        fmt_.text.decode(reinterpret_cast<const uint8_t*>(m.data.data()), m.data.size()));
  return Value::bytes(std::move(m.data));
}

Value DbfTable::value(RecNo r, int f) const {
  usable();
  const Column& c = visibleCol(f);
  if (r >= L_.count) throw DbError(Msg::RecordDoesNotExist, {path_, std::to_string(r + 1)});
  const uint8_t* rec = dbf_.p + L_.recordOffset(r);
  Value v;
  try {
    if (isMemoType(c.type, L_.flavour) && !nullBitSet(fmt_, rec, c.nullBit))
      v = memoValue(r, c, rec + c.off);
    else
      v = decodeField(fmt_, c, rec, path_, r);
  } catch (const DbError&) {
    dbf_.checkTorn();  // zeros read past a new end are no damage of the file's
    throw;
  }
  dbf_.checkTorn();
  return v;
}

// ---- taking in other programs' changes ----

// Whether the files are no longer as this object last read them: another identity, size or
// time, or a header that counts otherwise.
bool DbfTable::changedOnDisk() const {
  auto now = io::fs().tryStat(path_);
  bool changed = !now || !now->unchanged(dbf_.id);
  if (!changed && memo_.file) {
    auto m = io::fs().tryStat(memo_.path);
    changed = !m || !m->unchanged(memo_.id);
  }
  if (!changed) {
    // File times are coarse: a change inside the same tick shows in the header count. The
    // mapping shows the file's bytes as they are now (the stat above found the size it had);
    // on a network file system it may not, and the bytes are read.
    uint8_t h[8];
    if (!dbf_.onNetwork && dbf_.map && dbf_.size >= 8) {
      std::memcpy(h, dbf_.p, 8);
      changed = dbf_.torn();
    } else {
      changed = dbf_.file->readUpTo(0, h, 8) != 8;
    }
    changed = changed || rd32le(h + 4) != L_.headerCount || now->size != dbf_.size;
  }
  return changed;
}

// Reads the files again when they changed. The structure must be the same: the fields are what
// every caller holds on to.
bool DbfTable::takeInChanges() {
  if (!dbf_.file || !changedOnDisk()) return false;
  DbfTable fresh(path_, forceReadOnly_);
  fresh.dbf_.open(path_, !forceReadOnly_ && io::fs().writable(path_));
  fresh.writable_ = fresh.dbf_.file->writable();
  // The index files stay open: a refresh takes in what changed and checks them against the
  // new records.
  try {
    fresh.load(&idx_);
  } catch (...) {
    if (!idx_) idx_ = std::move(fresh.idx_);  // the next write takes the files in again
    throw;
  }
  if (fresh.fields_.size() != fields_.size() ||
      !std::equal(fields_.begin(), fields_.end(), fresh.fields_.begin(),
                  [](const FieldDef& a, const FieldDef& b) {
                    return a.name == b.name && a.type == b.type && a.offset == b.offset &&
                           a.length == b.length;
                  }) ||
      fresh.L_.recLen != L_.recLen) {
    breakWith(nested(Msg::WhyStructureChanged));
  }
  uint64_t c = changes_;
  auto journal = std::move(journal_);
  auto lockFile = std::move(lockFile_);
  io::Identity lockId = lockId_;
  *this = std::move(fresh);
  journal_ = std::move(journal);
  lockFile_ = std::move(lockFile);
  lockId_ = lockId;
  changes_ = c + 1;
  return true;
}

// Index files another program changed, added or removed while the table stayed as it was.
bool DbfTable::refreshIndexes() {
  if (!idx_ || !idx_->refresh(records(), false)) return false;
  indexFiles_.clear();
  for (const xidx::CompanionFile& c : idx_->files()) indexFiles_.push_back(c.path);
  computeCapabilities();
  ++changes_;
  return true;
}

bool DbfTable::refresh() {
  usable();
  if (!dbf_.file) return false;
  const bool hot = interruptedChangeBeside(path_);
  if (!hot && !changedOnDisk()) return refreshIndexes();
  if (writable_ && io::fs().writable(path_)) {
    std::optional<io::Identity> at = io::fs().tryStat(path_);
    WriteLock w = takeTableLock(!at || !at->sameFile(lockId_));
    recoverInterruptedChange(path_, true);
    return takeInChanges();
  }
  recoverInterruptedChange(path_, false);
  return takeInChanges();
}

// ---- writing ----

// Takes the table for this write (another program's change in progress makes it wait a short
// time, then refuses) and takes in what changed since the last read.
DbfTable::WriteLock DbfTable::lockForWrite(Msg refused) {
  checkWritable(refused);
  WriteLock w = takeTableLock();
  // Our own kept journal, idle since our last commit, is nobody's interrupted change: only a
  // journal of another file there needs a look.
  if (!journal_ || !journal_->idleAndOurs()) recoverInterruptedChange(path_, true);
  if (!takeInChanges()) refreshIndexes();
  // Another file was put at the table's name since the lock file was opened: lock that one.
  for (int tries = 0; !dbf_.id.sameFile(lockId_); ++tries) {
    if (tries == 5) throw DbError(refused, {path_, nested(Msg::WhyTableFileKeepsBeingReplaced)});
    w = WriteLock{};
    w = takeTableLock(true);
    recoverInterruptedChange(path_, true);
    if (!takeInChanges()) refreshIndexes();
  }
  checkWritable(refused);
  if (!journal_) journal_ = std::make_shared<io::Journal>(path_);
  return w;
}

// The exclusive lock through the kept lock file (`reopen`: the file at the table's name is
// another one now). Whether it is the table's file is told by the refresh that follows.
DbfTable::WriteLock DbfTable::takeTableLock(bool reopen) {
  if (reopen) lockFile_.reset();
  if (!lockFile_) {
    lockFile_ = io::fs().open(path_, io::Mode::ReadWrite);
    lockId_ = lockFile_->identity();
  }
  WriteLock w;
  w.file = lockFile_;
  w.lock = std::make_unique<io::TableLock>(*w.file, io::LockKind::Exclusive, ownSchemeRanges(),
                                           io::lockTimeout(), true);
  return w;
}

// The table lock as the programs that make such tables take it, so that they wait for us too.
std::vector<io::ByteRange> DbfTable::ownSchemeRanges() const {
  bool fox =
      L_.flavour == Flavour::Fox2 || L_.flavour == Flavour::Vfp || memoFmt_.kind == MemoKind::Fpt;
  bool ntx = false;
  for (const std::string& f : indexFiles_) {
    fox |= io::equalNoCase(io::extension(f), ".cdx");
    ntx |= io::equalNoCase(io::extension(f), ".ntx");
  }
  io::DbfKind kind = fox ? io::DbfKind::FoxPro : ntx ? io::DbfKind::ClipperNtx : io::DbfKind::Dbase;
  return io::tableWriteRanges(io::defaultLockScheme(kind), fox && (L_.tableFlags & 0x01));
}

std::vector<ByteRange> DbfTable::placeMemos(std::vector<PendingMemo>& memos, uint8_t* rec) {
  if (memos.empty()) return {};
  if (!memoPresent_ || !memo_.file) throw DbError(Msg::DbfMemoMissing, {path_});
  // The file as it is now, not as mapped: its header and its size decide where blocks go.
  uint8_t h[4] = {0, 0, 0, 0};
  size_t size = size_t(memo_.file->size());
  memo_.file->readUpTo(0, h, 4);
  return planMemos(memoFmt_, L_.flavour, h, size, memos, rec, memo_.path);
}

// The date of last update, written only when it is another day: a page less to write and sync
// for every later edit of the day.
void DbfTable::stampDateInto(Change& change) {
  std::string h = stampedHeader(4);
  if (std::memcmp(h.data() + 1, dbf_.p + 1, 3) != 0) change.write(*dbf_.file, 1, h.substr(1));
}

std::string DbfTable::stampedHeader(size_t n) const {
  std::string h(reinterpret_cast<const char*>(dbf_.p), n);
  stampDate(reinterpret_cast<uint8_t*>(h.data()), std::time(nullptr));
  return h;
}

void DbfTable::commit(Change& change) {
  try {
    const uint64_t made = journal_ ? journal_->creations() : 0;
    change.commit();
    if (idx_ && journal_ && journal_->creations() != made) idx_->folderChangedByUs();
  } catch (const io::CommitBroken& e) {
    breakWith(nested(Msg::WhyChangeNotUndone, {nested(e)}));
  }
}

// ---- searches through index tags ----

std::vector<FieldIndex> DbfTable::fieldIndexes() const {
  std::vector<FieldIndex> out;
  if (!broken_.empty()) return out;
  for (const Searchable& s : searchable_) {
    FieldIndex fi;
    fi.name = s.tag.name;
    fi.field = s.field;
    fi.current = true;  // only tags checked current and kept in step are listed
    out.push_back(std::move(fi));
  }
  return out;
}

namespace {
// An index's answer (1-based numbers) as slots; deleted ones among them are left to the
// executor, which reads each record anyway.
void toSlots(const std::vector<uint32_t>& recnos, uint32_t count, std::vector<RecNo>& out) {
  out.clear();
  out.reserve(recnos.size());
  for (uint32_t n : recnos)
    if (n - 1 < count) out.push_back(n - 1);  // 0 wraps round and is left out
}
}  // namespace

bool DbfTable::indexFindExact(size_t index, const IndexKey& key, std::vector<RecNo>& out) const {
  out.clear();
  if (index >= searchable_.size() || !broken_.empty()) return false;
  const Searchable& s = searchable_[index];
  const Column& c = L_.cols[visible_[size_t(s.field)]];
  try {
    std::optional<std::vector<uint32_t>> found;
    if (c.type == 'C') {
      // Every key that starts with the text: trailing blanks or NULs of the field are no part
      // of the value; the caller tests each record.
      std::string k = key.bytes;
      while (!k.empty() && (k.back() == ' ' || k.back() == '\0')) k.pop_back();
      if (k.size() > c.len) return true;
      found = idx_->findPrefix(s.tag.field, k, walkBudget());
    } else {
      if (key.value.isNull()) return false;
      std::string img(L_.recLen, ' ');
      std::vector<PendingMemo> memos;
      try {
        encodeField(fmt_, reinterpret_cast<uint8_t*>(img.data()), c, key.value, path_, memos);
      } catch (const DbError&) {
        return false;  // a value the field cannot hold: the scan decides
      }
      found = idx_->findExact(s.tag.field, std::string_view(img).substr(c.off, c.len));
    }
    if (!found) return false;
    toSlots(*found, L_.count, out);
    return true;
  } catch (const DbError&) {
    out.clear();
    return false;
  }
}

bool DbfTable::indexFindPrefix(size_t index, std::string_view prefix, std::vector<RecNo>& out) const {
  out.clear();
  if (index >= searchable_.size() || !broken_.empty()) return false;
  const Searchable& s = searchable_[index];
  if (L_.cols[visible_[size_t(s.field)]].type != 'C') return false;
  try {
    auto found = idx_->findPrefix(s.tag.field, prefix, walkBudget());
    if (!found) return false;
    toSlots(*found, L_.count, out);
    return true;
  } catch (const DbError&) {
    out.clear();
    return false;
  }
}

bool DbfTable::indexWalk(size_t index, std::vector<RecNo>& out) const {
  out.clear();
  if (index >= searchable_.size() || !broken_.empty()) return false;
  try {
    bool ok = idx_->walkInOrder(searchable_[index].tag.field, [&](uint32_t n) {
      if (n >= 1 && n <= L_.count && isLive(n - 1)) out.push_back(n - 1);
      return true;
    });
    if (!ok) out.clear();
    return ok;
  } catch (const DbError&) {
    out.clear();
    return false;
  }
}

// The planned index pages go into the same change as the table's bytes; the plan is dropped
// when the change does not land.
void DbfTable::commitWithIndexes(Change& change) {
  if (!idx_ || !idx_->hasPlan()) return commit(change);
  std::map<std::string, std::unique_ptr<io::File>> files;  // open until the commit is done
  try {
    for (xidx::PlannedWrite& w : idx_->takePlan()) {
      auto& f = files[w.path];
      if (!f) f = io::fs().open(w.path, io::Mode::ReadWrite);
      change.write(*f, w.offset, std::move(w.bytes));
    }
    commit(change);
  } catch (...) {
    idx_->discard();
    throw;
  }
  idx_->committed();
}

// Our own change: map what grew, remember the files as they are now.
void DbfTable::afterCommit() {
  // A mapping shows writes inside its size; only a file that grew is mapped again (unmapping a
  // big table that was read costs more than the write).
  for (Image* im : {&dbf_, &memo_}) {
    if (!im->file) continue;
    io::Identity id = im->file->identity();
    if (id.size != im->size)
      im->remap();
    else
      im->id = id;
  }
  uint32_t count = rd32le(dbf_.p + 4);
  L_.headerCount = count;
  L_.count = count;
  afterWrite();
}

void DbfTable::update(RecNo r, std::string_view expectedView,
                      const std::vector<std::pair<int, Value>>& changes) {
  // The caller's view may lie in our mapping, which taking in another holder's change replaces.
  const std::string expected(expectedView);
  auto lock = lockForWrite(Msg::UpdateRefused);
  if (r >= L_.count || !isLive(r))
    throw DbError(Msg::RecordGone, {path_, std::to_string(r + 1)});
  std::string_view cur = recordBytes(r);
  if (expected != cur)
    throw DbError(Msg::DbfRecordChanged, {path_, std::to_string(r + 1)});
  std::string img(cur);
  uint8_t* rec = reinterpret_cast<uint8_t*>(img.data());
  std::vector<PendingMemo> memos;
  for (const auto& [f, v] : changes) {
    const Column& c = visibleCol(f);
    if (!caps_.canEditField[size_t(f)])
      throw DbError(Msg::EditRefused, {path_, c.name, caps_.reason});
    encodeField(fmt_, rec, c, v, path_, memos);
  }
  Change change(path_, journal_.get());
  useViews(change);
  for (ByteRange& b : placeMemos(memos, rec)) change.write(*memo_.file, b.offset, b.bytes);
  if (hasIndexes() && img != cur) planIndexes([&] {
      idx_->planUpdate({cur, r + 1}, {img, r + 1}, records());
    });
  change.write(*dbf_.file, L_.recordOffset(r) + 1, img.substr(1));
  stampDateInto(change);
  commitWithIndexes(change);
  afterCommit();
}

RecNo DbfTable::insert(const std::vector<std::pair<int, Value>>& values) {
  auto lock = lockForWrite(Msg::InsertRefused);
  if (!caps_.canInsert) throw DbError(Msg::InsertRefused, {path_, caps_.reason});
  if (L_.count == 0xFFFFFFFEu) throw DbError(Msg::TableFull, {path_});
  std::string img(L_.recLen, '\0');
  uint8_t* rec = reinterpret_cast<uint8_t*>(img.data());
  rec[0] = ' ';
  for (const Column& c : L_.cols)
    if (c.type != '0') blankField(fmt_, rec, c);
  std::vector<PendingMemo> memos;
  for (const auto& [f, v] : values) {
    const Column& c = visibleCol(f);
    if (c.autoInc) throw DbError(Msg::DbfAutoNumbered, {path_, c.name});
    if (!editableType(c.type, L_.flavour, c.binary))
      throw DbError(Msg::DbfFieldNotWritable, {path_, c.name});
    encodeField(fmt_, rec, c, v, path_, memos);
  }
  std::string hdr = stampedHeader(L_.headerLen);
  uint8_t* h = reinterpret_cast<uint8_t*>(hdr.data());
  // Autoincrement: take the counter from the descriptor and advance it.
  for (const Column& c : L_.cols) {
    if (!c.autoInc) continue;
    const bool db7 = L_.flavour == Flavour::Db7;
    uint32_t at = db7 ? c.descPos + 42 : c.descPos + 19;
    uint32_t nextv = rd32le(h + at);
    uint32_t step = db7 ? 1 : std::max<uint32_t>(1, h[c.descPos + 23]);
    if (db7)
      wr32be(rec + c.off, nextv ^ 0x80000000u);
    else
      wr32le(rec + c.off, nextv);
    setNullBit(fmt_, rec, c.nullBit, false);
    wr32le(h + at, nextv + step);
  }
  const RecNo r = L_.count;
  wr32le(h + 4, r + 1);
  Change change(path_, journal_.get());
  useViews(change);
  for (ByteRange& b : placeMemos(memos, rec)) change.write(*memo_.file, b.offset, b.bytes);
  if (hasIndexes()) planIndexes([&] { idx_->planInsert({img, r + 1}, records()); });
  const uint64_t off = L_.recordOffset(r);
  img.push_back('\x1A');
  change.write(*dbf_.file, off, img);
  change.truncate(*dbf_.file, off + img.size());
  change.write(*dbf_.file, 0, hdr);
  commitWithIndexes(change);
  afterCommit();
  if (live_ >= 0) ++live_;
  return r;
}

void DbfTable::remove(const std::vector<RecNo>& recs) {
  auto lock = lockForWrite(Msg::DeleteRefused);
  if (!caps_.canDelete) throw DbError(Msg::DeleteRefused, {path_, caps_.reason});
  std::vector<RecNo> list(recs);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  for (RecNo r : list)
    if (!isLive(r))
      throw DbError(Msg::DbfRecordGoneNothingDeleted, {path_, std::to_string(r + 1)});
  if (list.empty()) return;
  writeFlags(list, '*');
  if (live_ >= 0) live_ -= int64_t(list.size());
}

// Only the deletion flags (and the header's date) change: the journal keeps just those bytes.
void DbfTable::writeFlags(const std::vector<RecNo>& list, char flag) {
  if (hasIndexes()) planFlags(list, flag);
  Change change(path_, journal_.get());
  useViews(change);
  const std::string mark(1, flag);
  for (RecNo r : list) change.write(*dbf_.file, L_.recordOffset(r), mark);
  stampDateInto(change);
  commitWithIndexes(change);
  afterCommit();
}

// Plans a batch of deletion-mark changes; each record's planning sees the marks before it.
void DbfTable::planFlags(const std::vector<RecNo>& list, char flag) {
  using C = xidx::IndexSet::Change;
  if (idx_->refusals(C::DeleteFlag).empty() && !needsFlagPlan()) return;
  Records src = records();
  src.batch = &list;  // sorted
  src.flag = flag;
  planIndexes([&] {
    if (flag == '*') idx_->beginDeleteBatch();
    for (size_t k = 0; k < list.size(); ++k) {
      const RecNo r = list[k];
      if (flag == '*')
        idx_->planDeleteMark({recordBytes(r), r + 1}, src);
      else
        idx_->planRecall({recordBytes(r), r + 1}, src);
      src.marked = k + 1;
    }
    if (flag == '*') idx_->endDeleteBatch();
  });
}

// Whether a key or condition of some tag tests DELETED(): only those change with a mark.
bool DbfTable::needsFlagPlan() const {
  for (const xidx::IndexSet::TagState& t : idx_->tags())
    if (upperAscii(t.keyExpr + " " + t.forExpr).find("DELETED") != std::string::npos) return true;
  return false;
}

void DbfTable::recall(const std::vector<RecNo>& recs) {
  auto lock = lockForWrite(Msg::RecallRefused);
  if (!caps_.canDelete) throw DbError(Msg::RecallRefused, {path_, caps_.reason});
  std::vector<RecNo> list(recs);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  for (RecNo r : list)
    if (r >= L_.count || isLive(r))
      throw DbError(Msg::RecallNotDeleted, {path_, std::to_string(r + 1)});
  if (list.empty()) return;
  writeFlags(list, ' ');
  if (live_ >= 0) live_ += int64_t(list.size());
}

// Every record's values (memo texts too) and every index entry against the table. On a large
// table the records' pass and the indexes' checks run side by side; both only read.
std::vector<std::string> DbfTable::check() {
  usable();
  std::vector<std::string> out;
  for (const std::string& r : L_.refusals) out.push_back(nested(Msg::FileReason, {path_, r}));
  for (const std::string& r : memoFmt_.refusals) out.push_back(nested(Msg::FileReason, {path_, r}));
  if (L_.hasMemoFields && !memoPresent_) out.push_back(nested(Msg::FileReason, {path_, nested(Msg::WhyMemoMissing)}));
  std::vector<std::string> values, indexes;
  const Records recs = records();
  const bool apart = idx_ && L_.count > xidx::kSmallTable;
  xidx::runTasks(2, apart ? 2 : 1, [&](size_t task) {
    if (task == 1) {
      if (idx_)
        // each index line names its file: here with the table's folder before it
        for (const std::string& p : idx_->check(true, recs))
          indexes.push_back(nested(Msg::InFolder, {io::join(io::dirName(path_), ""), p}));
      return;
    }
    for (RecNo r = 0; r < L_.count; ++r) {
      uint8_t flag = dbf_.p[L_.recordOffset(r)];
      if (flag != ' ' && flag != '*')
        values.push_back(nested(Msg::DbfBadDeletionMark, {path_, std::to_string(r + 1), std::to_string(flag)}));
      for (size_t f = 0; f < fields_.size(); ++f) {
        try {
          value(r, int(f));
        } catch (const DbError& e) {
          values.push_back(nested(e));
        }
      }
    }
  });
  dbf_.checkTorn();  // the index checks read the mapped records directly
  out.insert(out.end(), values.begin(), values.end());
  out.insert(out.end(), indexes.begin(), indexes.end());
  if (!insertRefusal_.empty()) out.push_back(nested(Msg::FileReason, {path_, insertRefusal_}));
  return out;
}

// Every index built again from the table, in one change.
void DbfTable::reindex() {
  auto lock = lockForWrite(Msg::ReindexRefused);
  if (!hasIndexes()) return;
  planIndexes([&] { idx_->rebuild(records()); });
  Change change(path_, journal_.get());
  useViews(change);
  commitWithIndexes(change);
  computeCapabilities();
  ++changes_;
}

}  // namespace

std::shared_ptr<Table> openDbf(const std::string& path, const OpenOptions& opts) {
  auto t = std::make_shared<DbfTable>(path, opts.forceReadOnly);
  t->openFile();
  return t;
}

void recallDbf(Table& t, const std::vector<RecNo>& recs) {
  auto* d = dynamic_cast<DbfTable*>(&t);
  if (!d) throw DbError(Msg::RecallNotDbase, {t.path()});
  d->recall(recs);
}

std::vector<std::string> checkDbf(const std::string& path) {
  auto t = std::make_shared<DbfTable>(path, true);
  t->openFile();
  return t->check();
}

void reindexDbf(const std::string& path) {
  auto t = std::make_shared<DbfTable>(path, false);
  t->openFile();
  t->reindex();
}

std::shared_ptr<Table> openDbfBuffer(const std::string& name, std::string_view dbf,
                                     std::string_view memo, char memoKind) {
  auto t = std::make_shared<DbfTable>(name, true);
  t->openBuffer(dbf, memo, memoKind);
  return t;
}

}  // namespace dbe::dbf

namespace dbe {
std::shared_ptr<Table> openDbaseTable(const std::string& path) {
  return dbf::openDbf(path);
}
}  // namespace dbe
