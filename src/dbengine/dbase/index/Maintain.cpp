/*
 * Keeps the entries of an index tag in step with the records of its table, rebuilds a tag from
 * those records and checks one against the other. Each path first needs the tag's key and FOR
 * expressions to have parsed; then a record that passes FOR gives a key, brought to the tag's
 * fixed length before it is looked up, stored or compared. Updates work from a record's bytes
 * before and after a change, while checking walks the tag in key order and then the table in
 * record order. A separate helper spreads numbered tasks over threads.
 */
#include "dbengine/dbase/index/Maintain.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <cstring>
#include <unordered_map>

namespace dbe::xidx {

namespace {

// Entry (key, rec) present?
bool hasEntry(const Tag& t, const std::string& key, uint32_t rec) {
  bool found = false;
  t.seek(key, false, [&](const Entry& e) {
    // Returning false ends the walk. Entries with an equal key are stepped over until the record
    // turns up or the key changes, since many records may share a key.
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
  // Looks at one entry and stops, so this answers fully only where a key has a single record, as
  // in unique and candidate tags.
  t.seek(key, false, [&](const Entry& e) {
    if (t.compareKeys(e.key, key) == 0) rec = e.recno;
    return false;
  });
  return rec;
}

// Brings a key to exactly keyLength bytes: longer ones are cut, shorter text is filled with blanks
// and other types with zero bytes. Callers compare such keys with ==, so both sides must pass
// through here.
std::string padKey(const Tag& t, std::string k) {
  k.resize(t.info().keyLength, t.info().keyType == 'C' ? ' ' : '\0');
  return k;
}

void requireExpressions(const Tag& t) {
  if (!t.keyExpression() || !t.forExpression()) throw errorFrom(t.expressionError());
}

// Whether a record gives the tag the stored key `key` (keyLength bytes). A key of one character
// field is its bytes, padded or cut to the key's length: compared in place.
class KeyMatch {
 public:
  // The key expression is dereferenced unchecked, so the caller must have ruled out a tag whose
  // expressions failed to parse. Three ways of comparing are set up, from cheapest to most
  // general: raw bytes in the record, the evaluated text, and the tag's own key building.
  explicit KeyMatch(const Tag& t) : t_(t), L_(t.info().keyLength) {
    const KeyExpr* k = t.keyExpression();
    const FieldDesc* f = k->singleFieldDesc();
    text_ = t.info().keyType == 'C' && !t.info().nullable;
    // A nullable field is left out because its null state is not in the field's own bytes.
    raw_ = text_ && f && f->type == 'C' && !k->singleFieldNullable();
    if (raw_) {
      off_ = f->offset;
      // A field of 6 in a key of 10 compares 6 bytes and then expects 4 blanks; a field of 12
      // compares its first 10 bytes and no blanks.
      len_ = std::min<size_t>(f->length, L_);
    }
  }
  bool operator()(std::string_view rec, uint32_t recno, const char* key) const {
    // A record too short to hold the field falls through to evaluation instead of being read past
    // its end.
    if (raw_ && off_ + len_ <= rec.size()) {
      if (std::memcmp(key, rec.data() + off_, len_) != 0) return false;
      for (size_t i = len_; i < L_; ++i)
        if (key[i] != ' ') return false;
      return true;
    }
    if (text_) {
      // a text key is the value's bytes, padded with blanks or cut to the key's length
      const Value v = t_.keyExpression()->eval(RecordRef{rec, recno});
      if (v.kind == Value::Kind::Str) {
        const size_t m = std::min(v.s.size(), L_);
        if (std::memcmp(key, v.s.data(), m) != 0) return false;
        for (size_t i = m; i < L_; ++i)
          if (key[i] != ' ') return false;
        return true;
      }
    }
    // Numbers, dates, nullable keys and text expressions that did not yield a string end here,
    // compared by the tag's own ordering.
    return t_.compareKeys(padKey(t_, t_.keyOf(RecordRef{rec, recno})), std::string_view(key, L_)) == 0;
  }
  std::string keyOf(std::string_view rec, uint32_t recno) const { return padKey(t_, t_.keyOf(RecordRef{rec, recno})); }

 private:
  const Tag& t_;
  size_t L_;
  bool text_ = false, raw_ = false;
  size_t off_ = 0, len_ = 0;
};

// Every entry against its record, in one walk of the tag; then every record that belongs in
// it and was not met. A problem of each kind is told once.
class EntryChecker final : public KeyVisitor {
 public:
  // The bitmap needs n + 1 bits because record numbers start at 1 and bit 0 stays unused: 64
  // records take (64 + 64) / 64 = 2 words, record 64 being bit 0 of the second.
  EntryChecker(const Tag& t, const RecordSource& table, std::vector<std::string>& out)
      : t_(t), table_(table), out_(out), match_(t), n_(table.count()), seen_((size_t(n_) + 64) / 64),
        who_(t.info().name), ntx_(t.format() == IndexFormat::Ntx), unique_(t.info().unique) {
    prev_.reserve(t.info().keyLength);
    keys_.resize(kBatch * t.info().keyLength);
  }

  // Entries come in key order, their records in any: a batch of them is taken in, its records
  // asked for, then each checked.
  bool entry(const char* key, uint32_t recno) override {
    const size_t L = t_.info().keyLength;
    // The subtraction is unsigned, so record 0 wraps to the largest value and fails the test along
    // with numbers past the end. The prefetch is only a hint; the record is fetched again when its
    // entry is checked.
    if (recno - 1 < n_) __builtin_prefetch(table_.view(recno, buf_).data());
    // The key is copied because its check waits until the batch is full, after this call has
    // returned.
    std::memcpy(keys_.data() + batch_ * L, key, L);
    recs_[batch_++] = recno;
    if (batch_ == kBatch) return flush();
    return true;
  }

  // Checks the waiting entries in the order they came, which the order test relies on. False tells
  // the walk to stop; the batch is emptied either way, so a later flush does not check entries
  // twice.
  bool flush() {
    const size_t L = t_.info().keyLength;
    for (size_t i = 0; i < batch_; ++i)
      if (!one(keys_.data() + i * L, recs_[i])) {
        batch_ = 0;
        return false;
      }
    batch_ = 0;
    return true;
  }

  bool one(const char* key, uint32_t recno) {
    const size_t L = t_.info().keyLength;
    ++entries_;
    // A non-unique tag holds at most one entry per record, so entry n + 1 already proves a
    // surplus.
    if (!unique_ && entries_ > uint64_t(n_)) {
      more_ = true;
      return false;  // more entries than records: no need to read them all
    }
    if (entries_ > 1 && !told_[kOrder]) {
      const int c = t_.compareKeys(prev_, std::string_view(key, L));
      // Equal keys are an error in a unique tag. Elsewhere they must come in rising record order,
      // except in NTX, where any order among them is accepted.
      if (c > 0 || (c == 0 && (unique_ || (!ntx_ && prevRec_ >= recno))))
        tell(kOrder, Msg::IdxChkOrder, {std::to_string(entries_)});
    }
    // Updated before the early returns below, so the next entry is compared with its true
    // neighbour even when this one is faulty.
    prev_.assign(key, L);
    prevRec_ = recno;
    if (recno == 0 || recno > n_) {
      tell(kRange, Msg::IdxChkRange, {std::to_string(entries_), std::to_string(recno)});
      return true;
    }
    // Record 70 is word 1, bit 6. The bit is set before the FOR test, so a second entry for a
    // record that does not belong is told as a repeat.
    uint64_t& word = seen_[recno >> 6];
    const uint64_t bit = uint64_t(1) << (recno & 63);
    if (word & bit) {
      tell(kTwice, Msg::IdxChkTwice, {std::to_string(recno)});
      return true;
    }
    word |= bit;
    const std::string_view rec = table_.view(recno, buf_);
    if (!t_.passesFor(RecordRef{rec, recno})) {
      tell(kForeign, Msg::IdxChkForeign, {std::to_string(entries_), std::to_string(recno)});
      return true;
    }
    // Counts entries whose record belongs in the tag, even when the key is wrong; finish() builds
    // the expected total from it.
    ++belong_;
    if (!match_(rec, recno, key))
      tell(kKey, Msg::IdxChkKey, {std::to_string(entries_), std::to_string(recno)});
    else if (unique_)
      holders_.emplace(std::string(key, L), recno);
    return true;
  }

  // The records the walk did not meet.
  void finish() {
    // The walk flushes only full batches: of 70 entries, 64 are checked during it and the last 6
    // here.
    flush();
    if (more_) {
      // the walk stopped early: only the count is told
      uint64_t want = 0;
      for (uint32_t r = 1; r <= n_; ++r) want += t_.passesFor(RecordRef{table_.view(r, buf_), r});
      out_.insert(out_.begin() + ptrdiff_t(countAt_),
                  nested(Msg::IdxTagEntryCountMore, {who_, std::to_string(n_), std::to_string(want)}));
      return;
    }
    uint64_t missing = 0;
    uint32_t firstMissing = 0;
    for (uint32_t r = 1; r <= n_; ++r) {
      // A unique tag skips the bitmap, since a record without an entry is right there when a lower
      // one holds its key.
      if (!unique_ && (seen_[r >> 6] >> (r & 63)) & 1) continue;
      const std::string_view rec = table_.view(r, buf_);
      if (!t_.passesFor(RecordRef{rec, r})) continue;
      if (unique_) {
        // the lowest record of each key holds it
        auto it = holders_.find(match_.keyOf(rec, r));
        // Only entries whose key matched their record are in the map, so a key held by a wrong
        // entry counts as missing.
        if (it != holders_.end() && it->second <= r) continue;
        if (it != holders_.end()) {
          tell(kHolder, Msg::IdxChkHolder, {std::to_string(it->second), std::to_string(r)});
          continue;
        }
      }
      if (!missing++) firstMissing = r;
    }
    if (missing)
      tell(kMissing, missing > 1 ? Msg::IdxChkMissingMore : Msg::IdxTagNoEntry,
           {std::to_string(firstMissing), std::to_string(missing - 1)});
    // With 10 belonging records and 9 entries, one of them a repeat, belong_ is 8 and missing is
    // 2: the tag has 9 entries where 10 are expected.
    if (!unique_ && entries_ != belong_ + missing)
      out_.insert(out_.begin() + ptrdiff_t(countAt_),
                  nested(Msg::IdxTagEntryCount, {who_, std::to_string(entries_), std::to_string(belong_ + missing)}));
  }

  // Must run before the walk: it marks where this tag's messages begin, so the count message,
  // known only at the end, can go ahead of the details.
  void start() { countAt_ = out_.size(); }

 private:
  enum Kind { kOrder, kRange, kTwice, kForeign, kKey, kHolder, kMissing, kKinds };
  static constexpr size_t kBatch = 32;
  void tell(Kind k, Msg code, std::vector<std::string> args) {
    if (told_[k]) return;
    told_[k] = true;
    args.insert(args.begin(), who_);
    out_.push_back(nested(code, args));
  }

  const Tag& t_;
  const RecordSource& table_;
  std::vector<std::string>& out_;
  KeyMatch match_;
  const uint32_t n_;
  std::vector<uint64_t> seen_;
  const std::string who_;
  const bool ntx_, unique_;
  std::string prev_, buf_;
  uint32_t prevRec_ = 0;
  uint64_t entries_ = 0, belong_ = 0;
  bool more_ = false;
  bool told_[kKinds] = {};
  size_t countAt_ = 0;
  std::unordered_map<std::string, uint32_t> holders_;  // unique tags: key -> record
  std::string keys_;
  uint32_t recs_[kBatch];
  size_t batch_ = 0;
};

void checkEntries(const Tag& t, const RecordSource& table, std::vector<std::string>& out) {
  EntryChecker c(t, table, out);
  c.start();
  t.scan(std::string_view(), c);
  c.finish();
}

}  // namespace

// Throws before anything is changed. An update that keeps its key passes without a lookup, and
// finding the record itself as holder is no clash.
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

// True when the change amounts to dropping one entry, with its key put in `key`; otherwise `key`
// is untouched. Unique tags are excluded because a removal there may have to bring in another
// record.
bool removalOnly(const Tag& t, const RecordRef* before, const RecordRef& after, std::string& key) {
  if (t.info().unique || t.info().candidate || !before) return false;
  requireExpressions(t);
  if (!t.passesFor(*before) || t.passesFor(after)) return false;
  key = padKey(t, t.keyOf(*before));
  return true;
}

// The list is emptied only on success, so after a throw it is not cleared here.
void removeEntries(Tag& t, std::vector<Entry>& entries) {
  if (entries.empty()) return;
  if (uint32_t missing = t.removeMany(entries))
    throw DbError(Msg::IdxEntryMissing, {t.info().name, std::to_string(missing)});
  entries.clear();
}

// The candidate check comes first, so a violation leaves the tag as it was. A record whose key and
// membership are unchanged causes no write.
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
  // In a unique tag only the lowest record of a key has an entry. If records 3, 7 and 9 share a
  // key and 3 moves away, its entry goes and 7 takes over; had 7 moved, nothing would be removed.
  if (oldIn && holderOf(t, oldKey) == rec) {
    t.remove(oldKey, rec);
    // the lowest other record with that key takes its place
    uint32_t n = table.count();
    for (uint32_t r = 1; r <= n; ++r) {
      // The changed record is skipped because it is giving up this key, whichever of its states
      // the table shows now.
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
      // The lower record takes over the key: 3 replaces a holder of 5, but leaves a holder of 2 in
      // place.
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
  // Ties go by record number, so the first entry of each run of equal keys is the lowest record,
  // the one a unique tag keeps below.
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

// The entries are built in full before the tag is cleared, so an expression that fails leaves the
// old contents in place.
void rebuildTag(Tag& t, const RecordSource& table) {
  std::vector<Entry> all = expectedEntries(t, table);
  t.clear();
  t.fill(all);
}

// Returns the problems found, empty when there are none. Unusable expressions are reported as a
// problem here, not thrown as in the update functions.
std::vector<std::string> checkTag(const Tag& t, const RecordSource& table, bool full) {
  std::vector<std::string> out;
  if (!t.keyExpression() || !t.forExpression()) {
    out.push_back(t.expressionError());
    return out;
  }
  uint32_t n = table.count();
  // Small tables get the full comparison even when asked for the cheap one: it also finds
  // entries of records the table no longer has, which looking records up cannot.
  if (!full && n <= kSmallTable) full = true;
  if (!full) {
    // Sample records: the first, the last and a spread between.
    std::vector<uint32_t> sample;
    const uint32_t kSamples = 32;
    // With 1000 records the samples run 1, 33, 65 and on to 1000. The product is taken in 64 bits
    // so large tables do not overflow it, and n > 0 keeps n - 1 from wrapping.
    for (uint32_t i = 0; i < kSamples && n > 0; ++i) sample.push_back(1 + uint32_t(uint64_t(n - 1) * i / (kSamples - 1)));
    // The numbers never fall, so equal ones are neighbours and one pass removes them.
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    for (uint32_t r : sample) {
      std::string bytes = table.record(r);
      RecordRef ref{bytes, r};
      if (!t.passesFor(ref)) continue;
      std::string k = padKey(t, t.keyOf(ref));
      // In a unique tag the record may rightly have no entry of its own, as long as the same or a
      // lower record holds its key.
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
  checkEntries(t, table, out);
  for (std::string& p : t.verifyTree()) out.push_back(p);
  return out;
}

// Runs every task even when some fail, then rethrows the failure with the lowest index. The
// calling thread works too, so 4 threads and 3 tasks start 2 extra ones, and a thread count of 0
// or 1 starts none.
void runTasks(size_t count, size_t threads, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(count);
  auto work = [&] {
    // The atomic counter hands each index to one thread, so each writes its own slot in errors and
    // no lock is needed.
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t k = 1; k < std::min(threads, count); ++k) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones there share the work
    }
  }
  work();
  // All threads are joined before any rethrow, because they use this function's local variables by
  // reference.
  for (std::thread& th : pool) th.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace dbe::xidx
