// The table writer on a keyed Paradox table of N records with one maintained secondary index
// (C keyed, A indexed, B), against the same table unkeyed and without indexes, in one run:
//   bench_pxtable TEMPLATE_DIR N RUNS WORK_DIR [edit|insert|delete]
// With a last word, only that write on the keyed table, RUNS times over (for a profiler).
// Medians over RUNS of: one edit of the indexed field, one insert (in the middle of the keyed
// table), an exact search on A through a statement with the index and with a scan, and a
// bulk delete of every tenth record (on fresh copies).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dbengine/Table.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/paradox/PxCodec.h"
#include "dbengine/paradox/PxPrimaryUpkeep.h"
#include "dbengine/paradox/PxSecondary.h"
#include "dbengine/paradox/PxTree.h"
#include "dbengine/sql/Sql.h"

using namespace dbe;
using namespace dbe::px;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}
double ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    std::exit(2);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void spit(const std::string& p, const std::string& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << b;
}

MemStore emptied(const std::string& path) {
  std::string b = slurp(path);
  uint32_t hs = le16(reinterpret_cast<const uint8_t*>(b.data()) + 2);
  b.resize(hs);
  uint8_t* h = reinterpret_cast<uint8_t*>(&b[0]);
  put32(h + 0x06, 0);
  for (int off : {0x0A, 0x0C, 0x0E, 0x10, 0x3A, 0x4D}) put16(h + off, 0);
  return MemStore(path, b);
}

std::string rec(int32_t c, int32_t a, int32_t b) {
  std::string r(12, '\0');
  putInt(reinterpret_cast<uint8_t*>(&r[0]), 4, c);
  putInt(reinterpret_cast<uint8_t*>(&r[4]), 4, a);
  putInt(reinterpret_cast<uint8_t*>(&r[8]), 4, b);
  return r;
}
int32_t aOf(long i) { return int32_t((i * 7919) % 50000); }

struct Files {
  MemStore db, px, x, y;
};

Files build(const std::string& dir, long n) {
  Files f{emptied(dir + "/C.DB"), emptied(dir + "/C.PX"), emptied(dir + "/C.X02"), emptied(dir + "/C.Y02")};
  PxHeader h = readPxHeader(f.db);
  uint32_t cap = h.capacity();
  uint32_t blocks = uint32_t((n + cap - 1) / cap);
  std::string blk(h.blockSize, '\0');
  for (uint32_t b = 1; b <= blocks; ++b) {
    std::fill(blk.begin(), blk.end(), '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    long from = long(b - 1) * cap, to = std::min(n, from + long(cap));
    put16(p, b < blocks ? uint16_t(b + 1) : 0);
    put16(p + 2, uint16_t(b - 1));
    put16(p + 4, uint16_t(int16_t((to - from - 1) * 12)));
    for (long i = from; i < to; ++i)
      std::memcpy(p + 6 + (i - from) * 12, rec(int32_t(2 * i + 2), aOf(i), int32_t(i)).data(), 12);
    f.db.write(h.blockOffset(b), blk.data(), blk.size());
  }
  std::string head = f.db.readString(0, 0x58);
  uint8_t* hp = reinterpret_cast<uint8_t*>(&head[0]);
  put32(hp + 0x06, uint32_t(n));
  for (int off : {0x0A, 0x0C, 0x10, 0x3A}) put16(hp + off, uint16_t(blocks));
  put16(hp + 0x0E, 1);
  f.db.write(0, head.data(), head.size());
  IndexTree::rebuild(f.px, primaryEntriesOf(f.db), 0);
  // The pair carries the table's change counter, as a current index does.
  SecondaryPlan s = planSecondaryRebuild(f.x, f.y, f.db, uint8_t(head[0x2E]));
  s.x.applyTo(f.x);
  s.y.applyTo(f.y);
  return f;
}

// Both tables written fresh: keyed with its .PX and pair, and the same records unkeyed.
void lay(const Files& f, const std::string& keyed, const std::string& plain) {
  fs::remove_all(keyed);
  fs::remove_all(plain);
  fs::create_directories(keyed);
  fs::create_directories(plain);
  spit(keyed + "/C.DB", f.db.bytes());
  spit(keyed + "/C.PX", f.px.bytes());
  spit(keyed + "/C.X02", f.x.bytes());
  spit(keyed + "/C.Y02", f.y.bytes());
  std::string u = f.db.bytes();
  u[0x04] = 2;  // not keyed
  u[0x0B] = 0;  // no key fields
  spit(plain + "/C.DB", u);
  // The writes measured next pay for their own syncs, not for the write-back of these files.
  ::sync();
}

// One sync of one small overwrite on the same file system: the price of each sync a write
// makes, which no durable writer avoids.
double syncCost(const std::string& dir) {
  std::string p = dir + "/sync-probe";
  int fd = ::open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  if (fd < 0) return 0;
  std::string page(4096, 'x');
  for (int i = 0; i < 16; ++i) (void)!::pwrite(fd, page.data(), page.size(), off_t(i) * 4096);
  ::fdatasync(fd);
  std::vector<double> v;
  for (int i = 0; i < 41; ++i) {
    (void)!::pwrite(fd, page.data(), 100, off_t(i % 16) * 4096);
    auto a = Clock::now();
    ::fdatasync(fd);
    v.push_back(ms(a));
  }
  ::close(fd);
  ::unlink(p.c_str());
  return median(v);
}

// The sync of `bytes` freshly written to one file (median of 3): what a change of that many
// bytes costs to make durable, whoever writes it.
double syncOfBytes(const std::string& dir, uint64_t bytes) {
  std::string p = dir + "/sync-probe", chunk(1 << 20, 'b');
  std::vector<double> v;
  for (int r = 0; r < 3; ++r) {
    int fd = ::open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0) return 0;
    for (uint64_t at = 0; at < bytes; at += chunk.size())
      (void)!::pwrite(fd, chunk.data(), size_t(std::min<uint64_t>(chunk.size(), bytes - at)), off_t(at));
    auto a = Clock::now();
    ::fdatasync(fd);
    v.push_back(ms(a));
    ::close(fd);
    ::unlink(p.c_str());
  }
  return median(v);
}

// Syncs (file and folder) of one write on each table, counted by the file layer; the tables
// are opened and let go under the counting layer. The journal is kept from a first write, as
// for a held table.
struct Syncs {
  size_t edit = 0, insert = 0, bulk = 0;
  uint64_t bulkJournal = 0, bulkChanged = 0;  // bytes the bulk delete wrote
};
Syncs countSyncs(const std::string& db, long n, bool keyed) {
  Syncs s;
  io::FaultFs counting;
  io::ScopedFileSystem use(counting);
  auto t = openParadoxTable(db);
  std::vector<RecNo> order = t->naturalOrder();
  RecNo r = order[size_t(n / 5)];
  t->update(r, t->recordBytes(r), {{1, Value::integer(70001)}});
  counting.clearLog();
  r = order[size_t(n / 5 + 1)];
  t->update(r, t->recordBytes(r), {{1, Value::integer(70002)}});
  s.edit = counting.syncCount();
  counting.clearLog();
  int32_t key = int32_t(((n / 4) * 2 + 2) | 1);
  t->insert({{0, Value::integer(keyed ? key : -key)}, {1, Value::integer(4242)}, {2, Value::integer(-1)}});
  s.insert = counting.syncCount();
  counting.clearLog();
  order = t->naturalOrder();
  std::vector<RecNo> gone;
  for (size_t k = 0; k < order.size(); k += 10) gone.push_back(order[k]);
  t->remove(gone);
  s.bulk = counting.syncCount();
  for (const io::LogEntry& e : counting.log()) {
    if (e.op != io::Op::Write) continue;
    bool j = e.path.size() > 8 && e.path.compare(e.path.size() - 8, 8, "-journal") == 0;
    (j ? s.bulkJournal : s.bulkChanged) += e.bytes.size();
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_pxtable TEMPLATE_DIR N RUNS WORK_DIR\n");
    return 1;
  }
  std::string dir = argv[1];
  long n = std::atol(argv[2]);
  int runs = std::max(1, std::atoi(argv[3]));
  std::string work = argv[4];
  std::string kd = work + "/keyed", pd = work + "/plain";
  Files f = build(dir, n);
  lay(f, kd, pd);
  auto keyed = openParadoxTable(kd + "/C.DB"), plain = openParadoxTable(pd + "/C.DB");
  if (!keyed->capabilities().canInsert || !plain->capabilities().canInsert) {
    std::fprintf(stderr, "not writable: %s / %s\n", keyed->capabilities().reasonText().c_str(),
                 plain->capabilities().reasonText().c_str());
    return 2;
  }
  if (argc > 5) {
    std::string mode = argv[5];
    std::vector<RecNo> order = keyed->naturalOrder();
    auto a = Clock::now();
    for (int i = 0; i < runs; ++i) {
      if (mode == "edit") {
        RecNo r = order[size_t(n / 3 + i * 997) % order.size()];
        keyed->update(r, keyed->recordBytes(r), {{1, Value::integer(60000 + i)}});
      } else if (mode == "insert") {
        int32_t key = int32_t(((n / 2 + i * 1013) * 2 + 2) | 1);
        keyed->insert({{0, Value::integer(key)}, {1, Value::integer(4242)}, {2, Value::integer(-1)}});
      } else if (mode == "delete") {
        if (i) {
          keyed.reset();
          lay(f, kd, pd);
          keyed = openParadoxTable(kd + "/C.DB");
          order = keyed->naturalOrder();
        }
        std::vector<RecNo> gone;
        for (size_t k = 0; k < order.size(); k += 10) gone.push_back(order[k]);
        keyed->remove(gone);
      } else {
        std::fprintf(stderr, "unknown write: %s\n", mode.c_str());
        return 1;
      }
    }
    std::printf("%d x %s: %.3f ms each\n", runs, mode.c_str(), ms(a) / runs);
    fs::remove_all(work);
    return 0;
  }
  std::printf("%ld records; keyed table with .PX and one maintained secondary index on A, "
              "against the same records unkeyed without indexes\n", n);
  // One-record writes take a fraction of a millisecond on a shared machine: more samples.
  const int small = std::max(runs, 31);
  // The two tables take turns, sample by sample, so that both meet the same load.
  auto alternate = [&](const std::function<void(Table&, int)>& write, double& onKeyed, double& onPlain) {
    std::vector<double> vk, vp;
    for (int i = 0; i <= small; ++i) {
      for (int which = 0; which < 2; ++which) {
        Table& t = which ? *plain : *keyed;
        auto a = Clock::now();
        write(t, i);
        if (i) (which ? vp : vk).push_back(ms(a));
      }
    }
    onKeyed = median(vk);
    onPlain = median(vp);
  };
  // ... and one after the other, each table alone (a program writing one table).
  auto apart = [&](const std::function<void(Table&, int)>& write, double& onKeyed, double& onPlain) {
    for (int which = 0; which < 2; ++which) {
      Table& t = which ? *plain : *keyed;
      std::vector<double> v;
      for (int i = 0; i <= small; ++i) {
        auto a = Clock::now();
        write(t, i);
        if (i) v.push_back(ms(a));
      }
      (which ? onPlain : onKeyed) = median(v);
    }
  };
  std::vector<RecNo> keyedOrder = keyed->naturalOrder(), plainOrder = plain->naturalOrder();
  auto edit = [&](int base) {
    return [&, base](Table& t, int i) {
      RecNo r = (&t == keyed.get() ? keyedOrder : plainOrder)[size_t(n / 3 + (base + i) * 997)];
      t.update(r, t.recordBytes(r), {{1, Value::integer(60000 + base + i)}});
    };
  };
  auto insert = [&](int base) {
    return [&, base](Table& t, int i) {
      int32_t key = int32_t(((n / 2 + (base + i) * 1013) * 2 + 2) | 1);  // odd: between existing keys
      t.insert({{0, Value::integer(key)}, {1, Value::integer(4242)}, {2, Value::integer(-1)}});
    };
  };
  double eK = 0, eP = 0, iK = 0, iP = 0, eKt = 0, ePt = 0, iKt = 0, iPt = 0;
  apart(edit(0), eK, eP);
  apart(insert(0), iK, iP);
  alternate(edit(small + 1), eKt, ePt);
  alternate(insert(small + 1), iKt, iPt);
  std::printf("%-36s keyed %8.3f ms   unkeyed %8.3f ms   ratio %.2fx (goal <= 3x)\n",
              "one-record edit of A", eK, eP, eK / eP);
  std::printf("%-36s keyed %8.3f ms   unkeyed %8.3f ms   ratio %.2fx (goal <= 3x)\n",
              "one-record insert", iK, iP, iK / iP);
  std::printf("%-36s keyed %8.3f ms   unkeyed %8.3f ms   ratio %.2fx\n", "  the edit, tables in turns", eKt,
              ePt, eKt / ePt);
  std::printf("%-36s keyed %8.3f ms   unkeyed %8.3f ms   ratio %.2fx\n", "  the insert, tables in turns", iKt,
              iPt, iKt / iPt);

  // An exact search by statement: through the index, and as the scan does it.
  std::string sql = "SELECT * FROM C WHERE A = " + std::to_string(aOf(n / 2));
  auto search = [&](bool idx, size_t& hits) {
    sql::setIndexUseForTesting(idx);
    std::vector<double> v;
    for (int i = 0; i <= runs; ++i) {
      auto a = Clock::now();
      auto st = sql::prepare(sql, kd);
      hits = sql::select(*st).size();
      if (i) v.push_back(ms(a));
    }
    sql::setIndexUseForTesting(true);
    return median(v);
  };
  size_t hIdx = 0, hScan = 0;
  double sIdx = search(true, hIdx);
  bool usedIndex = sql::lastPlanForTesting().plan != sql::Plan::Scan;
  double sScan = search(false, hScan);
  std::printf("%-36s index %8.3f ms   scan %9.3f ms   scan/index %.0fx (goal >= 50x)%s, %zu/%zu records\n",
              "exact search, statement", sIdx, sScan, sScan / sIdx, usedIndex ? "" : " [INDEX NOT USED]",
              hIdx, hScan);

  // Bulk delete of every tenth record, each run on fresh copies.
  keyed.reset();
  plain.reset();
  std::vector<double> dK, dP;
  for (int i = 0; i < std::max(1, runs / 3); ++i) {
    lay(f, kd, pd);
    for (int which = 0; which < 2; ++which) {
      auto t = openParadoxTable((which ? pd : kd) + "/C.DB");
      std::vector<RecNo> all = t->naturalOrder(), gone;
      for (size_t k = 0; k < all.size(); k += 10) gone.push_back(all[k]);
      auto a = Clock::now();
      t->remove(gone);
      (which ? dP : dK).push_back(ms(a));
    }
  }
  double bK = median(dK), bP = median(dP);
  std::printf("%-36s keyed %8.1f ms   unkeyed %8.1f ms   ratio %.2fx (goal <= 2x)\n",
              "bulk delete of 10%", bK, bP, bK / bP);

  // The sync floor: what the syncs alone cost, and the ratios of what is left.
  lay(f, kd, pd);
  Syncs sK = countSyncs(kd + "/C.DB", n, true), sP = countSyncs(pd + "/C.DB", n, false);
  double one = syncCost(work);
  std::printf("syncs per write (journal kept)       edit %zu / %zu, insert %zu / %zu, bulk delete %zu / %zu "
              "(keyed / unkeyed); one sync %.3f ms\n", sK.edit, sP.edit, sK.insert, sP.insert, sK.bulk,
              sP.bulk, one);
  auto less = [&](double t, size_t syncs) { return std::max(t - double(syncs) * one, 1e-3); };
  // A bulk delete's floor: the syncs of its journal and of the bytes it changed, the other
  // syncs small.
  auto bulkFloor = [&](const Syncs& x) {
    return syncOfBytes(work, x.bulkJournal) + syncOfBytes(work, x.bulkChanged) +
           double(x.bulk > 2 ? x.bulk - 2 : 0) * one;
  };
  double fK = bulkFloor(sK), fP = bulkFloor(sP);
  std::printf("bulk delete bytes                    keyed journal %llu, changed %llu; unkeyed journal %llu, "
              "changed %llu; their syncs %.1f / %.1f ms\n", (unsigned long long)sK.bulkJournal,
              (unsigned long long)sK.bulkChanged, (unsigned long long)sP.bulkJournal,
              (unsigned long long)sP.bulkChanged, fK, fP);
  std::printf("less the sync floor                  edit %.2fx, insert %.2fx, bulk delete %.2fx\n",
              less(eK, sK.edit) / less(eP, sP.edit), less(iK, sK.insert) / less(iP, sP.insert),
              std::max(bK - fK, 1e-3) / std::max(bP - fP, 1e-3));
  fs::remove_all(work);
  return hIdx == hScan ? 0 : 3;
}
