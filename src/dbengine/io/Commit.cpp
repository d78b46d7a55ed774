#include "Commit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "Path.h"

namespace dbe::io {

// Journal layout, little-endian:
//   "TBXJRNL1"                     magic, 8 bytes
//   u32 version (2), u32 file count, u64 total length (including the checksum)
//   per file: u32 name length, name (relative to the table's folder: a base name),
//             u64 dev, u64 ino, u64 original size,
//             u64 new size, u64 hash of the new bytes, u32 extent count (all ones: the
//             extents are the ranges below),
//             groups of extents written: varint gap (from the end of the previous one), varint
//             length, varint count (that many extents of that length, each that gap apart),
//             u32 range count,
//             groups of ranges: varint gap, varint length, varint count as above, then the
//             original bytes of the group's ranges one after the other
//   version 3 only (a change across tables): u32 count, then per other table u32 name length,
//             name (base name of its table file)
//   u64 checksum of everything before it: FNV-1a (versions 1-3) or WordHash (version 4)
// Version 4 is version 2 with the faster checksum, and the file may go on past the total length
// (the rest of a longer journal kept before it): a kept journal is rewritten in place without
// changing its size, so that its sync need not wait for the file system's own journal.
// Ranges and extents are sorted; the varints and the groups keep a bulk change of scattered
// bytes (every tenth record's deletion flag) little over the bytes themselves. Version 1 had one
// gap and length per run (no count, bytes after each range): still read.
// A link journal beside another table of a multi-table change:
//   "TBXJLINK", u32 version (1), u32 name length, name (base name of the main journal), u64 the
//   main journal's checksum (its last 8 bytes), u64 FNV-1a over everything before it.
// A journal kept between commits is marked idle by writing "TBXJIDLE" over its magic: it is
// nobody's interrupted change.
// A journal whose length or checksum does not hold was cut short while being written: the
// files had not been touched yet. A whole journal whose files already hold every new byte
// (new sizes, hash of the extents) belongs to a change that was written whole and synced: its
// removal was lost (a kill just before, or a power loss after: the removal is not synced). The
// change then stands; only a change found in part is rolled back.

namespace {

constexpr char kMagic[8] = {'T', 'B', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr char kIdle[8] = {'T', 'B', 'X', 'J', 'I', 'D', 'L', 'E'};
constexpr uint32_t kVersion = 2;
constexpr uint32_t kVersionPeers = 3;
constexpr uint32_t kVersionKept = 4;
constexpr uint64_t kShrinkSlack = 256 * 1024;
constexpr char kLink[8] = {'T', 'B', 'X', 'J', 'L', 'I', 'N', 'K'};

// Sorted runs (offset, length) as groups of equal length and equal gap.
struct Group {
  uint64_t gap, len;
  size_t first, count;
};
std::vector<Group> groupRuns(const std::vector<std::pair<uint64_t, uint64_t>>& runs) {
  std::vector<Group> out;
  uint64_t end = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    uint64_t gap = runs[i].first - end, len = runs[i].second;
    if (!out.empty() && out.back().gap == gap && out.back().len == len)
      ++out.back().count;
    else
      out.push_back({gap, len, i, 1});
    end = runs[i].first + len;
  }
  return out;
}

bool idleMagic(File& f) {
  char m[8];
  return f.readUpTo(0, m, 8) == 8 && std::memcmp(m, kIdle, 8) == 0;
}

// FNV-1a over 8-byte words, for the new bytes of a change (megabytes at a time).
struct WordHash {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0x100000001b3ull;
      h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    h = (h ^ n) * 0x100000001b3ull;
  }
};

uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

uint64_t journalChecksum(uint32_t version, const uint8_t* p, size_t n) {
  if (version < kVersionKept) return fnv1a(p, n);
  WordHash h;
  h.add(p, n);
  return h.h;
}

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}
void put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(char(v >> (8 * i)));
}
void putVar(std::string& s, uint64_t v) {
  while (v >= 0x80) {
    s.push_back(char(0x80 | (v & 0x7f)));
    v >>= 7;
  }
  s.push_back(char(v));
}
size_t varSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

// Past this many ranges in one file, the originals are copied out of one mapping of the file
// rather than read range by range (a bulk change of every tenth record of 10^6 would otherwise
// cost 10^5 reads).
constexpr size_t kMapAbove = 64;

// An extent count of this value: the new bytes go exactly where the original ranges are (the
// common case: no file grows or shrinks), so the journal does not list them twice.
constexpr uint32_t kSameAsRanges = 0xFFFFFFFFu;

// The longest span of neighbouring extents applied as one write.
constexpr uint64_t kSpanMax = 256 * 1024;

// Offsets and sizes stay where off_t and the sums below cannot overflow.
constexpr uint64_t kMaxFileSize = uint64_t(INT64_MAX) / 2;

struct Reader {
  const uint8_t* p;
  size_t n, at = 0;
  bool ok = true;
  bool need(size_t k) {
    if (!ok || n - at < k) ok = false;
    return ok;
  }
  uint64_t var() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (!need(1)) return 0;
      uint8_t b = p[at++];
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  uint64_t get(int bytes) {
    if (!need(size_t(bytes))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[at + i]) << (8 * i);
    at += size_t(bytes);
    return v;
  }
};

struct JournalRange {
  uint64_t offset;
  std::string bytes;
};
struct JournalFile {
  std::string name;
  uint64_t dev = 0, ino = 0, originalSize = 0;
  uint64_t newSize = 0, newHash = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, length of every new byte run
  std::vector<JournalRange> ranges;
};

// Parses a journal; false when it is torn or not ours.
bool parseJournal(const std::string& whole, std::vector<JournalFile>& out,
                  std::vector<std::string>* peers = nullptr) {
  if (whole.size() < 32 || std::memcmp(whole.data(), kMagic, 8) != 0) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(whole.data());
  uint32_t version = uint32_t(p[8] | p[9] << 8 | p[10] << 16 | uint32_t(p[11]) << 24);
  uint64_t total = 0;
  for (int i = 7; i >= 0; --i) total = (total << 8) | p[16 + i];
  if (version != 1 && version != kVersion && version != kVersionPeers && version != kVersionKept)
    return false;
  // Bytes past the total length are allowed in version 4 only (left from a longer journal).
  if (total < 32 || total > whole.size() || (total != whole.size() && version != kVersionKept))
    return false;
  const size_t jn = size_t(total);
  Reader r{p, jn - 8};
  r.at = 8;
  r.get(4);
  uint32_t count = uint32_t(r.get(4));
  r.get(8);
  const bool grouped = version >= 2;
  uint64_t sum = 0;
  std::memcpy(&sum, p + jn - 8, 8);  // the layout is little-endian like the machines we run on
  if (journalChecksum(version, p, jn - 8) != sum) return false;
  // From here on only the journal's own bytes.
  std::string_view j(whole.data(), jn);
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    JournalFile f;
    uint32_t len = uint32_t(r.get(4));
    if (!r.need(len)) break;
    f.name.assign(j.data() + r.at, len);
    r.at += len;
    f.dev = r.get(8);
    f.ino = r.get(8);
    f.originalSize = r.get(8);
    f.newSize = r.get(8);
    f.newHash = r.get(8);
    uint32_t extents = uint32_t(r.get(4));
    const bool sameAsRanges = extents == kSameAsRanges;
    if (sameAsRanges) extents = 0;
    uint64_t end = 0;
    for (uint64_t k = 0; k < extents && r.ok;) {
      uint64_t gap = r.var(), n = r.var(), count = grouped ? r.var() : 1;
      if (!r.ok || count == 0 || count > extents - k || (grouped && n == 0)) {
        r.ok = false;
        break;
      }
      for (uint64_t c = 0; c < count; ++c, ++k) {
        uint64_t off = end + gap;
        if (off < end || n > f.newSize || off > f.newSize - n) {
          r.ok = false;
          break;
        }
        f.extents.emplace_back(off, n);
        end = off + n;
      }
    }
    uint32_t ranges = uint32_t(r.get(4));
    end = 0;
    for (uint64_t k = 0; k < ranges && r.ok;) {
      uint64_t gap = r.var(), n = r.var(), count = grouped ? r.var() : 1;
      // Every grouped range has bytes here: a count cannot outrun the journal.
      if (!r.ok || count == 0 || count > ranges - k || (grouped && n == 0) ||
          (n && count > (r.n - r.at) / n)) {
        r.ok = false;
        break;
      }
      for (uint64_t c = 0; c < count; ++c, ++k) {
        uint64_t off = end + gap;
        if (off < end || !r.need(n)) {
          r.ok = false;
          break;
        }
        f.ranges.push_back({off, std::string(j.substr(r.at, n))});
        r.at += n;
        end = off + n;
      }
    }
    if (sameAsRanges) {
      for (const JournalRange& g : f.ranges) {
        if (g.offset + g.bytes.size() > f.newSize) r.ok = false;
        f.extents.emplace_back(g.offset, g.bytes.size());
      }
    }
    out.push_back(std::move(f));
  }
  if (version == kVersionPeers && r.ok) {
    uint32_t n = uint32_t(r.get(4));
    for (uint32_t i = 0; i < n && r.ok; ++i) {
      uint32_t len = uint32_t(r.get(4));
      if (!r.need(len)) break;
      if (peers) peers->emplace_back(j.data() + r.at, len);
      r.at += len;
    }
  }
  return r.ok && r.at == r.n;
}

std::string linkBytes(const std::string& mainName, uint64_t mainSum) {
  std::string l(kLink, 8);
  auto add = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) l.push_back(char(v >> (8 * i)));
  };
  add(1, 4);
  add(mainName.size(), 4);
  l += mainName;
  add(mainSum, 8);
  add(fnv1a(reinterpret_cast<const uint8_t*>(l.data()), l.size()), 8);
  return l;
}

// A link journal's main journal and its checksum; false when torn or no link.
bool parseLink(const std::string& l, std::string& mainName, uint64_t& mainSum) {
  if (l.size() < 32 || std::memcmp(l.data(), kLink, 8) != 0) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(l.data());
  Reader r{p, l.size() - 8};
  r.at = 8;
  if (r.get(4) != 1) return false;
  uint32_t len = uint32_t(r.get(4));
  if (!r.need(len)) return false;
  mainName.assign(l.data() + r.at, len);
  r.at += len;
  mainSum = r.get(8);
  uint64_t sum = 0;
  std::memcpy(&sum, p + l.size() - 8, 8);
  return r.ok && r.at == r.n && fnv1a(p, l.size() - 8) == sum;
}

uint64_t journalSum(const std::string& j) {
  uint64_t sum = 0;
  if (j.size() >= 8) std::memcpy(&sum, j.data() + j.size() - 8, 8);
  return sum;
}

// A name from a journal may only point at a file beside the table.
bool safeName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

std::string readWhole(File& f) {
  uint64_t n = f.size();
  std::string s(n, '\0');
  f.readAt(0, s.data(), n);
  return s;
}

// Whether every file of the journal already holds the change's new bytes and size.
bool changeComplete(const std::vector<JournalFile>& files,
                    const std::vector<std::unique_ptr<File>>& targets) {
  for (size_t i = 0; i < files.size(); ++i) {
    File* f = targets[i].get();
    if (!f || f->size() != files[i].newSize) return false;
    std::unique_ptr<Mapping> view;
    if (files[i].extents.size() > kMapAbove) view = f->map();
    WordHash h;
    std::vector<uint8_t> buf;
    for (auto [o, n] : files[i].extents) {
      if (view && o + n <= view->size()) {
        h.add(view->data() + o, n);
      } else {
        buf.resize(n);
        f->readAt(o, buf.data(), n);
        h.add(buf.data(), n);
      }
    }
    if (view && view->torn()) return false;
    if (h.h != files[i].newHash) return false;
  }
  return true;
}

}  // namespace

std::string journalPathFor(const std::string& tablePath) {
  return tablePath + "-journal";
}

Commit::Commit(std::string tablePath, Journal* journal)
    : table_(std::move(tablePath)), journal_(journalPathFor(table_)), kept_(journal) {}

Journal::Journal(std::string tablePath)
    : table_(std::move(tablePath)), path_(journalPathFor(table_)) {}

Journal::~Journal() {
  close();
}

namespace {

// Removes an idle journal left at the path by another holder (we hold the table lock: nobody
// is writing it). Anything else there stays, and the commit is refused as before.
void removeIdle(FileSystem& sys, const std::string& path) {
  bool idle = false;
  try {
    std::unique_ptr<File> f = sys.open(path, Mode::ReadOnly, false);
    idle = idleMagic(*f);
  } catch (const IoError&) {
  }
  if (!idle)
    throw IoError(path, Msg::IoJournalThere, {}, EEXIST);
  sys.remove(path);
}

}  // namespace

File& Journal::acquire() {
  FileSystem& sys = fs();
  // Opened on a file system that is no longer installed (and may be gone): let go unused.
  if (file_ && generation_ != fsGeneration()) {
    file_.reset();
    looked_ = false;
  }
  if (file_ && looked_) {
    looked_ = false;
    return *file_;
  }
  looked_ = false;
  std::optional<Identity> there = sys.tryStat(path_);
  if (file_ && there && there->sameFile(id_)) return *file_;
  // Removed or replaced by another process since our last commit: ours is gone for good.
  file_.reset();
  if (there) removeIdle(sys, path_);
  std::unique_ptr<File> f;
  ++creations_;  // counted before: a failed creation may have changed the folder all the same
  try {
    f = sys.create(path_);
  } catch (const IoError& e) {
    if (e.errorNumber() == EEXIST)
      throw IoError(path_, Msg::IoJournalThereNow, {}, EEXIST);
    throw;
  }
  try {
    sys.syncDir(dirName(path_));
  } catch (const DbError&) {
    f.reset();
    try {
      sys.remove(path_);
    } catch (const DbError&) {
      // An empty journal is torn: discarded by the next recovery.
    }
    throw;
  }
  id_ = f->identity();
  generation_ = fsGeneration();
  size_ = 0;
  file_ = std::move(f);
  return *file_;
}

bool Journal::idleAndOurs() {
  looked_ = false;
  if (!file_ || generation_ != fsGeneration()) return false;
  std::optional<Identity> there = fs().tryStatIdentity(path_);
  looked_ = there && there->sameFile(id_);
  return looked_;
}

void Journal::close() {
  if (!file_) return;
  std::unique_ptr<File> held = std::move(file_);
  FileSystem& sys = fs();
  try {
    auto same = [&] {
      std::optional<Identity> there = sys.tryStat(path_);
      return there && there->sameFile(id_);
    };
    if (!same()) return;
    // Only under the lock: another process may be putting its own journal there right now.
    std::unique_ptr<File> t = sys.open(table_, Mode::ReadWrite);
    TableLock lock(*t, LockKind::Exclusive, {}, std::chrono::milliseconds(0));
    if (!same()) return;
    // Read through the file system installed now: the held file's may be gone.
    if (generation_ != fsGeneration()) {
      held.reset();
      held = sys.open(path_, Mode::ReadOnly, false);
      if (!held->identity().sameFile(id_)) return;
    }
    if (idleMagic(*held)) sys.remove(path_);
  } catch (const DbError&) {
    // Left idle: harmless to everybody, and removed by the next writer.
  }
}

Commit::Pending& Commit::pending(File& f) {
  for (auto& p : files_)
    if (p->file == &f) return *p;
  auto p = std::make_unique<Pending>();
  p->file = &f;
  p->originalSize = p->newSize = p->keptOriginal = f.size();
  files_.push_back(std::move(p));
  return *files_.back();
}

void Commit::write(File& f, uint64_t off, const void* data, size_t n) {
  if (off > kMaxFileSize || n > kMaxFileSize - off)
    throw IoError(f.path(), Msg::IoWritePastAnySize, {std::to_string(off)}, EFBIG);
  Pending& p = pending(f);
  if (n == 0) return;
  auto& m = p.extents;
  // Writes in file order (a bulk change) go after the last extent: nothing to merge.
  if (m.empty() || off > std::prev(m.end())->first + std::prev(m.end())->second.size()) {
    m.emplace_hint(m.end(), off, std::string(static_cast<const char*>(data), n));
    p.newSize = std::max(p.newSize, off + n);
    return;
  }
  uint64_t lo = off, hi = off + n;
  auto it = m.upper_bound(off);
  if (it != m.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second.size() >= off) it = before;
  }
  std::vector<std::pair<uint64_t, std::string>> merged;
  while (it != m.end() && it->first <= hi) {
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->first + it->second.size());
    merged.emplace_back(it->first, std::move(it->second));
    it = m.erase(it);
  }
  std::string buf(hi - lo, '\0');
  for (auto& [o, b] : merged) std::copy(b.begin(), b.end(), buf.begin() + ptrdiff_t(o - lo));
  std::memcpy(buf.data() + (off - lo), data, n);
  m.emplace(lo, std::move(buf));
  p.newSize = std::max(p.newSize, off + n);
}

void Commit::write(File& f, uint64_t off, std::string&& bytes) {
  const size_t n = bytes.size();
  if (off > kMaxFileSize || n > kMaxFileSize - off)
    throw IoError(f.path(), Msg::IoWritePastAnySize, {std::to_string(off)}, EFBIG);
  Pending& p = pending(f);
  auto& m = p.extents;
  if (n > 0 && (m.empty() || off > std::prev(m.end())->first + std::prev(m.end())->second.size())) {
    m.emplace_hint(m.end(), off, std::move(bytes));
    p.newSize = std::max(p.newSize, off + n);
    return;
  }
  write(f, off, bytes.data(), n);
}

void Commit::readFrom(File& f, const Mapping& view) {
  for (auto& p : files_)
    if (p->file == &f) {
      p->view = &view;
      return;
    }
  // The view is of the whole file as it is: its size is the file's (checked again, with the
  // file's identity, when the journal is made).
  auto p = std::make_unique<Pending>();
  p->file = &f;
  p->originalSize = p->newSize = p->keptOriginal = view.size();
  p->view = &view;
  files_.push_back(std::move(p));
}

void Commit::truncate(File& f, uint64_t size) {
  if (size > kMaxFileSize)
    throw IoError(f.path(), Msg::IoCannotResize, {std::to_string(size)}, EFBIG);
  Pending& p = pending(f);
  p.newSize = size;
  p.keptOriginal = std::min(p.keptOriginal, size);
  auto& m = p.extents;
  auto it = m.lower_bound(size);
  m.erase(it, m.end());
  if (!m.empty()) {
    auto& last = *std::prev(m.end());
    if (last.first + last.second.size() > size) last.second.resize(size - last.first);
  }
}

uint64_t Commit::size(File& f) {
  for (auto& p : files_)
    if (p->file == &f) return p->newSize;
  return f.size();
}

void Commit::read(File& f, uint64_t off, void* buf, size_t n) {
  Pending* p = nullptr;
  for (auto& q : files_)
    if (q->file == &f) p = q.get();
  if (!p) return f.readAt(off, buf, n);
  if (off + n > p->newSize || off + n < off)
    throw IoError(f.path(), Msg::IoChangedWhileRead);
  auto* out = static_cast<uint8_t*>(buf);
  uint64_t fromFile = off < p->keptOriginal ? std::min<uint64_t>(n, p->keptOriginal - off) : 0;
  if (fromFile) f.readAt(off, out, fromFile);
  std::memset(out + fromFile, 0, n - fromFile);
  auto it = p->extents.upper_bound(off);
  if (it != p->extents.begin()) --it;
  for (; it != p->extents.end() && it->first < off + n; ++it) {
    uint64_t a = std::max(off, it->first), b = std::min(off + n, it->first + it->second.size());
    if (a < b) std::memcpy(out + (a - off), it->second.data() + (a - it->first), b - a);
  }
}

std::vector<Commit::Pending*> Commit::changed() {
  std::vector<Pending*> out;
  for (auto& p : files_)
    if (!p->extents.empty() || p->newSize != p->originalSize || p->keptOriginal != p->originalSize)
      out.push_back(p.get());
  return out;
}

// The original bytes a pending change overwrites: its extents inside what is kept of the file,
// and everything a truncation cuts.
std::vector<std::pair<uint64_t, uint64_t>> Commit::originalRanges(const Pending& p) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& [o, b] : p.extents) {
    if (o >= p.keptOriginal) break;
    out.emplace_back(o, std::min<uint64_t>(b.size(), p.keptOriginal - o));
  }
  if (p.keptOriginal < p.originalSize)
    out.emplace_back(p.keptOriginal, p.originalSize - p.keptOriginal);
  return out;
}

bool Commit::sameRuns(const Pending& p, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  if (ranges.size() != p.extents.size()) return false;
  size_t i = 0;
  for (const auto& [o, b] : p.extents) {
    if (ranges[i].first != o || ranges[i].second != b.size()) return false;
    ++i;
  }
  return true;
}

uint64_t Commit::journalSize() {
  uint64_t n = 8 + 4 + 4 + 8 + 8;
  for (Pending* p : changed()) {
    n += 4 + relativeName(*p->file).size() + 8 * 5 + 4 + 4;
    auto ranges = originalRanges(*p);
    if (!sameRuns(*p, ranges)) {
      std::vector<std::pair<uint64_t, uint64_t>> ext;
      for (const auto& [o, b] : p->extents) ext.emplace_back(o, b.size());
      for (const Group& g : groupRuns(ext))
        n += varSize(g.gap) + varSize(g.len) + varSize(g.count);
    }
    for (const Group& g : groupRuns(ranges))
      n += varSize(g.gap) + varSize(g.len) + varSize(g.count) + g.len * g.count;
  }
  if (!peers_.empty()) {
    n += 4;
    for (const std::string& p : peers_) n += 4 + p.size();
  }
  return n;
}

void Commit::alsoCovers(const std::string& tablePath) {
  if (dirName(tablePath) != dirName(table_))
    throw IoError(tablePath, Msg::IoNotBesideTable, {table_});
  std::string n = baseName(tablePath);
  if (n == baseName(table_) || std::find(peers_.begin(), peers_.end(), n) != peers_.end()) return;
  peers_.push_back(n);
  std::sort(peers_.begin(), peers_.end());
}

std::string Commit::relativeName(const File& f) const {
  if (dirName(f.path()) == dirName(table_)) return baseName(f.path());
  throw IoError(f.path(), Msg::IoNotBesideTable, {table_});
}

std::string Commit::journalBytes(const std::vector<Pending*>& files, Originals& originals) {
  std::string j(kMagic, 8);
  // Room for the originals up front: a journal of many megabytes is not copied as it grows.
  {
    uint64_t bytes = 0;
    for (Pending* p : files)
      for (const auto& [o, len] : originalRanges(*p)) bytes += len;
    j.reserve(size_t(std::min<uint64_t>(bytes, kMaxFileSize)) + 4096 * (files.size() + 1));
  }
  const uint32_t version = peers_.empty() ? kVersionKept : kVersionPeers;
  put32(j, version);
  put32(j, uint32_t(files.size()));
  put64(j, 0);  // total length, set below
  originals.clear();
  for (Pending* p : files) {
    std::string name = relativeName(*p->file);
    Identity id = p->file->identity();
    if (id.size != p->originalSize)
      throw IoError(p->file->path(), Msg::IoChangedWhilePrepared);
    put32(j, uint32_t(name.size()));
    j += name;
    put64(j, id.dev);
    put64(j, id.ino);
    put64(j, p->originalSize);
    put64(j, p->newSize);
    WordHash h;
    for (const auto& [o, b] : p->extents) h.add(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    put64(j, h.h);
    auto ranges = originalRanges(*p);
    if (sameRuns(*p, ranges)) {
      put32(j, kSameAsRanges);
    } else {
      put32(j, uint32_t(p->extents.size()));
      std::vector<std::pair<uint64_t, uint64_t>> ext;
      for (const auto& [o, b] : p->extents) ext.emplace_back(o, b.size());
      for (const Group& g : groupRuns(ext)) {
        putVar(j, g.gap);
        putVar(j, g.len);
        putVar(j, g.count);
      }
    }
    put32(j, uint32_t(ranges.size()));
    // The originals go straight into the journal; the in-process rollback reads them there.
    std::vector<Original> saved;
    std::unique_ptr<Mapping> own;
    const Mapping* view = p->view && !p->view->torn() ? p->view : nullptr;
    if (!view && ranges.size() > kMapAbove) view = (own = p->file->map()).get();
    for (const Group& g : groupRuns(ranges)) {
      putVar(j, g.gap);
      putVar(j, g.len);
      putVar(j, g.count);
      for (size_t i = g.first; i < g.first + g.count; ++i) {
        auto [o, len] = ranges[i];
        size_t at = j.size();
        if (view && o + len <= view->size()) {
          j.append(reinterpret_cast<const char*>(view->data()) + o, len);
        } else {
          j.resize(at + len);
          p->file->readAt(o, j.data() + at, len);
        }
        saved.push_back({o, at, len});
      }
    }
    if (view) view->checkTorn();
    originals.push_back(std::move(saved));
  }
  if (!peers_.empty()) {
    put32(j, uint32_t(peers_.size()));
    for (const std::string& n : peers_) {
      put32(j, uint32_t(n.size()));
      j += n;
    }
  }
  uint64_t total = j.size() + 8;
  for (int i = 0; i < 8; ++i) j[16 + i] = char(total >> (8 * i));
  put64(j, journalChecksum(version, reinterpret_cast<const uint8_t*>(j.data()), j.size()));
  return j;
}

void Commit::apply(const std::vector<Pending*>& files) {
  for (Pending* p : files) {
    File& f = *p->file;
    if (p->keptOriginal < p->originalSize) f.truncate(p->keptOriginal);
    uint64_t end = p->keptOriginal;
    std::vector<uint8_t> span;
    for (auto it = p->extents.begin(); it != p->extents.end();) {
      // Extents on the same or the next page go out as one write of the span: the bytes in
      // between are the file's own (we hold the lock), and no page is written that the change
      // does not touch. Only where the file keeps its bytes: a gap past them reads as zeros.
      uint64_t lo = it->first, hi = lo + it->second.size();
      auto next = std::next(it);
      while (next != p->extents.end() && next->first <= p->keptOriginal &&
             (next->first >> 12) <= ((hi - 1) >> 12) + 1 &&
             next->first + next->second.size() - lo <= kSpanMax) {
        hi = next->first + next->second.size();
        ++next;
      }
      const Mapping* view = p->view && !p->view->torn() ? p->view : nullptr;
      if (std::next(it) == next) {
        f.writeAt(lo, it->second.data(), it->second.size());
      } else {
        // The bytes in between as the file holds them: from the caller's view where there is
        // one (a copy, not a read call), then the new bytes over them, and one write.
        span.resize(hi - lo);
        const uint64_t have = std::min(hi, p->keptOriginal) - lo;
        if (view && lo + have <= view->size()) {
          std::memcpy(span.data(), view->data() + lo, have);
          view->checkTorn();
        } else {
          f.readAt(lo, span.data(), have);
        }
        for (auto e = it; e != next; ++e)
          std::memcpy(span.data() + (e->first - lo), e->second.data(), e->second.size());
        f.writeAt(lo, span.data(), span.size());
      }
      end = std::max<uint64_t>(end, hi);
      it = next;
    }
    if (end != p->newSize) f.truncate(p->newSize);
  }
  // Every file's writes go out at once; each sync then waits for its own, mostly under way.
  if (files.size() > 1)
    for (Pending* p : files) p->file->startWriteback();
  for (Pending* p : files) p->file->sync();
}

bool Commit::rollBack(const std::vector<Pending*>& files, const Originals& originals,
                      const std::string& journal) {
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      File& f = *files[i]->file;
      f.truncate(files[i]->originalSize);
      for (const Original& o : originals[i]) f.writeAt(o.offset, journal.data() + o.at, o.len);
      f.sync();
    }
    return true;
  } catch (const DbError&) {
    return false;
  }
}

void Commit::commit() {
  std::vector<Pending*> files = changed();
  if (files.empty()) {
    clear();
    return;
  }
  struct Cleared {
    Commit& c;
    ~Cleared() { c.clear(); }
  } cleared{*this};

  FileSystem& sys = fs();
  Originals originals;
  std::string j = journalBytes(files, originals);
  if (!peers_.empty()) return commitLinked(files, originals, j);
  if (kept_) return commitKept(files, originals, j);

  // (1) The journal, durable before any byte of the table changes.
  std::unique_ptr<File> jf;
  try {
    if (sys.tryStat(journal_)) removeIdle(sys, journal_);
    jf = sys.create(journal_);
  } catch (const IoError& e) {
    if (e.errorNumber() == EEXIST)
      throw IoError(journal_, Msg::IoJournalThere, {}, EEXIST);
    throw;
  }
  try {
    jf->writeAt(0, j.data(), j.size());
    jf->sync();
    sys.syncDir(dirName(journal_));
  } catch (const DbError&) {
    jf.reset();
    try {
      sys.remove(journal_);
    } catch (const DbError&) {
      // A journal that is not whole is discarded by the next recovery; one that is whole rolls
      // back untouched files: harmless either way.
    }
    throw;
  }

  // (2) The change itself.
  try {
    apply(files);
  } catch (const DbError& e) {
    if (!rollBack(files, originals, j))
      throw CommitBroken(table_, Msg::IoChangeFailedBroken, {nested(e)});
    try {
      sys.remove(journal_);
    } catch (const DbError&) {
      // Rolling back again at the next open restores the same bytes.
    }
    throw;
  }

  // (3) The change is durable; retire the journal. If it cannot be removed, emptying it makes it
  // torn (discarded, not rolled back); failing that, the change must be taken back, or the next
  // opener would undo it anyway behind the caller's back.
  try {
    sys.remove(journal_);
    return;
  } catch (const DbError& e) {
    try {
      jf->truncate(0);
      jf->sync();
      return;
    } catch (const DbError&) {
    }
    if (!rollBack(files, originals, j))
      throw CommitBroken(table_, Msg::IoChangeUnfinishedBroken, {nested(e)});
    throw;
  }
}

// The same steps with the kept journal: rewritten in place (its folder entry is durable since
// it was made), marked idle afterwards without a sync.
void Commit::commitKept(const std::vector<Pending*>& files, Originals& originals,
                        const std::string& j) {
  FileSystem& sys = fs();
  Journal& kept = *kept_;
  File& jf = kept.acquire();
  std::unique_ptr<File> retired;  // keeps jf open once the Journal lets go of it
  auto markIdle = [&]() -> bool {
    try {
      jf.writeAt(0, kIdle, 8);
      return true;
    } catch (const DbError&) {
    }
    retired = kept.drop();
    try {
      sys.remove(journal_);
      return true;
    } catch (const DbError&) {
      return false;
    }
  };

  // (1) A tear leaves the old idle header, or a length or checksum that does not hold: torn,
  // and the files untouched.
  try {
    // Left as long as it is (its size unchanged, its sync is cheaper), unless far longer than
    // needed now: the space of a bulk change's journal is given back at the next small one.
    // Its size is known without asking the file: what the longest write made it.
    kept.size_ = std::max<uint64_t>(kept.size_, j.size());
    jf.writeAt(0, j.data(), j.size());
    if (kept.size_ > 2 * uint64_t(j.size()) + kShrinkSlack) {
      jf.truncate(j.size());
      kept.size_ = j.size();
    }
    jf.sync();
  } catch (const DbError&) {
    markIdle();  // whole or not, nothing of the change has reached the files
    throw;
  }

  // (2)
  try {
    apply(files);
  } catch (const DbError& e) {
    if (!rollBack(files, originals, j)) {
      retired = kept.drop();  // hot: it must stay for the next opener
      throw CommitBroken(table_, Msg::IoChangeFailedBroken, {nested(e)});
    }
    markIdle();  // if it stays whole, rolling back again restores the same bytes
    throw;
  }

  // (3) Not synced: a whole journal that comes back finds the change whole and lets it stand.
  if (markIdle()) return;
  try {
    jf.truncate(0);
    jf.sync();
    return;
  } catch (const DbError&) {
  }
  if (!rollBack(files, originals, j))
    throw CommitBroken(table_, Msg::IoUnfinishedBroken, {});
  throw IoError(journal_, Msg::IoJournalNotRetired);
}

// A change across tables: the main journal and a link beside every other table, all durable
// before any byte changes; afterwards the main journal goes first, durably, then the links.
void Commit::commitLinked(const std::vector<Pending*>& files, Originals& originals,
                          const std::string& j) {
  FileSystem& sys = fs();
  const std::string dir = dirName(journal_);
  std::vector<std::string> links;
  for (const std::string& n : peers_) links.push_back(journalPathFor(join(dir, n)));
  std::vector<std::string> made;  // journal files of ours in place, main first
  auto removeMade = [&] {
    for (const std::string& p : made) {
      try {
        sys.remove(p);
      } catch (const DbError&) {
        // A main journal left whole rolls back untouched files; a link left alone is stale.
      }
    }
    made.clear();
  };
  auto put = [&](const std::string& path, const std::string& bytes) {
    std::unique_ptr<File> f;
    try {
      if (sys.tryStat(path)) removeIdle(sys, path);
      f = sys.create(path);
    } catch (const IoError& e) {
      if (e.errorNumber() == EEXIST) throw IoError(path, Msg::IoJournalThere, {}, EEXIST);
      throw;
    }
    made.push_back(path);
    f->writeAt(0, bytes.data(), bytes.size());
    f->sync();
  };

  // (1)
  try {
    put(journal_, j);
    std::string link = linkBytes(baseName(journal_), journalSum(j));
    for (const std::string& l : links) put(l, link);
    sys.syncDir(dir);
  } catch (const DbError&) {
    removeMade();
    throw;
  }

  // (2)
  try {
    apply(files);
  } catch (const DbError& e) {
    if (!rollBack(files, originals, j))
      throw CommitBroken(table_, Msg::IoChangeFailedBroken, {nested(e)});
    removeMade();
    throw;
  }

  // (3) The links may only outlive the main journal, never the other way round: a link alone
  // is stale, a main journal alone would be rolled back without the other tables' knowledge.
  try {
    sys.remove(journal_);
  } catch (const DbError& e) {
    bool emptied = false;
    try {
      std::unique_ptr<File> jf = sys.open(journal_, Mode::ReadWrite, false);
      jf->truncate(0);
      jf->sync();
      emptied = true;
    } catch (const DbError&) {
    }
    if (!emptied) {
      if (!rollBack(files, originals, j))
        throw CommitBroken(table_, Msg::IoChangeUnfinishedBroken, {nested(e)});
      throw;
    }
  }
  try {
    sys.syncDir(dir);
  } catch (const DbError&) {
    // The main journal may come back after a power loss: its links stay to lead every table's
    // opener to it (it finds the change whole and lets it stand); otherwise they are stale.
    return;
  }
  for (const std::string& l : links) {
    try {
      sys.remove(l);
    } catch (const DbError&) {
    }
  }
}

bool journalMayBeHot(const std::string& tablePath) {
  FileSystem& sys = fs();
  const std::string jp = journalPathFor(tablePath);
  if (!sys.tryStat(jp)) return false;
  try {
    std::unique_ptr<File> jf = sys.open(jp, Mode::ReadOnly, false);
    return !idleMagic(*jf);
  } catch (const IoError&) {
    return true;
  }
}

namespace {

// The tables of a change across tables other than the ones the caller holds, locked in name
// order (the order every multi-table writer takes them in).
struct PeerLocks {
  std::vector<std::unique_ptr<File>> files;
  std::vector<std::unique_ptr<TableLock>> locks;
};

bool heldBy(const std::vector<std::string>& held, const std::string& dir, const std::string& name) {
  for (const std::string& h : held)
    if (dirName(h) == dir && baseName(h) == name) return true;
  return false;
}

// Rolls back (or lets stand) the whole journal `bytes` found at the journal of `table`, under
// the locks of every table it covers.
JournalState recoverMain(const std::string& table, const std::string& bytes, bool canWrite,
                         const std::vector<std::string>& held) {
  FileSystem& sys = fs();
  const std::string jp = journalPathFor(table);
  std::vector<JournalFile> files;
  std::vector<std::string> peers;
  bool whole = parseJournal(bytes, files, &peers);
  for (const JournalFile& f : files) whole = whole && safeName(f.name);
  for (const std::string& p : peers) whole = whole && safeName(p);

  const std::string dir = dirName(table), self = baseName(table);
  auto isTable = [&](const std::string& name) {
    return name == self || std::find(peers.begin(), peers.end(), name) != peers.end();
  };
  std::vector<std::string> group = peers;
  group.push_back(self);
  std::sort(group.begin(), group.end());
  PeerLocks peerLocks;
  if (!canWrite) {
    if (!whole) return JournalState::None;  // cut short before any file was touched
    // A writer under way holds the caller's table: the other tables' locks tell nothing (a
    // change across tables takes all of them before its journal is made).
    for (const std::string& n : group) {
      std::string path = join(dir, n);
      if (!heldBy(held, dir, n) || !sys.tryStat(path)) continue;
      std::unique_ptr<File> t = sys.open(path, Mode::ReadOnly);
      if (t->lockedElsewhere(kTableLockRange, LockKind::Shared)) return JournalState::Busy;
    }
    std::vector<std::unique_ptr<File>> targets;
    for (const JournalFile& jfile : files) {
      std::string path = join(dir, jfile.name);
      targets.push_back(sys.tryStat(path) ? sys.open(path, Mode::ReadOnly, isTable(jfile.name))
                                          : nullptr);
    }
    return changeComplete(files, targets) ? JournalState::None : JournalState::HotReadOnly;
  }
  if (!whole) {
    sys.remove(jp);
    return JournalState::Discarded;
  }
  // The files of every table are put back only under its lock (the caller holds its own: the
  // table the journal lies beside, or the one a link led here from).
  for (const std::string& n : group) {
    if (heldBy(held, dir, n)) continue;
    std::string path = join(dir, n);
    if (!sys.tryStat(path)) continue;
    peerLocks.files.push_back(sys.open(path, Mode::ReadWrite));
    peerLocks.locks.push_back(std::make_unique<TableLock>(*peerLocks.files.back(), LockKind::Exclusive));
  }
  auto dropLinks = [&] {
    for (const std::string& n : peers) {
      std::string lp = journalPathFor(join(dir, n));
      try {
        std::unique_ptr<File> lf = sys.open(lp, Mode::ReadOnly, false);
        std::string l = readWhole(*lf), name;
        uint64_t sum = 0;
        lf.reset();
        if (parseLink(l, name, sum) && name == baseName(jp) && sum == journalSum(bytes))
          sys.remove(lp);
      } catch (const DbError&) {
        // Gone already, or not ours: a later recovery looks at it on its own.
      }
    }
  };
  // Every file is opened (and checked) before any is written: a journal that cannot be
  // played back whole is not played back in part.
  std::vector<std::unique_ptr<File>> targets;
  for (const JournalFile& jfile : files) {
    std::string path = join(dir, jfile.name);
    if (!sys.tryStat(path)) {  // gone since: nothing there to put back
      targets.emplace_back();
      continue;
    }
    // Only the tables themselves may be reached through a link: a name read from a file never
    // leads the rollback out of the folder.
    targets.push_back(sys.open(path, Mode::ReadWrite, isTable(jfile.name)));
    // A commit that shrank a file journals every byte it cut, so putting the size back never
    // leaves a gap; a journal that would grow a file beyond its ranges is not one of ours.
    uint64_t covered =
        jfile.ranges.empty() ? 0 : jfile.ranges.back().offset + jfile.ranges.back().bytes.size();
    if (jfile.originalSize > targets.back()->size() && covered != jfile.originalSize) {
      targets.clear();
      sys.remove(jp);
      if (!peers.empty()) {
        sys.syncDir(dir);
        dropLinks();
      }
      return JournalState::Discarded;
    }
  }
  JournalState result = JournalState::RolledBack;
  if (changeComplete(files, targets)) {
    // Written whole: it stands. Synced before the journal goes, which a kill may have kept
    // from happening.
    for (auto& f : targets)
      if (f) f->sync();
    result = JournalState::Finished;
  } else {
    for (size_t i = 0; i < files.size(); ++i) {
      File* f = targets[i].get();
      if (!f) continue;
      f->truncate(files[i].originalSize);
      for (const JournalRange& r : files[i].ranges) {
        if (r.offset + r.bytes.size() > files[i].originalSize) continue;  // never past the original
        f->writeAt(r.offset, r.bytes.data(), r.bytes.size());
      }
    }
    for (auto& f : targets)
      if (f) f->sync();
  }
  sys.remove(jp);
  if (result == JournalState::RolledBack || !peers.empty()) sys.syncDir(dir);
  if (!peers.empty()) {
    dropLinks();
    sys.syncDir(dir);
  }
  return result;
}

}  // namespace

JournalState recoverIfHot(const std::string& tablePath, bool canWrite,
                          const std::vector<std::string>& held) {
  FileSystem& sys = fs();
  const std::string jp = journalPathFor(tablePath);
  if (!sys.tryStat(jp)) return JournalState::None;

  std::string bytes;
  try {
    std::unique_ptr<File> jf = sys.open(jp, Mode::ReadOnly, false);
    // Kept by a holder between its commits: no change under way or interrupted.
    if (idleMagic(*jf)) return JournalState::None;
    bytes = readWhole(*jf);
  } catch (const IoError& e) {
    // A link, folder or FIFO by that name is nothing we wrote: the files were never changed
    // through it. A reader goes on; a writer cannot put its own journal there.
    if (!canWrite) return JournalState::None;
    throw IoError(jp, Msg::IoInTheWayOfJournal, {nested(e)});
  }
  std::vector<std::string> holding = held;
  holding.push_back(tablePath);
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kLink, 8) == 0) {
    // This table is one of several a change covered: the main journal beside another decides.
    std::string name, main;
    uint64_t sum = 0;
    bool live = parseLink(bytes, name, sum) && safeName(name) && name.size() > 8 &&
                name.compare(name.size() - 8, 8, "-journal") == 0;
    const std::string mainPath = join(dirName(tablePath), name);
    if (live) {
      try {
        std::unique_ptr<File> mf = sys.open(mainPath, Mode::ReadOnly, false);
        main = readWhole(*mf);
      } catch (const IoError&) {
        live = false;
      }
      std::vector<JournalFile> files;
      std::vector<std::string> peers;
      live = live && journalSum(main) == sum && parseJournal(main, files, &peers) &&
             std::find(peers.begin(), peers.end(), baseName(tablePath)) != peers.end();
    }
    if (!live) {
      // Its change finished or was rolled back: the link is left over.
      if (!canWrite) return JournalState::None;
      sys.remove(jp);
      return JournalState::Discarded;
    }
    JournalState st = recoverMain(mainPath.substr(0, mainPath.size() - 8), main, canWrite, holding);
    return st;
  }
  return recoverMain(tablePath, bytes, canWrite, holding);
}

}  // namespace dbe::io
