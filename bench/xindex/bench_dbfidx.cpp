// Indexed DBF tables on disk, through the engine as the program uses it:
//   bench_dbfidx DIR [RECORDS] [--runs N]     (default 10^6 records, 7 runs; DIR is scratch)
// Four generated tables of RECORDS records: the layout of fixtures-index/cdx-people with its
// structural CDX (9 tags: NAME, AMOUNT and a NAME FOR .NOT.DELETED() among them), the layout of
// fixtures-index/ndx-people with NAME.NDX and AMOUNT.NDX (listed in a .INF), and each layout
// again without index files. The indexes are built by --reindex's code. Figures are medians:
//   - SELECT ... WHERE NAME = "x" through the tag against the scan of the same statement;
//   - a LIKE "x%" that finds about 3 % of the records, likewise, one that finds far fewer, and
//     the plan the engine chooses against the scan at 3, 6 and 9 % (past one record in 12 the
//     search gives way to the scan);
//   - an insert and a one-record edit of NAME into the NDX table against the plain one;
//   - a bulk delete of 10 % with the FOR .NOT.DELETED() tag against the plain table;
//   - the full check of the CDX table against one scan.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/Table.h"
#include "dbengine/dbase/DbfTable.h"
#include "dbengine/sql/Sql.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timeOnce(const std::function<void()>& f) {
  auto a = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

double timeIt(int runs, const std::function<void()>& f) {
  f();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(timeOnce(f));
  return median(t);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kSurnames[] = {"Rossi",  "Bianchi", "Martin", "Muller", "Smith",   "Garcia", "Novak",   "Jensen",
                                 "Dubois", "Kowal",   "Silva",  "Nagy",   "Horvat",  "Popescu", "Ivanov", "Berg",
                                 "Conti",  "Ricci",   "Moreau", "Weber",  "Taylor",  "Lopez",  "Dvorak",  "Larsen",
                                 "Petit",  "Nowak",   "Santos", "Toth",   "Kovac",   "Ionescu", "Petrov", "Lund"};

// A table of n records with the header of `model` (its fields; byte 28 as given).
void writeTable(const fs::path& model, const fs::path& out, uint32_t n, bool production) {
  std::string m = slurp(model);
  uint32_t hlen = uint8_t(m[8]) | uint32_t(uint8_t(m[9])) << 8, rlen = uint8_t(m[10]) | uint32_t(uint8_t(m[11])) << 8;
  std::string h = m.substr(0, hlen);
  for (int k = 0; k < 4; ++k) h[4 + k] = char((n >> (8 * k)) & 0xFF);
  h[28] = production ? 1 : 0;
  // fields: NAME C(20), CITY C(15), BORN D(8), AMOUNT N(w,2) [, QTY N(4)]
  uint32_t amountLen = uint8_t(m[32 + 3 * 32 + 16]);
  std::ofstream f(out, std::ios::binary);
  f << h;
  std::mt19937 rng(7);
  std::string r(rlen, ' ');
  for (uint32_t i = 0; i < n; ++i) {
    std::fill(r.begin(), r.end(), ' ');
    char b[40];
    int len = std::snprintf(b, sizeof b, "%s %06u", kSurnames[rng() % 32], unsigned(rng() % (n / 2 + 1)));
    std::memcpy(&r[1], b, size_t(len));
    len = std::snprintf(b, sizeof b, "%s", kSurnames[rng() % 32]);
    std::memcpy(&r[21], b, size_t(len));
    len = std::snprintf(b, sizeof b, "%04u%02u%02u", 1940 + unsigned(rng() % 60), 1 + unsigned(rng() % 12),
                        1 + unsigned(rng() % 28));
    std::memcpy(&r[36], b, 8);
    len = std::snprintf(b, sizeof b, "%*.2f", int(amountLen), double(int(rng() % 2000000) - 1000000) / 100.0);
    std::memcpy(&r[44], b, amountLen);
    f.write(r.data(), std::streamsize(r.size()));
  }
  f << '\x1A';
}

std::vector<dbe::RecNo> select(const std::string& sql, const fs::path& dir, bool indexes) {
  dbe::sql::setIndexUseForTesting(indexes);
  auto st = dbe::sql::prepare(sql, dir.string());
  auto rows = dbe::sql::select(*st);
  dbe::sql::setIndexUseForTesting(true);
  return rows;
}

int fieldIndex(const dbe::Table& t, const char* name) {
  for (size_t k = 0; k < t.fields().size(); ++k)
    if (t.fields()[k].name == name) return int(k);
  std::fprintf(stderr, "no field %s\n", name);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_dbfidx DIR [RECORDS] [--runs N]\n");
    return 2;
  }
  fs::path dir = argv[1];
  uint32_t n = 1000000;
  int runs = 7;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else n = uint32_t(std::atol(argv[i]));
  }
  const fs::path fx = TABRIX_FIXTURES_INDEX;
  if (!fs::exists(fx / "cdx-people/people.cdx")) {
    std::fprintf(stderr, "fixtures-index not found at %s\n", fx.c_str());
    return 1;
  }
  const fs::path cdx = dir / "cdx", ndx = dir / "ndx", plainCdx = dir / "plain-cdx", plainNdx = dir / "plain-ndx";
  for (const fs::path& d : {cdx, ndx, plainCdx, plainNdx}) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  writeTable(fx / "cdx-people/people.dbf", cdx / "people.dbf", n, true);
  writeTable(fx / "cdx-people/people.dbf", plainCdx / "people.dbf", n, false);
  writeTable(fx / "ndx-people/PEOPLE.DBF", ndx / "people.dbf", n, false);
  writeTable(fx / "ndx-people/PEOPLE.DBF", plainNdx / "people.dbf", n, false);
  fs::copy_file(fx / "cdx-people/people.cdx", cdx / "people.cdx");
  fs::copy_file(fx / "ndx-people/NAME.NDX", ndx / "NAME.NDX");
  fs::copy_file(fx / "ndx-people/AMOUNT.NDX", ndx / "AMOUNT.NDX");
  std::ofstream(ndx / "people.inf") << "[dbase]\nNDX1=NAME.NDX\nNDX2=AMOUNT.NDX\n";
  for (const fs::path& d : {cdx, ndx})
    for (const auto& e : fs::directory_iterator(d)) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
  double rebuildCdx = timeOnce([&] { dbe::dbf::reindexDbf((cdx / "people.dbf").string()); });
  double rebuildNdx = timeOnce([&] { dbe::dbf::reindexDbf((ndx / "people.dbf").string()); });
  std::printf("%u records; CDX (9 tags) rebuilt in %.0f ms, %.1f MB; NAME.NDX + AMOUNT.NDX in %.0f ms\n", n, rebuildCdx,
              double(fs::file_size(cdx / "people.cdx")) / 1e6, rebuildNdx);

  auto tc = dbe::openTable((cdx / "people.dbf").string());
  auto tn = dbe::openTable((ndx / "people.dbf").string());
  auto pc = dbe::openTable((plainCdx / "people.dbf").string());
  auto pn = dbe::openTable((plainNdx / "people.dbf").string());
  for (auto* t : {tc.get(), tn.get()})
    if (t->fieldIndexes().empty() || !t->capabilities().canInsert) {
      std::fprintf(stderr, "%s: no usable index: %s\n", t->path().c_str(), t->capabilities().reasonText().c_str());
      return 1;
    }
  const int name = fieldIndex(*tc, "NAME");
  size_t sink = 0;

  // exact searches: names the tables hold
  for (auto [label, d, t] : {std::tuple{"CDX", cdx, tc.get()}, {"NDX", ndx, tn.get()}}) {
    // a different statement every time: nothing is answered from an earlier result
    std::vector<std::string> probes;
    for (int k = 0; k < runs * 10 + 20; ++k) {
      std::string v = t->value(dbe::RecNo((uint64_t(k) * 104729 + 17) % n), name).text;
      probes.push_back("SELECT * FROM \"people.dbf\" WHERE NAME = \"" + v + "\"");
    }
    size_t i = 0;
    double viaTag = timeIt(runs * 5, [&] { sink += select(probes[i++ % probes.size()], d, true).size(); });
    double scan = timeIt(runs, [&] { sink += select(probes[i++ % probes.size()], d, false).size(); });
    if (select(probes[0], d, true) != select(probes[0], d, false)) return std::fprintf(stderr, "answers differ\n"), 1;
    std::printf("%s exact search: through the tag %.3f ms, scan %.1f ms, scan/tag = %.0f\n", label, viaTag, scan,
                scan / viaTag);
    // prefixes of one surname in 32 each
    std::vector<std::string> likes;
    for (const char* p : {"Ros", "Bia", "Mar", "Mul", "Smi", "Gar", "Nag", "Hor", "Pop", "Iva", "Ber", "Con", "Ric",
                          "Mor", "Web", "Tay"})
      likes.push_back(std::string("SELECT * FROM \"people.dbf\" WHERE NAME LIKE \"") + p + "%\"");
    size_t hits = select(likes[0], d, true).size();
    if (select(likes[1], d, true) != select(likes[1], d, false)) return std::fprintf(stderr, "answers differ\n"), 1;
    i = 2;
    double pTag = timeIt(runs, [&] { sink += select(likes[i++ % likes.size()], d, true).size(); });
    double pScan = timeIt(runs, [&] { sink += select(likes[i++ % likes.size()], d, false).size(); });
    std::printf("%s prefix search (%.1f %% of the records): through the tag %.1f ms, scan %.1f ms, scan/tag = %.1f\n",
                label, 100.0 * double(hits) / n, pTag, pScan, pScan / pTag);
    // a selective prefix: one surname and the first two digits
    std::vector<std::string> narrow;
    for (const char* p : {"Rossi 01", "Bianchi 02", "Martin 03", "Muller 04", "Smith 05", "Garcia 06", "Novak 07"})
      narrow.push_back(std::string("SELECT * FROM \"people.dbf\" WHERE NAME LIKE \"") + p + "%\"");
    hits = select(narrow[0], d, true).size();
    double nTag = timeIt(runs, [&] { sink += select(narrow[i++ % narrow.size()], d, true).size(); });
    double nScan = timeIt(runs, [&] { sink += select(narrow[i++ % narrow.size()], d, false).size(); });
    std::printf("%s prefix search (%.2f %% of the records): through the tag %.2f ms, scan %.1f ms, scan/tag = %.0f\n",
                label, 100.0 * double(hits) / n, nTag, nScan, nScan / nTag);
    // the plan the engine chooses against the scan, on both sides of where the tag gives way
    const std::vector<std::vector<const char*>> sweep = {
        {"G", "J", "H", "C", "W"}, {"R", "B", "D", "K", "I", "T"}, {"M", "S", "N", "P", "L"}};
    for (const auto& letters : sweep) {
      std::vector<std::string> qs;
      for (const char* l : letters) qs.push_back(std::string("SELECT * FROM \"people.dbf\" WHERE NAME LIKE \"") + l + "%\"");
      hits = select(qs[0], d, true).size();
      const char* plan = dbe::sql::lastPlanForTesting().plan == dbe::sql::Plan::IndexPrefix ? "tag" : "scan";
      double chosen = timeIt(runs, [&] { sink += select(qs[i++ % qs.size()], d, true).size(); });
      double scanned = timeIt(runs, [&] { sink += select(qs[i++ % qs.size()], d, false).size(); });
      std::printf("%s prefix search (%.1f %% of the records), plan chosen (%s) %.2f ms, scan %.2f ms, scan/chosen = %.2f\n",
                  label, 100.0 * double(hits) / n, plan, chosen, scanned, scanned / chosen);
    }
  }

  // writes: NAME.NDX + AMOUNT.NDX against the same table without indexes
  auto inserts = [&](dbe::Table& t) {
    std::vector<double> v;
    for (int i = 0; i < runs * 3; ++i)
      v.push_back(timeOnce([&] {
        t.insert({{name, dbe::Value::string("Newman " + std::to_string(i))},
                  {fieldIndex(t, "AMOUNT"), dbe::Value::real(12.5 + i)}});
      }));
    return median(v);
  };
  auto edits = [&](dbe::Table& t) {
    std::vector<double> v;
    for (int i = 0; i < runs * 3; ++i) {
      dbe::RecNo r = dbe::RecNo((uint64_t(i) * 7919 + 11) % n);
      v.push_back(timeOnce([&] { t.update(r, t.recordBytes(r), {{name, dbe::Value::string("Edited " + std::to_string(i))}}); }));
    }
    return median(v);
  };
  double insIdx = inserts(*tn), insPlain = inserts(*pn);
  std::printf("insert (two NDX tags): %.2f ms, without indexes %.2f ms, ratio %.2f\n", insIdx, insPlain, insIdx / insPlain);
  double edIdx = edits(*tn), edPlain = edits(*pn);
  std::printf("one-record edit of NAME (two NDX tags): %.2f ms, without indexes %.2f ms, ratio %.2f\n", edIdx, edPlain,
              edIdx / edPlain);

  // bulk delete of 10 % (a different tenth each run) with the FOR .NOT.DELETED() tag
  auto bulk = [&](dbe::Table& t) {
    std::vector<double> v;
    int bruns = std::min(runs, 9);
    for (int k = 0; k < bruns; ++k) {
      std::vector<dbe::RecNo> recs;
      for (dbe::RecNo r = dbe::RecNo(k); r < n; r += 10)
        if (t.isLive(r)) recs.push_back(r);
      v.push_back(timeOnce([&] { t.remove(recs); }));
    }
    return median(v);
  };
  double bIdx = bulk(*tc), bPlain = bulk(*pc);
  std::printf("bulk delete of 10 %% (CDX, FOR .NOT.DELETED() tag among 9): %.0f ms, without indexes %.0f ms, ratio %.2f\n",
              bIdx, bPlain, bIdx / bPlain);

  // full check against one scan of the same table
  int miss = 0;
  double scan = timeIt(runs, [&] {
    sink += select("SELECT * FROM \"people.dbf\" WHERE CITY = \"nowhere" + std::to_string(++miss) + "\"", cdx, false)
                .size();
  });
  std::vector<std::string> problems;
  double check = timeIt(std::max(1, runs / 3), [&] { problems = dbe::dbf::checkDbf((cdx / "people.dbf").string()); });
  // one scan that reads every value, as an export does
  double values = timeIt(std::max(1, runs / 3), [&] {
    for (dbe::RecNo r = 0; r < tc->slotCount(); ++r)
      for (int f = 0; f < int(tc->fields().size()); ++f) sink += tc->value(r, f).text.size();
  });
  std::printf("full check of the CDX table (%zu problems): %.0f ms; one scan of a condition %.1f ms (ratio %.0f), "
              "one scan reading every value %.0f ms (ratio %.2f)\n",
              problems.size(), check, scan, check / scan, values, check / values);
  for (const fs::path& d : {cdx, ndx, plainCdx, plainNdx}) fs::remove_all(d);
  return sink == 42 ? 1 : 0;
}
