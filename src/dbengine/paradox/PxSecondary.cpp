#include "PxSecondary.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "PxCodec.h"

namespace dbe::px {

namespace {

uint32_t tableKeyBytes(const PxHeader& t) {
  uint32_t n = 0;
  for (int i = 0; i < t.keyFields; ++i) n += t.widths[size_t(i)];
  return n;
}
uint32_t fieldOffset(const PxHeader& t, int f) {
  uint32_t o = 0;
  for (int i = 0; i < f; ++i) o += t.widths[size_t(i)];
  return o;
}
uint32_t getU16S(const char* p) {
  return uint32_t(((uint8_t(p[0]) ^ 0x80) << 8) | uint8_t(p[1]));
}
uint32_t getU32S(const char* p) {
  return (getU16S(p) << 16) | (uint32_t(uint8_t(p[2])) << 8) | uint8_t(p[3]);
}
void putS(char* p, int bytes, uint32_t v) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = char(v & 0xFF);
  p[0] = char(uint8_t(p[0]) ^ 0x80);
}

// The order of n X records of L bytes each, back to back in `flat` in chain order, as a stable
// sort by d.order gives it. Where the bytes after the index fields already ascend along the
// chain (the key of a keyed table, the record number of an unkeyed one), a stable sort by the
// index fields alone gives that order; for short index fields that sort is a radix sort of
// their bytes (a descending field's bytes complemented).
std::vector<uint32_t> indexOrder(const SecondaryDef& d, const std::string& flat, size_t n) {
  const size_t L = d.recordSize, P = d.indexBytes;
  const uint8_t* f = reinterpret_cast<const uint8_t*>(flat.data());
  std::vector<uint32_t> cur(n);
  for (size_t i = 0; i < n; ++i) cur[i] = uint32_t(i);
  if (n < 2) return cur;
  bool radix = P > 0 && P <= 16 && P < L;
  for (size_t i = 1; i < n && radix; ++i)
    radix = std::memcmp(f + i * L + P, f + (i - 1) * L + P, L - P) >= 0;
  if (!radix) {
    std::stable_sort(cur.begin(), cur.end(), [&](uint32_t a, uint32_t b) {
      return d.order.compare(f + a * L, f + b * L, uint32_t(L)) < 0;
    });
    return cur;
  }
  std::vector<uint8_t> flip(P, 0);
  for (const KeyOrder::Seg& g : d.order.segs)
    for (uint32_t b = g.offset; b < g.offset + g.length && b < P; ++b) flip[b] = g.descending ? 0xFF : 0;
  if (P <= 8) {
    // The index bytes as one number each, carried along with the record's place.
    struct Item {
      uint64_t key;
      uint32_t at;
    };
    std::vector<Item> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      uint64_t k = 0;
      for (size_t p = 0; p < P; ++p) k = (k << 8) | uint8_t(f[i * L + p] ^ flip[p]);
      a[i] = {k, uint32_t(i)};
    }
    // The lowest digit first (two bytes a digit for many records, else one); a pass where all
    // records agree is skipped.
    const size_t step = n >= 65536 ? 2 : 1;
    const uint64_t mask = step == 2 ? 0xFFFF : 0xFF;
    std::vector<size_t> count(size_t(mask) + 2);
    for (size_t p = 0; p < P; p += step) {
      const int shift = int(8 * p);
      std::fill(count.begin(), count.end(), 0);
      for (size_t i = 0; i < n; ++i) ++count[((a[i].key >> shift) & mask) + 1];
      if (count[((a[0].key >> shift) & mask) + 1] == n) continue;
      for (size_t v = 0; v <= mask; ++v) count[v + 1] += count[v];
      for (size_t i = 0; i < n; ++i) b[count[(a[i].key >> shift) & mask]++] = a[i];
      a.swap(b);
    }
    for (size_t i = 0; i < n; ++i) cur[i] = a[i].at;
    return cur;
  }
  std::vector<uint32_t> next(n);
  for (size_t p = P; p-- > 0;) {
    size_t count[257] = {};
    for (size_t i = 0; i < n; ++i) ++count[(f[i * L + p] ^ flip[p]) + 1];
    if (*std::max_element(count + 1, count + 257) == n) continue;  // one value: order stays
    for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
    for (size_t i = 0; i < n; ++i) next[count[f[size_t(cur[i]) * L + p] ^ flip[p]]++] = cur[i];
    cur.swap(next);
  }
  return cur;
}

// The X records a table calls for, back to back in chain order; their count in `n` and in
// `order` where each stands in index order.
std::string flatXRecordsOfTable(const SecondaryDef& d, const PageStore& table, size_t& n,
                                std::vector<uint32_t>& order) {
  PxHeader h = readPxHeader(table);
  const size_t L = d.recordSize;
  // Where each byte run of an X record comes from in the table record (as xRecordOf has it).
  struct Run {
    uint32_t from, len;
  };
  std::vector<Run> runs;
  size_t fixed = 0;
  for (int f : d.fields) runs.push_back({fieldOffset(h, f), h.widths[size_t(f)]});
  if (d.keyedTable) runs.push_back({0, tableKeyBytes(h)});
  for (const Run& r : runs) {
    if (r.from + r.len > h.recordSize) throw CorruptFile(Msg::PxRecordSize, table.name(), {});
    fixed += r.len;
  }
  if (fixed + (d.keyedTable ? 2 : 8) != L) throw CorruptFile(Msg::PxRecordSize, table.name(), {});
  std::string flat;
  // The header's count is not trusted for the room: no more records than the file holds.
  flat.reserve(size_t(std::min<uint64_t>(h.numRecords, table.size() / std::max<uint32_t>(h.recordSize, 1))) * L);
  std::vector<bool> seen(h.fileBlocks + 1, false);
  std::string recs, x(L, '\0');
  uint32_t prev = 0, tupNo = 0;
  for (uint32_t b = h.firstBlock; b;) {
    if (b > h.fileBlocks || seen[b]) throw CorruptFile(Msg::PxChainDamaged, table.name(), {});
    seen[b] = true;
    BlockHead bh = readBlockHead(table, h, b);
    if (bh.prev != prev) throw CorruptFile(Msg::PxChainBackLinks, table.name(), {});
    recs.resize(size_t(bh.count) * h.recordSize);
    if (!recs.empty()) table.read(h.blockOffset(b) + 6, &recs[0], recs.size());
    for (uint32_t i = 0; i < bh.count; ++i) {
      const char* rec = recs.data() + size_t(i) * h.recordSize;
      char* o = &x[0];
      for (const Run& r : runs) {
        std::memcpy(o, rec + r.from, r.len);
        o += r.len;
      }
      ++tupNo;
      if (d.keyedTable) {
        putS(o, 2, b);
      } else {
        putS(o, 4, tupNo);
        putS(o + 4, 2, b);
        putS(o + 6, 2, i);
      }
      flat.append(x);
    }
    prev = b;
    b = bh.next;
  }
  n = flat.size() / L;
  order = indexOrder(d, flat, n);
  return flat;
}

}  // namespace

bool isSecondaryFile(std::string_view stem, std::string_view file, char kind) {
  auto low = [](char c) { return char(std::tolower(uint8_t(c))); };
  if (file.size() != stem.size() + 4 || file[stem.size()] != '.') return false;
  for (size_t i = 0; i < stem.size(); ++i)
    if (low(file[i]) != low(stem[i])) return false;
  std::string_view ext = file.substr(stem.size() + 1);
  return low(ext[0]) == low(kind) &&
         (std::isdigit(uint8_t(ext[1])) || low(ext[1]) == 'g') && std::isxdigit(uint8_t(ext[2]));
}

std::string pairedTreeName(std::string_view xFile) {
  std::string y(xFile);
  if (y.size() >= 3) {
    char& c = y[y.size() - 3];
    if (c == 'X') c = 'Y';
    else if (c == 'x') c = 'y';
  }
  return y;
}

SecondaryDef describeSecondary(const PxHeader& table, const PxHeader& x, const PxHeader& y,
                               const std::string& xName) {
  auto bad = [&](Msg m, std::vector<std::string> more = {}) { return CorruptFile(m, xName, std::move(more)); };
  if (table.fileType != 0 && table.fileType != 2) throw bad(Msg::PxXTableNotTable);
  if (x.fileType != 3 && x.fileType != 5 && x.fileType != 6 && x.fileType != 8)
    throw bad(Msg::PxXNotSecondary);
  SecondaryDef d;
  d.composite = x.fileType == 6 || x.fileType == 8;
  d.maintained = x.fileType == 5 || x.fileType == 8;
  d.keyedTable = table.fileType == 0;
  d.name = x.indexName;
  d.sortId = x.sortId;
  int tail = d.keyedTable ? table.keyFields + 1 : 3;
  int m = x.numFields - tail;
  if (m < 1 || m > 16 || x.fieldNumbers.size() != size_t(x.numFields))
    throw bad(Msg::PxXFieldsKey);
  if (x.keyFields != m + (d.keyedTable ? table.keyFields : 2))
    throw bad(Msg::PxXKeyCount);
  uint32_t off = 0;
  for (int i = 0; i < m; ++i) {
    uint16_t n = x.fieldNumbers[size_t(i)];
    int f = int(n & 0x7FFF) - 1;
    if (f < 0 || f >= table.numFields) throw bad(Msg::PxXNoSuchField);
    if (x.codes[size_t(i)] != table.codes[size_t(f)] || x.widths[size_t(i)] != table.widths[size_t(f)])
      throw bad(Msg::PxXFieldDiffers, {std::to_string(i + 1), std::to_string(f + 1)});
    if (isBlobCode(x.codes[size_t(i)])) throw bad(Msg::PxXBlobField);
    d.fields.push_back(f);
    d.descending.push_back(n & 0x8000);
    d.order.segs.push_back({off, x.widths[size_t(i)], bool(n & 0x8000)});
    off += x.widths[size_t(i)];
  }
  d.indexBytes = off;
  if (d.keyedTable) {
    for (int k = 0; k < table.keyFields; ++k) {
      size_t i = size_t(m + k);
      if (x.codes[i] != table.codes[size_t(k)] || x.widths[i] != table.widths[size_t(k)])
        throw bad(Msg::PxXKeyCopy);
    }
    if (x.codes.back() != kShort) throw bad(Msg::PxXLastField);
  } else {
    size_t i = size_t(m);
    if (x.codes[i] != kLong || x.codes[i + 1] != kShort || x.codes[i + 2] != kShort)
      throw bad(Msg::PxXSlotFields);
  }
  d.recordSize = x.recordSize;
  d.keyLen = x.recordSize - 2;
  for (size_t i = 0; i < size_t(m); ++i) d.codes.push_back(x.codes[i]);
  // The fields after the index fields order the records too (all but the last short), one
  // segment each so that a sort order can tell alpha fields.
  for (size_t i = size_t(m); off < d.keyLen; ++i) {
    d.order.segs.push_back({off, x.widths[i], false});
    d.codes.push_back(x.codes[i]);
    off += x.widths[i];
  }
  d.order.length = d.keyLen;
  if (!y.isIndex() || y.recordSize != d.keyLen + 6) throw bad(Msg::PxXTreeFile);
  return d;
}

std::string xRecordOf(const SecondaryDef& d, const PxHeader& table, std::string_view record,
                      const RecordPlace& at) {
  std::string x;
  x.reserve(d.recordSize);
  for (int f : d.fields) x.append(record.substr(fieldOffset(table, f), table.widths[size_t(f)]));
  if (d.keyedTable) {
    x.append(record.substr(0, tableKeyBytes(table)));
    char h[2];
    putS(h, 2, at.block);
    x.append(h, 2);
  } else {
    char t[8];
    putS(t, 4, at.tupNo);
    putS(t + 4, 2, at.block);
    putS(t + 6, 2, at.slot);
    x.append(t, 8);
  }
  return x;
}

XTarget targetOf(const SecondaryDef& d, const PxHeader& table, std::string_view xrec) {
  XTarget t;
  const char* p = xrec.data() + d.indexBytes;
  if (d.keyedTable) {
    uint32_t k = tableKeyBytes(table);
    t.key.assign(p, k);
    t.place.block = getU16S(p + k);
  } else {
    t.place.tupNo = getU32S(p);
    t.place.block = getU16S(p + 4);
    t.place.slot = getU16S(p + 6);
  }
  return t;
}

std::vector<std::string> xRecordsOfTable(const SecondaryDef& d, const PageStore& table) {
  size_t n = 0;
  std::vector<uint32_t> order;
  std::string flat = flatXRecordsOfTable(d, table, n, order);
  std::vector<std::string> out;
  out.reserve(n);
  for (uint32_t i : order) out.push_back(flat.substr(size_t(i) * d.recordSize, d.recordSize));
  return out;
}

std::vector<std::string> xRecordsOfBlocks(const SecondaryDef& d, const PageStore& table,
                                          const std::set<uint32_t>& blocks) {
  if (!d.keyedTable)
    throw DbError(Msg::PxUnkeyedChain, {table.name()});
  PxHeader h = readPxHeader(table);
  std::vector<std::string> out;
  for (uint32_t b : blocks) {
    if (b == 0 || b > h.fileBlocks) continue;  // a block the change freed past the end
    BlockHead bh = readBlockHead(table, h, b);
    std::string recs = readBlockRecords(table, h, b, bh);
    for (uint32_t i = 0; i < bh.count; ++i)
      out.push_back(xRecordOf(d, h, std::string_view(recs).substr(size_t(i) * h.recordSize, h.recordSize),
                              {b, 0, 0}));
  }
  return out;
}

SecondaryIndex::SecondaryIndex(PageStore& x, PageStore& y, const PxHeader& table)
    : x_(x), y_(y), xh_(readPxHeader(x)),
      def_(describeSecondary(table, xh_, readPxHeader(y), x.name())),
      tree_(y, def_.order) {}

std::vector<std::string> SecondaryIndex::list() const { return readChain(x_, xh_); }

std::vector<std::string> SecondaryIndex::seek(std::string_view value, size_t limit) const {
  if (value.size() > def_.keyLen) value = value.substr(0, def_.keyLen);
  PlanningStore xs(x_);
  KeyedFile f(xs, tree_, def_.order);
  return f.scanPrefix(value, limit);
}

std::string SecondaryIndex::check(const std::vector<std::string>& expected) const {
  try {
    std::vector<uint32_t> blocks;
    std::vector<std::string> recs = readChain(x_, xh_, &blocks);
    if (xh_.numRecords != recs.size())
      return "the index header counts " + std::to_string(xh_.numRecords) + " records, its blocks " +
             std::to_string(recs.size());
    if (recs.size() != expected.size())
      return "the index holds " + std::to_string(recs.size()) + " records, the table " +
             std::to_string(expected.size());
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i] != expected[i])
        return "index record " + std::to_string(i + 1) + " differs from the table's";
    std::vector<TreeEntry> leaf;
    for (size_t i = 0; i < recs.size(); ++i)
      if (i == 0 || blocks[i] != blocks[i - 1]) leaf.push_back({recs[i].substr(0, def_.keyLen), blocks[i], 0});
    for (size_t i = 0, j = 0; i < recs.size(); ++i) {
      if (i && blocks[i] != blocks[i - 1]) ++j;
      ++leaf[j].count;
    }
    std::string t = tree_.check(leaf);
    return t.empty() ? t : "the index tree: " + t;
  } catch (const DbError& e) {
    return e.what();
  }
}

std::string SecondaryIndex::staleness(const PxHeader& table, uint8_t tableCounter) const {
  if (xh_.numRecords != table.numRecords)
    return nested(Msg::PxWhySecCount, {std::to_string(xh_.numRecords), std::to_string(table.numRecords)});
  // A maintained index follows every change (its counter need not: one real index carries
  // its table's counter plus one); one that is not maintained is out of date once the table's
  // counter has moved past its own.
  std::string head = x_.readString(0, 0x30);
  if (!def_.maintained && uint8_t(head[0x2E]) != tableCounter)
    return nested(Msg::PxWhySecOlder);
  return {};
}

XChange xChangeFor(const SecondaryDef& d, const PxHeader& table, std::string_view oldRecord,
                   const RecordPlace& oldAt, std::string_view newRecord, const RecordPlace& newAt) {
  XChange c;
  if (!oldRecord.empty()) c.before = xRecordOf(d, table, oldRecord, oldAt);
  if (!newRecord.empty()) c.after = xRecordOf(d, table, newRecord, newAt);
  if (c.before == c.after) c = XChange{};
  return c;
}

std::vector<XChange> xChangesBetween(const SecondaryDef& d, std::vector<std::string> before,
                                     std::vector<std::string> after) {
  auto key = [&](const std::string& a) { return std::string_view(a).substr(0, d.keyLen); };
  auto less = [&](const std::string& a, const std::string& b) {
    int c = d.order.compare(key(a), key(b));
    return c < 0 || (c == 0 && a < b);
  };
  // Records alike on both sides (most of those of a block a change touched) cancel out first:
  // those at the same place in both lists, then the rest compared as plain bytes; only what
  // is left is put in index order.
  {
    size_t n = std::min(before.size(), after.size());
    std::vector<std::string> b, a;
    for (size_t i = 0; i < n; ++i) {
      if (before[i] == after[i]) continue;
      b.push_back(std::move(before[i]));
      a.push_back(std::move(after[i]));
    }
    for (size_t i = n; i < before.size(); ++i) b.push_back(std::move(before[i]));
    for (size_t i = n; i < after.size(); ++i) a.push_back(std::move(after[i]));
    before = std::move(b);
    after = std::move(a);
  }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  {
    std::vector<std::string> b, a;
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
      if (j == after.size() || (i < before.size() && before[i] < after[j]))
        b.push_back(std::move(before[i++]));
      else if (i == before.size() || after[j] < before[i])
        a.push_back(std::move(after[j++]));
      else
        ++i, ++j;
    }
    before = std::move(b);
    after = std::move(a);
  }
  std::sort(before.begin(), before.end(), less);
  std::sort(after.begin(), after.end(), less);
  std::vector<std::string> gone, came;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(gone), less);
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(came), less);
  // Same key on both sides: the record stayed, only its hint or slot moved.
  std::vector<XChange> out;
  size_t i = 0, j = 0;
  while (i < gone.size() || j < came.size()) {
    int c = i == gone.size() ? 1 : j == came.size() ? -1 : d.order.compare(key(gone[i]), key(came[j]));
    if (c == 0) out.push_back({gone[i++], came[j++]});
    else if (c < 0) out.push_back({gone[i++], {}});
    else out.push_back({{}, came[j++]});
  }
  // Removals first, so that an insert never meets the key it replaces.
  std::stable_partition(out.begin(), out.end(), [](const XChange& x) { return x.after.empty(); });
  return out;
}

SecondaryPlan planSecondary(const PageStore& x, const PageStore& y, const PxHeader& table,
                            const std::vector<XChange>& changes, uint8_t tableCounter,
                            const KeyedFile::Guard& guard) {
  SecondaryPlan out;
  PlanningStore xs(x), ys(y);
  PxHeader xh = readPxHeader(xs);
  SecondaryDef d = describeSecondary(table, xh, readPxHeader(ys), x.name());
  out.maintained = d.maintained;
  if (!d.maintained) return out;
  IndexTree tree(ys, d.order);
  KeyedFile f(xs, tree, d.order);
  if (guard) f.setGuard(guard);
  auto key = [&](const std::string& r) { return std::string_view(r).substr(0, d.keyLen); };
  uint32_t n = 0;
  // Records that stay where they are in the index (only a hint or slot moved) are rewritten
  // first, in key order, block by block; the removals and inserts then carry them along.
  std::vector<std::string_view> rewrites;
  for (const XChange& c : changes) {
    if (c.before == c.after) continue;
    ++n;
    if (!c.before.empty() && !c.after.empty() && d.order.compare(key(c.before), key(c.after)) == 0)
      rewrites.push_back(c.after);
  }
  std::sort(rewrites.begin(), rewrites.end(), [&](std::string_view a, std::string_view b) {
    return d.order.compare(a.substr(0, d.keyLen), b.substr(0, d.keyLen)) < 0;
  });
  f.overwriteSorted(rewrites);
  for (const XChange& c : changes) {
    if (c.before == c.after) continue;
    if (!c.before.empty() && !c.after.empty() && d.order.compare(key(c.before), key(c.after)) == 0)
      continue;
    if (!c.before.empty()) f.remove(key(c.before));
    if (!c.after.empty()) f.insert(c.after);
  }
  f.finish(tableCounter);
  tree.finish(n);
  out.x = xs.take();
  out.y = ys.take();
  return out;
}

namespace {

// X blocks packed with `count` records in index order (record i at `recs` + order[i] * size),
// chained 1..n like a keyed table written from scratch, and the tree built anew over them.
void writePacked(PlanningStore& xs, PlanningStore& ys, const PxHeader& xh, const SecondaryDef& d,
                 const std::string& recs, const std::vector<uint32_t>* order, size_t count,
                 uint8_t tableCounter) {
  uint32_t cap = xh.capacity(), rs = xh.recordSize;
  if (rs != d.recordSize) throw CorruptFile(Msg::PxRecordSize, xs.name(), {});
  uint32_t nb = uint32_t((count + cap - 1) / cap);
  if (nb > 0xFFFF) throw DbError(Msg::PxIndexTooBig, {xs.name()});
  std::vector<TreeEntry> leaf;
  leaf.reserve(nb);
  std::string blk(xh.blockSize, '\0');
  for (uint32_t b = 1; b <= nb; ++b) {
    std::fill(blk.begin(), blk.end(), '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    size_t from = size_t(b - 1) * cap, to = std::min(count, from + cap);
    put16(p, b < nb ? uint16_t(b + 1) : 0);
    put16(p + 2, uint16_t(b - 1));
    put16(p + 4, uint16_t(int16_t((int32_t(to - from) - 1) * int32_t(rs))));
    if (order) {
      for (size_t i = from; i < to; ++i)
        std::memcpy(p + 6 + (i - from) * rs, recs.data() + size_t((*order)[i]) * rs, rs);
    } else {
      std::memcpy(p + 6, recs.data() + from * rs, (to - from) * rs);
    }
    xs.write(xh.blockOffset(b), blk.data(), blk.size());
    leaf.push_back({std::string(reinterpret_cast<const char*>(p + 6), d.keyLen), b, uint32_t(to - from)});
  }
  std::string head = xs.readString(0, 0x58);
  uint8_t* h = reinterpret_cast<uint8_t*>(&head[0]);
  put32(h + 0x06, uint32_t(count));
  put16(h + 0x0A, uint16_t(nb));
  put16(h + 0x0C, uint16_t(nb));
  put16(h + 0x0E, nb ? 1 : 0);
  put16(h + 0x10, uint16_t(nb));
  put16(h + 0x3A, uint16_t(nb));
  put16(h + 0x4D, 0);
  h[0x2E] = tableCounter;
  xs.write(0, head.data(), head.size());
  xs.truncate(xh.blockOffset(nb + 1));
  IndexTree::rebuild(ys, leaf, 1);
}

}  // namespace

SecondaryPlan planSecondaryRebuild(const PageStore& x, const PageStore& y,
                                   const PageStore& table, uint8_t tableCounter) {
  SecondaryPlan out;
  out.maintained = true;
  PxHeader th = readPxHeader(table);
  PlanningStore xs(x), ys(y);
  PxHeader xh = readPxHeader(xs);
  SecondaryDef d = describeSecondary(th, xh, readPxHeader(ys), x.name());
  size_t count = 0;
  std::vector<uint32_t> order;
  std::string recs = flatXRecordsOfTable(d, table, count, order);
  writePacked(xs, ys, xh, d, recs, &order, count, tableCounter);
  out.x = xs.take();
  out.y = ys.take();
  return out;
}

SecondaryPlan planSecondaryWithout(const PageStore& x, const PageStore& y, const PxHeader& table,
                                   const std::string& gone, uint8_t tableCounter) {
  SecondaryPlan out;
  PlanningStore xs(x), ys(y);
  PxHeader xh = readPxHeader(xs);
  SecondaryDef d = describeSecondary(table, xh, readPxHeader(ys), x.name());
  out.maintained = d.maintained;
  if (!d.maintained) return out;
  if (!d.keyedTable) throw DbError(Msg::PxUnkeyedChain, {x.name()});
  const size_t L = d.recordSize;
  if (gone.size() % L) throw CorruptFile(Msg::PxRecordSize, x.name(), {});
  const size_t n = gone.size() / L;
  std::vector<uint32_t> order = indexOrder(d, gone, n);
  const uint8_t* g = reinterpret_cast<const uint8_t*>(gone.data());
  auto lost = [&] { return CorruptFile(Msg::PxNoRecordRemoved, x.name(), {}); };
  // One pass along the chain, in index order: each record is either the next one to go or stays.
  std::string kept;
  kept.reserve(size_t(std::min<uint64_t>(xh.numRecords, x.size() / std::max<size_t>(L, 1))) * L);
  std::vector<bool> seen(xh.fileBlocks + 1, false);
  std::string recs;
  size_t gi = 0;
  uint32_t prev = 0, total = 0;
  bool ascending = true;  // then the order is that of the bytes
  for (const KeyOrder::Seg& sg : d.order.segs) ascending = ascending && !sg.descending;
  for (uint32_t b = xh.firstBlock; b;) {
    if (b > xh.fileBlocks || seen[b]) throw CorruptFile(Msg::PxChainDamaged, x.name(), {});
    seen[b] = true;
    BlockHead bh = readBlockHead(xs, xh, b);
    if (bh.prev != prev) throw CorruptFile(Msg::PxChainBackLinks, x.name(), {});
    recs.resize(size_t(bh.count) * L);
    if (!recs.empty()) xs.read(xh.blockOffset(b) + 6, &recs[0], recs.size());
    const uint8_t* r = reinterpret_cast<const uint8_t*>(recs.data());
    for (uint32_t i = 0; i < bh.count; ++i, r += L) {
      if (gi < n) {
        const uint8_t* next = g + size_t(order[gi]) * L;
        int c = ascending ? std::memcmp(next, r, d.keyLen) : d.order.compare(next, r, d.keyLen);
        if (c < 0) throw lost();  // one to go that the index does not hold
        // The whole record: its hint too, or the index is not the one the table calls for.
        if (c == 0) {
          if (std::memcmp(next, r, L) != 0) throw lost();
          ++gi;
          continue;
        }
      }
      kept.append(reinterpret_cast<const char*>(r), L);
    }
    total += bh.count;
    prev = b;
    b = bh.next;
  }
  if (gi != n || total != xh.numRecords) throw lost();
  writePacked(xs, ys, xh, d, kept, nullptr, kept.size() / L, tableCounter);
  out.x = xs.take();
  out.y = ys.take();
  return out;
}

}  // namespace dbe::px
