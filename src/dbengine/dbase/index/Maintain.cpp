#include "dbengine/dbase/index/Maintain.h"

#include <algorithm>

namespace dbe::xidx {

namespace {

// Entry (key, rec) present?
bool hasEntry(const Tag& t, const std::string& key, uint32_t rec) {
  bool found = false;
  t.seek(key, false, [&](const Entry& e) {
    if (t.compareKeys(e.key, key) != 0) return false;
    if (e.recno == rec) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

// Record holding `key` in the tag, 0 when none.
uint32_t holderOf(const Tag& t, const std::string& key) {
  uint32_t rec = 0;
  t.seek(key, false, [&](const Entry& e) {
    if (t.compareKeys(e.key, key) == 0) rec = e.recno;
    return false;
  });
  return rec;
}

std::string padKey(const Tag& t, std::string k) {
  k.resize(t.info().keyLength, t.info().keyType == 'C' ? ' ' : '\0');
  return k;
}

void requireExpressions(const Tag& t) {
  if (!t.keyExpression() || !t.forExpression()) throw errorFrom(t.expressionError());
}

}  // namespace

void checkCandidate(const Tag& t, const RecordRef* before, const RecordRef& after) {
  if (!t.info().candidate) return;
  requireExpressions(t);
  if (!t.passesFor(after)) return;
  std::string k = padKey(t, t.keyOf(after));
  if (before && t.passesFor(*before) && padKey(t, t.keyOf(*before)) == k) return;
  uint32_t holder = holderOf(t, k);
  if (holder != 0 && holder != after.recno)
    throw CandidateViolation(Msg::IdxCandidateDup, {t.info().name, std::to_string(holder)});
}

bool removalOnly(const Tag& t, const RecordRef* before, const RecordRef& after, std::string& key) {
  if (t.info().unique || t.info().candidate || !before) return false;
  requireExpressions(t);
  if (!t.passesFor(*before) || t.passesFor(after)) return false;
  key = padKey(t, t.keyOf(*before));
  return true;
}

void removeEntries(Tag& t, std::vector<Entry>& entries) {
  if (entries.empty()) return;
  if (uint32_t missing = t.removeMany(entries))
    throw DbError(Msg::IdxEntryMissing, {t.info().name, std::to_string(missing)});
  entries.clear();
}

void applyToTag(Tag& t, const RecordRef* before, const RecordRef& after, const RecordSource& table) {
  requireExpressions(t);
  checkCandidate(t, before, after);
  bool oldIn = before && t.passesFor(*before);
  bool newIn = t.passesFor(after);
  std::string oldKey = oldIn ? padKey(t, t.keyOf(*before)) : std::string();
  std::string newKey = newIn ? padKey(t, t.keyOf(after)) : std::string();
  if (oldIn && newIn && oldKey == newKey) return;
  uint32_t rec = after.recno;
  if (!t.info().unique) {
    if (oldIn && !t.remove(oldKey, rec))
      throw DbError(Msg::IdxEntryMissing, {t.info().name, std::to_string(rec)});
    if (newIn) t.insert(newKey, rec);
    return;
  }
  if (oldIn && holderOf(t, oldKey) == rec) {
    t.remove(oldKey, rec);
    // the lowest other record with that key takes its place
    uint32_t n = table.count();
    for (uint32_t r = 1; r <= n; ++r) {
      if (r == rec) continue;
      std::string bytes = table.record(r);
      RecordRef other{bytes, r};
      if (t.passesFor(other) && padKey(t, t.keyOf(other)) == oldKey) {
        t.insert(oldKey, r);
        break;
      }
    }
  }
  if (newIn) {
    uint32_t holder = holderOf(t, newKey);
    if (holder == 0) {
      t.insert(newKey, rec);
    } else if (holder > rec) {
      t.remove(newKey, holder);
      t.insert(newKey, rec);
    }
  }
}

std::vector<Entry> expectedEntries(const Tag& t, const RecordSource& table) {
  requireExpressions(t);
  std::vector<Entry> out;
  uint32_t n = table.count();
  out.reserve(n);
  for (uint32_t r = 1; r <= n; ++r) {
    std::string bytes = table.record(r);
    RecordRef ref{bytes, r};
    if (!t.passesFor(ref)) continue;
    out.push_back(Entry{padKey(t, t.keyOf(ref)), r});
  }
  std::stable_sort(out.begin(), out.end(), [&](const Entry& a, const Entry& b) {
    int c = t.compareKeys(a.key, b.key);
    return c < 0 || (c == 0 && a.recno < b.recno);
  });
  if (t.info().unique) {
    std::vector<Entry> u;
    for (Entry& e : out)
      if (u.empty() || t.compareKeys(u.back().key, e.key) != 0) u.push_back(std::move(e));
    out.swap(u);
  }
  return out;
}

void rebuildTag(Tag& t, const RecordSource& table) {
  std::vector<Entry> all = expectedEntries(t, table);
  t.clear();
  t.fill(all);
}

std::vector<std::string> checkTag(const Tag& t, const RecordSource& table, bool full) {
  std::vector<std::string> out;
  if (!t.keyExpression() || !t.forExpression()) {
    out.push_back(t.expressionError());
    return out;
  }
  uint32_t n = table.count();
  // Small tables get the full comparison even when asked for the cheap one: it also finds
  // entries of records the table no longer has, which looking records up cannot.
  const uint32_t kSmallTable = 20000;
  if (!full && n <= kSmallTable) full = true;
  if (!full) {
    // Sample records: the first, the last and a spread between.
    std::vector<uint32_t> sample;
    const uint32_t kSamples = 32;
    for (uint32_t i = 0; i < kSamples && n > 0; ++i) sample.push_back(1 + uint32_t(uint64_t(n - 1) * i / (kSamples - 1)));
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    for (uint32_t r : sample) {
      std::string bytes = table.record(r);
      RecordRef ref{bytes, r};
      if (!t.passesFor(ref)) continue;
      std::string k = padKey(t, t.keyOf(ref));
      bool ok = t.info().unique ? (holderOf(t, k) != 0 && holderOf(t, k) <= r) : hasEntry(t, k, r);
      if (!ok) {
        bool cdxText = (t.format() == IndexFormat::Cdx || t.format() == IndexFormat::Idx) && t.info().keyType == 'C';
        out.push_back(nested(cdxText ? Msg::IdxTagNoEntryOrCollation : Msg::IdxTagNoEntry,
                             {t.info().name, std::to_string(r)}));
        break;
      }
    }
    return out;
  }
  std::vector<Entry> want = expectedEntries(t, table);
  std::vector<Entry> got;
  got.reserve(want.size());
  bool more = false;  // entries beyond what belongs in the tag: no need to read them all
  t.walk([&](const Entry& e) {
    if (got.size() > want.size()) {
      more = true;
      return false;
    }
    got.push_back(e);
    return true;
  });
  if (t.format() == IndexFormat::Ntx) {
    // equal keys keep the order they were added in
    for (size_t i = 0; i < got.size();) {
      size_t j = i;
      while (j < got.size() && t.compareKeys(got[j].key, got[i].key) == 0) ++j;
      std::sort(got.begin() + long(i), got.begin() + long(j),
                [](const Entry& a, const Entry& b) { return a.recno < b.recno; });
      i = j;
    }
  }
  if (got.size() != want.size())
    out.push_back(nested(more ? Msg::IdxTagEntryCountMore : Msg::IdxTagEntryCount,
                         {t.info().name, std::to_string(got.size()), std::to_string(want.size())}));
  size_t m = std::min(got.size(), want.size());
  for (size_t i = 0; i < m; ++i) {
    if (got[i].recno != want[i].recno || t.compareKeys(got[i].key, want[i].key) != 0) {
      out.push_back(nested(Msg::IdxTagWrongRecord, {t.info().name, std::to_string(i + 1),
                                                    std::to_string(got[i].recno), std::to_string(want[i].recno)}));
      break;
    }
  }
  for (std::string& p : t.verifyTree()) out.push_back(p);
  return out;
}

}  // namespace dbe::xidx
