/*
 * Keeps the index files that belong to one table in step with it. IndexSet::open finds the
 * companions, opens each through an overlay on its disk file and notes per tag why it cannot be
 * used. The plan methods check a record change against the affected tags and then alter trees in
 * the overlays; takePlan hands out the resulting writes, and either committed or discard must
 * follow to end the plan. Searches use tags that have no noted problem and index one plain field.
 * Problem lists run parallel to each file's tags, an empty string meaning none.
 */
#include "dbengine/dbase/index/IndexSet.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "dbengine/EngineSettings.h"
#include "dbengine/io/File.h"
#include "dbengine/io/Path.h"

namespace dbe::xidx {

namespace fs = std::filesystem;

namespace {

// The cast keeps bytes above 0x7F from reaching tolower as negative values, which is undefined.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// Expects the extension with its dot, in either case; anything else, including no extension, gives
// nullopt.
std::optional<IndexFormat> formatOfExtension(const std::string& ext) {
  std::string e = lower(ext);
  if (e == ".cdx") return IndexFormat::Cdx;
  if (e == ".idx") return IndexFormat::Idx;
  if (e == ".ndx") return IndexFormat::Ndx;
  if (e == ".ntx") return IndexFormat::Ntx;
  if (e == ".mdx") return IndexFormat::Mdx;
  return std::nullopt;
}

std::string fileName(const std::string& p) { return fs::path(p).filename().string(); }

}  // namespace

namespace {

struct Listing {
  std::vector<CompanionFile> found;
  std::vector<std::pair<std::string, io::Identity>> infs;  // the .INF files read for it
};

// A name's stem and extension as std::filesystem splits them (a leading dot is no extension).
std::pair<std::string, std::string> splitName(const std::string& n) {
  // The last dot divides: "A.B.CDX" gives "A.B" and ".CDX", while ".cdx" is all stem.
  size_t dot = n.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {n, ""};
  return {n.substr(0, dot), n.substr(dot)};
}

// Works in two passes over one listing: names that share the table's stem, then names given in
// .INF files. The first pass must run first, since a file found there may be marked structural and
// add() ignores it when an .INF repeats it.
Listing listCompanions(const std::string& tablePath, bool productionFlag) {
  Listing out;
  fs::path table(tablePath);
  fs::path dir = table.parent_path();
  // A bare table name has no parent path; the listing needs a folder to look at.
  if (dir.empty()) dir = ".";
  std::string base = lower(table.stem().string());
  // Through the file layer, as every other look at the table's files; a folder that cannot be
  // listed has no companions to find. Only names that may be companions are looked at: a
  // folder of thousands of files costs one listing, not a stat of each.
  std::vector<std::string> names;
  try {
    names = io::fs().listDir(dir.string());
  } catch (const DbError&) {
  }
  // A name that cannot be examined counts the same as one that is no regular file.
  auto regular = [&](const std::string& n) -> std::optional<io::Identity> {
    try {
      std::optional<io::Identity> id = io::fs().tryStat((dir / n).string());
      if (id && S_ISREG(id->mode)) return id;
    } catch (const DbError&) {
    }
    return std::nullopt;
  };
  // Holds lower-case names, so two spellings of one name are taken once and the first found is
  // kept.
  std::set<std::string> seen;
  auto add = [&](const std::string& n, IndexFormat f, bool structural) {
    if (!seen.insert(lower(n)).second) return;
    out.found.push_back({(dir / n).string(), f, structural});
  };
  std::vector<std::string> infs;
  for (const std::string& n : names) {
    auto [st, ext] = splitName(n);
    if (lower(st) != base) continue;
    if (lower(ext) == ".inf") {
      infs.push_back(n);
      continue;
    }
    auto f = formatOfExtension(ext);
    // The extension is tested before regular(), which saves a stat for every unrelated name.
    if (!f || !regular(n)) continue;
    // Only CDX and MDX files with the table's own stem can be structural, and only when the
    // table's flag says there is one.
    add(n, *f, productionFlag && (*f == IndexFormat::Cdx || *f == IndexFormat::Mdx));
  }
  // A .INF beside the table names further index files (NDX1=NAME.NDX, ...).
  for (const std::string& n : infs) {
    std::optional<io::Identity> id = regular(n);
    if (!id) continue;
    std::string text;
    try {
      std::unique_ptr<io::File> f = io::fs().open((dir / n).string(), io::Mode::ReadOnly);
      text.resize(size_t(std::min<uint64_t>(f->size(), 64 * 1024)));  // a list of names, no more
      // Cut to the bytes really read, as the file may have shrunk since its size was asked.
      text.resize(f->readUpTo(0, text.data(), text.size()));
      // The identity comes from the opened file, so it belongs to the text just read and not to a
      // file put in its place since the stat.
      out.infs.emplace_back((dir / n).string(), f->identity());
    } catch (const DbError&) {
      // An .INF that could not be read is still recorded, so that a later change to it makes the
      // cached listing stale.
      out.infs.emplace_back((dir / n).string(), *id);
      continue;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // What stands before '=' is not looked at; only the value and its extension decide.
      // "NDX1=NAME.NDX" yields "NAME.NDX".
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string v = line.substr(eq + 1);
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
      // only plain names in the table's own folder
      if (v.empty() || v.find('/') != std::string::npos || v.find('\\') != std::string::npos ||
          v.find(':') != std::string::npos || v == "." || v == "..")
        continue;
      auto f = formatOfExtension(splitName(v).second);
      if (!f) continue;
      // The value is matched against the listing without regard to case, and the listed spelling
      // is the one that gets used.
      for (const std::string& q : names)
        if (lower(q) == lower(v) && regular(q)) add(q, *f, false);
    }
  }
  return out;
}

}  // namespace

std::vector<CompanionFile> findCompanions(const std::string& tablePath, bool productionFlag) {
  return listCompanions(tablePath, productionFlag).found;
}

namespace {

// Wall-clock time, because it is compared with the times of folders.
int64_t nowNs() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool sameState(const io::Identity& a, const io::Identity& b) {
  return a.unchanged(b) && a.mode == b.mode;
}

}  // namespace

// The companions as a listing of the folder finds them, listed again only when the folder or a
// .INF it read changed. The folder's times must be older than the listing by the settle time;
// a listing younger than that is taken afresh at each look.
std::vector<CompanionFile> IndexSet::companions() {
  FolderCache& c = folder_;
  // Set again only when this look confirms or renews the cache. folderChangedByUs() relies on it
  // to know that the cached state was current.
  c.checked = false;
  // Older than this, a folder's time cannot be shared by a later change: coarse file system
  // clocks (down to 2 s on FAT) give every change made after it another time.
  const int64_t settle = fileSettleTimeNs();
  if (cacheFolder_ && c.valid) {
    std::optional<io::Identity> d;
    try {
      d = io::fs().tryStat(io::dirName(table_.path));
    } catch (const DbError&) {
    }
    bool same = d && sameState(*d, c.dir);
    // The later of the two times counts, since either may mark the last change.
    const int64_t dirTime = std::max(c.dir.mtimeNs, c.dir.ctimeNs);
    if (same && c.adopted) {
      // An adopted state was taken without a new listing, so it serves only while the folder's
      // time is recent. With a settle time of 2 s and a folder time of 10 s, a look at 11 s reuses
      // it and one at 13 s lists afresh.
      same = nowNs() - dirTime < settle;  // once old enough, listed once more
    } else if (same) {
      // A listing made too soon after the folder's last change might miss another change with the
      // same time. With a settle time of 2 s and a folder time of 10 s, one taken at 11 s is not
      // reused, one taken at 13 s is.
      same = c.takenNs - dirTime > settle;
    }
    // A change inside an .INF need not alter the folder's times, so each one that was read is
    // compared by itself.
    for (size_t i = 0; same && i < c.infs.size(); ++i) {
      std::optional<io::Identity> id;
      try {
        id = io::fs().tryStat(c.infs[i].first);
      } catch (const DbError&) {
      }
      same = id && sameState(*id, c.infs[i].second);
    }
    if (same) {
      c.checked = true;
      return c.found;
    }
  }
  c = FolderCache{};
  if (!cacheFolder_) return findCompanions(table_.path, table_.productionFlag);
  // The folder's identity before the listing: a change during it shows as another time.
  std::optional<io::Identity> d;
  try {
    d = io::fs().tryStat(io::dirName(table_.path));
  } catch (const DbError&) {
  }
  // Taken before the listing starts, so the listing is never held to be older, and thus more
  // settled, than it is.
  c.takenNs = nowNs();
  Listing l = listCompanions(table_.path, table_.productionFlag);
  // Without the folder's identity nothing could show a later change, so the listing is returned
  // but not cached.
  if (d) {
    c.valid = c.checked = true;
    c.dir = *d;
    c.infs = std::move(l.infs);
    c.found = l.found;
  }
  return l.found;
}

// Takes over the folder's new state after this program itself changed the folder, keeping the
// cached listing. This needs a preceding look that confirmed the cache; otherwise another
// program's change would be taken over unnoticed. A second call without a look in between does
// nothing.
void IndexSet::folderChangedByUs() {
  FolderCache& c = folder_;
  if (!c.valid || !c.checked) return;
  c.checked = false;
  std::optional<io::Identity> d;
  try {
    d = io::fs().tryStat(io::dirName(table_.path));
  } catch (const DbError&) {
  }
  if (!d) {
    c.valid = false;
    return;
  }
  c.dir = *d;
  c.adopted = true;
}

namespace {
// What tells that another program wrote a file.
struct Stamp {
  uint64_t size = 0, inode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Stamp&) const = default;
};
// A file that cannot be examined gives the all-zero stamp, so it compares equal to itself until it
// can be examined again.
Stamp stampOf(const std::string& path) {
  Stamp s;
  std::optional<io::Identity> id;
  try {
    id = io::fs().tryStat(path);
  } catch (const DbError&) {
  }
  if (!id) return s;
  s.size = id->size;
  s.inode = id->ino;
  s.mtimeNs = id->mtimeNs;
  return s;
}
}  // namespace

// One companion with its chain of stores: the index works on the overlay, and the overlay on the
// disk store. The members are declared in that order so that destruction runs from the index back
// to the disk store.
struct IndexSet::File {
  CompanionFile ref;
  Stamp stamp;
  std::unique_ptr<FileStore> disk;
  std::unique_ptr<OverlayStore> overlay;
  std::unique_ptr<IndexFile> index;
  std::string openError;
  // In the order of index->tags(), with an empty string for a usable tag; other methods index it
  // by tag position.
  std::vector<std::string> problems;  // per tag: why it cannot be used or written
  // Set once index->touch() has run for the current plan, so that the change counters move once
  // per plan and not per record.
  bool touched = false;
  bool rebuilt = false;
};

// Defined here because destroying the owned File objects needs their complete type.
IndexSet::~IndexSet() = default;

// Throws away planned changes and reads the file anew. It leaves problems alone, so a caller must
// either run checkTags() or put the former list back. The index goes first, as it works on the
// stores reset after it.
void IndexSet::reopen(File& f) {
  f.index.reset();
  f.overlay.reset();
  f.disk.reset();
  f.openError.clear();
  f.touched = false;
  f.rebuilt = false;
  // Taken before the file is opened: a write that slips in between then shows as a different stamp
  // at the next refresh().
  f.stamp = stampOf(f.ref.path);
  try {
    f.disk = std::make_unique<FileStore>(f.ref.path);
    f.overlay = std::make_unique<OverlayStore>(*f.disk);
    f.index = IndexFile::open(f.ref.format, *f.overlay, f.ref.path, table_.layout);
  } catch (const DbError& e) {
    // A failed open is kept as text instead of thrown; the file stays in the set without an index
    // and refuses changes.
    f.openError = nested(e);
    f.index.reset();
  }
}

std::unique_ptr<IndexSet> IndexSet::open(const TableInfo& table, const RecordSource& records) {
  std::unique_ptr<IndexSet> s(new IndexSet());
  s->table_ = table;
  // This and table_ must be set before companions() runs, which reads both. On a network file
  // system the folder is listed at each look.
  s->cacheFolder_ = !io::onNetworkFileSystem(io::dirName(table.path));
  s->files_ = s->companions();
  for (const CompanionFile& c : s->files_) {
    auto f = std::make_unique<File>();
    f->ref = c;
    s->reopen(*f);
    s->checkTags(*f, records);
    s->open_.push_back(std::move(f));
  }
  return s;
}

// Tests run from the cheapest to the one that reads the tree, and the first reason found is the
// one kept. Each tag adds one entry, even an empty one, to keep the positions aligned.
void IndexSet::checkTags(File& f, const RecordSource& records) {
  f.problems.clear();
  if (!f.index) return;
  const CompanionFile& c = f.ref;
  for (Tag* t : f.index->tags()) {
    std::string p;
    if (!t->expressionError().empty()) {
      p = t->expressionError();
    } else if (t->info().collation != "MACHINE") {
      p = nested(Msg::IdxTagUnknownCollation, {t->info().name, t->info().collation});
    } else if (t->info().descending && (c.format == IndexFormat::Ntx || c.format == IndexFormat::Mdx)) {
      // how these formats store a descending order is not established: never guess
      p = nested(Msg::IdxTagDescendingNotWritten, {t->info().name, formatName(c.format)});
    } else {
      try {
        std::vector<std::string> c2 = checkTag(*t, records, false);
        if (!c2.empty()) p = c2.front();
      } catch (const DbError& e) {
        p = nested(Msg::IdxTagReason, {t->info().name, nested(e)});
      }
    }
    f.problems.push_back(p);
  }
}

// Drops any plan, then matches the companions found now with the open files by path. New files and
// those with another stamp are opened and checked; unchanged ones are rechecked only when the
// table changed. The result tells whether the index files changed, not whether the table did.
bool IndexSet::refresh(const RecordSource& records, bool tableChanged) {
  discard();
  bool changed = false;
  std::vector<CompanionFile> now = companions();
  std::vector<std::unique_ptr<File>> next;
  for (const CompanionFile& c : now) {
    std::unique_ptr<File> f;
    // Matched files are moved out of open_, so whatever remains there afterwards has gone away.
    for (auto& old : open_)
      if (old && old->ref.path == c.path) f = std::move(old);
    if (!f) {
      f = std::make_unique<File>();
      f->ref = c;
      reopen(*f);
      checkTags(*f, records);
      changed = true;
    } else if (!(stampOf(c.path) == f->stamp)) {
      reopen(*f);
      checkTags(*f, records);
      changed = true;
    } else if (tableChanged) {
      checkTags(*f, records);
    }
    next.push_back(std::move(f));
  }
  for (auto& old : open_)
    if (old) changed = true;  // a file that went away
  open_ = std::move(next);
  files_ = std::move(now);
  return changed;
}

// A file that could not be opened still gives one row, with an empty tag name and the reason.
std::vector<IndexSet::TagState> IndexSet::tags() const {
  std::vector<TagState> out;
  for (const auto& f : open_) {
    if (!f->index) {
      out.push_back({fileName(f->ref.path), "", "", "", f->ref.format, false, false, false, "", f->openError});
      continue;
    }
    auto tags = f->index->tags();
    for (size_t i = 0; i < tags.size(); ++i) {
      const TagInfo& ti = tags[i]->info();
      out.push_back({fileName(f->ref.path), ti.name, ti.keyExpr, ti.forExpr, f->ref.format, ti.unique, ti.descending,
                     ti.candidate, ti.collation, f->problems[i]});
    }
  }
  return out;
}

namespace {

// Errs on the side of yes: a tag with an unparsed expression counts as affected, and since it also
// has a noted problem, refusals() then blocks the change.
bool affects(const Tag& t, IndexSet::Change c, const std::vector<int>& changed) {
  const KeyExpr* k = t.keyExpression();
  const KeyExpr* f = t.forExpression();
  if (!k || !f) return true;  // cannot tell which fields it uses
  switch (c) {
    case IndexSet::Change::Insert:
      return true;
    case IndexSet::Change::DeleteFlag:
      return k->usesDeleted() || f->usesDeleted();
    case IndexSet::Change::Update:
      for (int i : changed)
        if (k->fieldsUsed().count(i) || f->fieldsUsed().count(i)) return true;
      return false;  // a change of the deletion flag is asked about as DeleteFlag
  }
  return true;
}

}  // namespace

// Asks only expressions that could be parsed; a tag without them adds nothing to the answer.
bool IndexSet::usesField(int fieldIndex) const {
  for (const auto& f : open_) {
    if (!f->index) continue;
    for (Tag* t : f->index->tags()) {
      const KeyExpr* k = t->keyExpression();
      const KeyExpr* w = t->forExpression();
      if ((k && k->fieldsUsed().count(fieldIndex)) || (w && w->fieldsUsed().count(fieldIndex)))
        return true;
    }
  }
  return false;
}

// A file that did not open refuses every change, while a tag's problem counts only if the change
// affects that tag. An update of a field that a broken tag does not use therefore goes through.
std::vector<std::string> IndexSet::refusals(Change c, const std::vector<int>& changedFields) const {
  std::vector<std::string> out;
  for (const auto& f : open_) {
    std::string name = fileName(f->ref.path);
    if (!f->index) {
      out.push_back(nested(Msg::FileReason, {name, f->openError}));
      continue;
    }
    auto tags = f->index->tags();
    for (size_t i = 0; i < tags.size(); ++i)
      if (!f->problems[i].empty() && affects(*tags[i], c, changedFields))
        out.push_back(nested(Msg::IdxFileTagReason, {name, f->problems[i]}));
  }
  return out;
}

// Decides the kind of change, gathers the refusals and throws before any tree is altered, then
// passes the affected tags to applyToTags(). A null `before` means an insert; a null `changed` on
// an update means that the differing fields are worked out here.
void IndexSet::applyChange(const RecordRef* before, const RecordRef& after, const RecordSource& table,
                           const std::vector<int>* changed, bool deleteFlag) {
  Change kind = !before ? Change::Insert : deleteFlag ? Change::DeleteFlag : Change::Update;
  // In a batch of deletion marks every record asks the same: which tags, and whether any
  // refuses. Worked out once for the batch.
  const bool sameForBatch = batching_ && kind == Change::DeleteFlag && before && !before->bytes.empty() &&
                            !after.bytes.empty() && before->bytes[0] != after.bytes[0];
  // batchTodo_ is filled only after the refusals came out empty, so this shortcut skips no check
  // that could still fail for the batch.
  if (sameForBatch && batchTodo_) return applyToTags(*batchTodo_, before, after, table, kind);
  std::vector<int> fields = changed ? *changed : std::vector<int>{};
  if (kind == Change::Update && !changed) {
    // which fields differ
    for (size_t i = 0; i < table_.layout.fields.size(); ++i) {
      const FieldDesc& fd = table_.layout.fields[i];
      if (before->bytes.substr(fd.offset, fd.length) != after.bytes.substr(fd.offset, fd.length)) fields.push_back(int(i));
    }
  }
  std::vector<std::string> no = refusals(kind, fields);
  // Byte 0 of a record is its deletion flag. An update that flips it as well must also pass the
  // tags that depend on the flag.
  if (kind == Change::Update && before->bytes.size() && after.bytes.size() && before->bytes[0] != after.bytes[0]) {
    std::vector<std::string> more = refusals(Change::DeleteFlag);
    no.insert(no.end(), more.begin(), more.end());
  }
  if (!no.empty()) {
    throw DbError(Msg::IdxChangeRefused, {joinedReasons(no)});
  }
  bool flagChanged = before && !before->bytes.empty() && !after.bytes.empty() && before->bytes[0] != after.bytes[0];
  std::vector<std::pair<File*, Tag*>> todo;
  // Using f->index without a test is sound here: a file without one has already caused a refusal
  // above.
  for (const auto& f : open_)
    for (Tag* t : f->index->tags())
      if (affects(*t, kind, fields) || (flagChanged && affects(*t, Change::DeleteFlag, fields)))
        todo.push_back({f.get(), t});
  if (sameForBatch) batchTodo_ = todo;
  applyToTags(todo, before, after, table, kind);
}

void IndexSet::applyToTags(const std::vector<std::pair<File*, Tag*>>& todo, const RecordRef* before,
                           const RecordRef& after, const RecordSource& table, Change kind) {
  // Candidate keys are checked for all tags before the first tree changes, so a duplicate found at
  // the last tag leaves the earlier ones as they were.
  for (auto& [f, t] : todo) {
    try {
      checkCandidate(*t, before, after);
    } catch (const CandidateViolation& e) {
      std::vector<std::string> args = e.args();
      args.insert(args.begin(), fileName(f->ref.path));
      // A duplicate has its own message with room for the file name, put in as first argument;
      // other violations are wrapped whole.
      if (e.code() == Msg::IdxCandidateDup) throw CandidateViolation(Msg::IdxCandidateDupIn, std::move(args));
      throw CandidateViolation(Msg::IdxFileTagReason, {fileName(f->ref.path), nested(e)});
    }
  }
  try {
    for (auto& [f, t] : todo) {
      if (!f->touched) {
        f->index->touch();
        f->touched = true;
      }
      std::string key;
      // Within a batch, a mark that merely removes the tag's entry is queued with its key and
      // applied later together with the others.
      if (batching_ && kind == Change::DeleteFlag && removalOnly(*t, before, after, key)) {
        batchOf(t)->push_back({std::move(key), after.recno});
        continue;
      }
      // Any other change must see the tree without the queued entries, so they are removed before
      // it is applied.
      if (batching_) removeEntries(*t, *batchOf(t));  // what came before goes first
      applyToTag(*t, before, after, table);
    }
  } catch (...) {
    discard();  // half a change must never reach a commit
    throw;
  }
}

void IndexSet::planInsert(const RecordRef& rec, const RecordSource& table) {
  applyChange(nullptr, rec, table, nullptr, false);
}
void IndexSet::planUpdate(const RecordRef& before, const RecordRef& after, const RecordSource& table) {
  applyChange(&before, after, table, nullptr, false);
}
// Works on a copy whose flag byte is '*', so that `before` still shows the old flag and the two
// differ. A record already marked shows no difference.
void IndexSet::planDeleteMark(const RecordRef& before, const RecordSource& table) {
  std::string a(before.bytes);
  if (!a.empty()) a[0] = '*';
  applyChange(&before, RecordRef{a, before.recno}, table, nullptr, true);
}
// Finds the tag's list or adds an empty one. Callers use the pointer at once and do not keep it,
// as a later call may add another list.
std::vector<Entry>* IndexSet::batchOf(Tag* t) {
  for (auto& [tag, list] : batch_)
    if (tag == t) return &list;
  batch_.push_back({t, {}});
  return &batch_.back().second;
}

// Starts from an empty state; removals left queued by an unfinished batch are dropped.
void IndexSet::beginDeleteBatch() {
  batch_.clear();
  batchTodo_.reset();
  batching_ = true;
}

// Applies the removals still queued. Until this has run they are not in the overlays, so
// takePlan() must come after it. If one fails, the whole plan is discarded and the error passed
// on.
void IndexSet::endDeleteBatch() {
  batching_ = false;
  batchTodo_.reset();
  try {
    for (auto& [t, list] : batch_) removeEntries(*t, list);
  } catch (...) {
    batch_.clear();
    discard();
    throw;
  }
  batch_.clear();
}

// The counterpart of planDeleteMark(): the copy gets a space as flag byte.
void IndexSet::planRecall(const RecordRef& before, const RecordSource& table) {
  std::string a(before.bytes);
  if (!a.empty()) a[0] = ' ';
  applyChange(&before, RecordRef{a, before.recno}, table, nullptr, true);
}

// Goes over all files twice: the first round only looks for reasons to refuse, so that a tag that
// cannot be built stops the rebuild before anything changes. A mismatch between tree and table is
// no such reason, since rebuilding cures it.
void IndexSet::rebuild(const RecordSource& table) {
  for (const auto& f : open_) {
    if (!f->index) throw DbError(Msg::FileReason, {fileName(f->ref.path), f->openError});
    auto tags = f->index->tags();
    for (size_t i = 0; i < tags.size(); ++i) {
      const Tag* t = tags[i];
      if (!t->expressionError().empty())
        throw DbError(Msg::IdxFileTagReason, {fileName(f->ref.path), t->expressionError()});
      // A descending tag is accepted for CDX and IDX, which store it ascending and read it
      // backwards.
      bool order = t->info().collation != "MACHINE" ||
                   (t->info().descending && f->ref.format != IndexFormat::Cdx && f->ref.format != IndexFormat::Idx);
      if (order) throw DbError(Msg::IdxFileTagReason, {fileName(f->ref.path), f->problems[i]});
    }
  }
  try {
    for (const auto& f : open_) {
      if (!f->touched) {
        f->index->touch();
        f->touched = true;
      }
      for (Tag* t : f->index->tags()) rebuildTag(*t, table);
      // Tells committed() that the tags were built anew and their old problems can go.
      f->rebuilt = true;
    }
  } catch (...) {
    discard();
    throw;
  }
}

bool IndexSet::hasPlan() const {
  for (const auto& f : open_)
    if (f->overlay && f->overlay->changed()) return true;
  return false;
}

// Gathers the overlays' writes per file without ending the plan; the overlays stay changed until
// committed() or discard().
std::vector<PlannedWrite> IndexSet::takePlan() const {
  std::vector<PlannedWrite> out;
  for (const auto& f : open_) {
    if (!f->overlay || !f->overlay->changed()) continue;
    for (auto& w : f->overlay->writes()) out.push_back({f->ref.path, w.offset, std::move(w.bytes)});
  }
  return out;
}

// To be called once the planned writes are in the files. Reopening takes a new stamp, without
// which the next refresh() would see these writes as another program's.
void IndexSet::committed() {
  for (auto& f : open_) {
    bool had = f->overlay && f->overlay->changed();
    if (!had) continue;
    std::vector<std::string> keep = f->problems;
    // Saved first, because reopen() clears the flag.
    bool rebuilt = f->rebuilt;
    reopen(*f);
    f->problems = keep;
    // a rebuild leaves every tag it could build current; other changes leave problems as they were
    if (f->index && rebuilt) {
      // All problems are cleared, then those that a rebuild cannot cure are put back: unparsed
      // expressions and orders that are not written.
      f->problems.assign(f->index->tags().size(), "");
      for (size_t i = 0; i < f->problems.size(); ++i) {
        Tag* t = f->index->tags()[i];
        if (!t->expressionError().empty()) f->problems[i] = t->expressionError();
        else if (t->info().collation != "MACHINE" || (t->info().descending && f->ref.format != IndexFormat::Cdx &&
                                                       f->ref.format != IndexFormat::Idx))
          f->problems[i] = i < keep.size() ? keep[i] : std::string();
      }
    }
  }
}

// Ends batch and plan alike. Files with a changed overlay are read again from disk and keep their
// problem lists, as the disk file they describe was not written; the others just lose their
// touched mark.
void IndexSet::discard() {
  batching_ = false;
  batchTodo_.reset();
  batch_.clear();
  for (auto& f : open_) {
    if (!f->overlay || !f->overlay->changed()) {
      f->touched = false;
      continue;
    }
    std::vector<std::string> keep = f->problems;
    reopen(*f);
    f->problems = keep;
  }
}

// Returns the first tag that can answer for every record: no noted problem, a key of just this
// field and no FOR condition. Unique tags are passed over because they hold one record per key,
// and descending or collated ones because searches expect plain ascending order.
const Tag* IndexSet::searchTag(int fieldIndex, bool prefix) const {
  for (const auto& f : open_) {
    if (!f->index) continue;
    auto tags = f->index->tags();
    for (size_t i = 0; i < tags.size(); ++i) {
      const Tag* t = tags[i];
      const TagInfo& ti = t->info();
      if (!f->problems[i].empty() || !t->keyExpression() || !t->forExpression()) continue;
      if (t->keyExpression()->singleField() != fieldIndex || !t->forExpression()->empty()) continue;
      if (ti.unique || ti.descending || ti.collation != "MACHINE") continue;
      // A prefix has a meaning only for text keys; the bytes of a number do not start with its
      // leading digits.
      if (prefix && ti.keyType != 'C') continue;
      return t;
    }
  }
  return nullptr;
}

// Asks searchTag() for each field, so the list names exactly the tag that an exact search would
// use. The file is then found by comparing tag pointers.
std::vector<IndexSet::Searchable> IndexSet::searchable() const {
  std::vector<Searchable> out;
  for (size_t i = 0; i < table_.layout.fields.size(); ++i) {
    const Tag* t = searchTag(int(i), false);
    if (!t) continue;
    std::string file;
    for (const auto& f : open_)
      if (f->index)
        for (Tag* x : f->index->tags())
          if (x == t) file = fileName(f->ref.path);
    out.push_back({int(i), file + " tag " + t->info().name, t->format(), t->info().keyType});
  }
  return out;
}

// Puts the value into an otherwise blank record and runs the tag's own expression on it, so the
// search key is built the same way as the stored ones.
std::string IndexSet::keyFor(const Tag& t, int fieldIndex, std::string_view bytes) const {
  const FieldDesc& fd = table_.layout.fields[size_t(fieldIndex)];
  std::string rec(std::max<size_t>(table_.layout.recordLength, fd.offset + fd.length), ' ');
  // The flags must be zero bytes: the space that fills the record is 0x20, whose set bit would
  // mark a field as NULL.
  if (table_.layout.nullFlagsField >= 0) {
    const FieldDesc& nf = table_.layout.fields[size_t(table_.layout.nullFlagsField)];
    rec.replace(nf.offset, nf.length, std::string(nf.length, '\0'));
  }
  std::string v(bytes.substr(0, fd.length));
  // Short values are padded as the table stores them: spaces for C, N and D, zero bytes for the
  // other types.
  v.resize(fd.length, fd.type == 'C' || fd.type == 'N' || fd.type == 'D' ? ' ' : '\0');
  rec.replace(fd.offset, fd.length, v);
  std::string k = t.keyOf(RecordRef{rec, 0});
  k.resize(t.info().keyLength, t.info().keyType == 'C' ? ' ' : '\0');
  return k;
}

namespace {

// Record numbers into ascending order, each once. Index answers run to tens of thousands: a
// bit per record where the list is dense (that is no larger than the list), else a radix
// sort; both linear.
void ascending(std::vector<uint32_t>& v) {
  if (v.size() < 256) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return;
  }
  const uint32_t top = *std::max_element(v.begin(), v.end());
  // 1000 numbers up to 16000 just qualify, as 16000 / 16 = 1000; the bits then take 251 words, or
  // 2008 bytes, against 4000 for the list.
  if (uint64_t(top) / 16 <= v.size()) {
    std::vector<uint64_t> bits(size_t(top / 64) + 1);
    // A repeated number sets the same bit again, which removes duplicates. Record 130 is bit 2 of
    // word 2.
    for (uint32_t r : v) bits[r >> 6] |= uint64_t(1) << (r & 63);
    // Writing over the list is possible because its numbers are all in the bits by now, and there
    // are no more set bits than there were entries.
    uint32_t* o = v.data();
    for (size_t w = 0; w < bits.size(); ++w)
      for (uint64_t b = bits[w]; b; b &= b - 1) *o++ = uint32_t(w * 64 + size_t(std::countr_zero(b)));
    v.resize(size_t(o - v.data()));
    return;
  }
  std::vector<uint32_t> tmp(v.size());
  for (int shift = 0; shift < 32; shift += 11) {
    // Passes above the highest number's bits would move nothing. With a top of 100000, shift 11
    // leaves 48 and shift 22 leaves 0, so two passes do.
    if ((top >> shift) == 0) break;
    size_t count[2049] = {};
    // Counting digit d at d + 1 makes the running sums give each digit's first position, hence
    // 2049 slots for 2048 digits.
    for (uint32_t r : v) ++count[((r >> shift) & 2047) + 1];
    for (size_t k = 1; k < 2049; ++k) count[k] += count[k - 1];
    // Going through the list in order keeps equal digits in the order of the pass before, on which
    // the result depends.
    for (uint32_t r : v) tmp[count[(r >> shift) & 2047]++] = r;
    v.swap(tmp);
  }
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Record numbers of a run of entries that start with one prefix.
struct PrefixCollector final : KeyVisitor {
  std::string_view prefix;
  size_t limit;
  std::vector<uint32_t>& out;
  bool over = false;
  PrefixCollector(std::string_view p, size_t l, std::vector<uint32_t>& o) : prefix(p), limit(l), out(o) {}
  bool entry(const char* key, uint32_t recno) override {
    // Prefixes are short: a loop beats a call to memcmp.
    size_t i = 0;
    const size_t n = prefix.size();
    while (i < n && key[i] == prefix[i]) ++i;
    // The first differing byte decides, compared unsigned as the keys are ordered: a smaller key
    // lies before the run and is skipped, a larger one ends the scan.
    if (i < n) {
      if (uint8_t(key[i]) < uint8_t(prefix[i])) return true;  // before the run, in the first leaf
      return false;
    }
    // Exactly `limit` matches are fine; one more sets `over`. With a limit of 2, the third match
    // stops the scan.
    if (out.size() >= limit) return !(over = true);
    out.push_back(recno);
    return true;
  }
};

}  // namespace

// nullopt means that no tag can answer and the caller must search otherwise; an empty list means
// that no record has the key.
std::optional<std::vector<uint32_t>> IndexSet::findExact(int fieldIndex, std::string_view key) const {
  const Tag* t = searchTag(fieldIndex, false);
  if (!t) return std::nullopt;
  std::string k = keyFor(*t, fieldIndex, key);
  std::vector<uint32_t> out;
  t->seek(k, false, [&](const Entry& e) {
    // Asks the tag and not the bytes, because numeric NDX and MDX keys are ordered as numbers.
    if (t->compareKeys(e.key, k) != 0) return false;
    out.push_back(e.recno);
    return true;
  });
  ascending(out);
  return out;
}

// nullopt also covers a prefix longer than the key and more matches than `limit`; a partial list
// is not returned.
std::optional<std::vector<uint32_t>> IndexSet::findPrefix(int fieldIndex, std::string_view prefix,
                                                          size_t limit) const {
  const Tag* t = searchTag(fieldIndex, true);
  if (!t) return std::nullopt;
  // Keys of a nullable tag carry 0x80 before the text, so the prefix needs it too. That leaves
  // NULL keys out, as they begin with a zero byte.
  std::string p = t->info().nullable ? std::string(1, char(0x80)) + std::string(prefix) : std::string(prefix);
  // A key cut shorter than the prefix cannot tell which records have it.
  if (p.size() > t->info().keyLength) return std::nullopt;
  std::vector<uint32_t> out;
  PrefixCollector c(p, limit, out);
  t->scan(p, c);
  if (c.over) return std::nullopt;
  ascending(out);
  return out;
}

// False means that no tag fits and fn was not called. True comes back even when fn ended the walk
// early.
bool IndexSet::walkInOrder(int fieldIndex, const std::function<bool(uint32_t)>& fn) const {
  const Tag* t = searchTag(fieldIndex, false);
  if (!t) return false;
  if (t->format() != IndexFormat::Ntx) {
    // Equal keys are stored by record number: handed on as they come, nothing held but the
    // path through the tree.
    struct Each final : KeyVisitor {
      const std::function<bool(uint32_t)>& fn;
      explicit Each(const std::function<bool(uint32_t)>& f) : fn(f) {}
      bool entry(const char*, uint32_t recno) override { return fn(recno); }
    } each(fn);
    t->scan(std::string_view(), each);
    return true;
  }
  // NTX keeps equal keys in the order they were added: each run of them is put in record order
  std::string runKey;
  std::vector<uint32_t> run;
  bool stopped = false;
  auto flush = [&] {
    std::sort(run.begin(), run.end());
    for (uint32_t r : run)
      if (!fn(r)) {
        stopped = true;
        break;
      }
    run.clear();
  };
  // Entries A:7, A:3, B:5 reach fn as 3, 7, 5: the run of A is held until B arrives, then sorted
  // and handed on.
  t->walk([&](const Entry& e) {
    if (!run.empty() && t->compareKeys(e.key, runKey) != 0) flush();
    // Tested after flush(), since fn may have asked to stop during it.
    if (stopped) return false;
    if (run.empty()) runKey = e.key;
    run.push_back(e.recno);
    return true;
  });
  // The last run has no following key to push it out.
  if (!stopped) flush();
  return true;
}

std::vector<std::string> IndexSet::check(bool full, const RecordSource& table) const {
  // Every tag on its own: a full check of a large table takes them on several threads.
  std::vector<const Tag*> tags;
  for (const auto& f : open_)
    if (f->index)
      for (Tag* t : f->index->tags()) tags.push_back(t);
  // One slot per tag, so that each task writes only to its own and the threads need no lock for
  // the results.
  std::vector<std::vector<std::string>> found(tags.size());
  // hardware_concurrency() may return 0, hence the lower bound of 1; the upper one is 8.
  const size_t threads = full && table.count() > kSmallTable ? std::min(8u, std::max(1u, std::thread::hardware_concurrency())) : 1;
  runTasks(tags.size(), threads, [&](size_t i) {
    const Tag* t = tags[i];
    // An error in one tag becomes a line in its slot, so the other tags are still checked.
    try {
      found[i] = checkTag(*t, table, full);
      if (t->info().collation != "MACHINE")
        found[i].push_back(nested(Msg::IdxTagCollation, {t->info().name, t->info().collation}));
    } catch (const DbError& e) {
      found[i].push_back(nested(Msg::IdxTagReason, {t->info().name, nested(e)}));
    }
  });
  std::vector<std::string> out;
  bool structuralFound = false;
  size_t k = 0;
  for (const auto& f : open_) {
    std::string name = fileName(f->ref.path);
    // Counted before the test for an index: a structural file that cannot be opened is reported as
    // such and not as missing too.
    structuralFound |= f->ref.structural;
    if (!f->index) {
      out.push_back(nested(Msg::FileReason, {name, f->openError}));
      continue;
    }
    // k runs on across files in the order in which the tags were gathered. Both loops must skip
    // files without an index, or findings would be listed under the wrong file.
    for (size_t n = f->index->tags().size(); n > 0; --n, ++k)
      for (const std::string& p : found[k]) out.push_back(nested(Msg::IdxFileTagReason, {name, p}));
  }
  if (table_.productionFlag && !structuralFound)
    out.push_back(nested(Msg::IdxStructuralMissing, {fileName(table_.path)}));
  return out;
}

}  // namespace dbe::xidx
