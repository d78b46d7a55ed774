// Searches answered through an index next to the same searches by scanning, on an in-memory
// table of 10^6 records that keeps sorted-vector indexes (the families' own index files give
// their figures once they offer them). Both plans run in the same process, alternately.
//   bench_index [--records N] [--runs N] [--only NAME]
// Prints medians in milliseconds and the ratio scan / index.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/Error.h"
#include "dbengine/sql/Sql.h"
#include "sql_memtable.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t records = 1000000;
  int runs = 9;
  std::string only;  // one search by name, for a profiler
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) records = size_t(std::atol(argv[++i]));
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  using namespace memtable;
  // 100000 surnames, ten records each; the 3000 starting with "A" are 3 % of the table.
  auto t = std::make_shared<MemTable>(std::vector<Col>{{"COGNOME", 'C', 15}, {"CODICE", 'N'}, {"CITTA", 'C', 16}});
  auto surname = [](size_t v) {
    return (v < 3000 ? std::string("A") : std::string(1, char('B' + v % 25))) + "name" + std::to_string(v);
  };
  for (size_t k = 0; k < records; ++k) {
    const size_t v = (k * 7919) % 100000;
    t->add({S(surname(v).c_str()), N(double(v)), S(k % 2 ? "Milano" : "Roma")});
  }
  t->addIndex(0, "COGNOME");
  t->addIndex(1, "CODICE");
  char tmpl[] = "/tmp/tabrix-bench-index-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  const std::string file = (dir / "big.dbf").string();
  std::ofstream(file) << "";
  dbe::registerTable(file, t);
  int rc = 0;
  try {
    const std::string from = "SELECT * FROM \"big.dbf\"";
    const std::pair<const char*, std::string> searches[] = {
        {"exact", " WHERE COGNOME = \"" + surname(54321) + "\""},
        {"exact+and", " WHERE COGNOME = \"" + surname(54321) + "\" AND CODICE > 0"},
        {"exact num", " WHERE CODICE = 54321"},
        {"prefix 3%", " WHERE COGNOME LIKE \"A%\""},
        {"order by", " ORDER BY COGNOME"},
    };
    std::printf("records %zu, runs %d (medians)\n", records, runs);
    for (const auto& [name, where] : searches) {
      if (!only.empty() && only != name) continue;
      auto st = dbe::sql::prepare(from + where, dir.string());
      std::vector<double> scan, index;
      size_t hits = 0;
      for (int i = 0; i <= runs; ++i)
        for (bool useIndex : {false, true}) {
          dbe::sql::setIndexUseForTesting(useIndex);
          auto a = Clock::now();
          hits = dbe::sql::select(*st).size();
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
          if (i == 0) continue;  // warm: builds the indexes once
          (useIndex ? index : scan).push_back(ms);
        }
      const bool used = dbe::sql::lastPlanForTesting().plan != dbe::sql::Plan::Scan;
      const double s = median(scan), x = median(index);
      std::printf("%-10s %8zu rows  scan %9.3f ms  index %9.3f ms  %8.1f x%s\n", name, hits, s, x, s / x,
                  used ? "" : "  (index not used)");
    }
  } catch (const dbe::DbError& e) {
    std::fprintf(stderr, "bench_index: %s\n", e.what());
    rc = 1;
  }
  dbe::sql::setIndexUseForTesting(true);
  dbe::registerTable(file, nullptr);
  std::filesystem::remove_all(dir);
  return rc;
}
