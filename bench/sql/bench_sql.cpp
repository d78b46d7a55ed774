// The local SQL on one big DBF: searches through dbe::sql (prepared once, selected again and
// again) next to the scan floor (the natural order of every record), and an UPDATE next to the
// same search and Table::update calls made by hand, on a copy of the table.
//   bench_sql DIR TABLE.dbf [--runs N]
// Prints medians in milliseconds and the ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/Error.h"
#include "dbengine/Table.h"
#include "dbengine/sql/Sql.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timeIt(int runs, const std::function<void()>& f) {
  f();  // warm
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  return median(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_sql DIR TABLE.dbf [--runs N]\n");
    return 2;
  }
  const std::string dir = argv[1], table = argv[2];
  int runs = 9;
  for (int i = 3; i < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
  try {
    const std::string from = "SELECT * FROM \"" + table + "\"";
    auto all = dbe::sql::prepare(from, dir);
    size_t n = 0;
    const double floor = timeIt(runs, [&] { n = all->table->naturalOrder().size(); });
    std::printf("records %zu; scan floor (natural order) %.2f ms\n", n, floor);
    const std::pair<const char*, std::string> searches[] = {
        {"exact", " WHERE COGNOME = \"Rossi\""},
        {"prefix", " WHERE COGNOME LIKE \"Ma%\""},
        {"pattern", " WHERE COGNOME LIKE \"%ss_\""},
        {"and/or", " WHERE (COGNOME = \"Rossi\" OR COGNOME = \"Bianchi\") AND CITTA LIKE \"M%\" AND SALDO > 0"},
        {"number", " WHERE SALDO > 1000"},
    };
    for (const auto& [name, where] : searches) {
      auto st = dbe::sql::prepare(from + where, dir);
      size_t hits = 0;
      const double t = timeIt(runs, [&] { hits = dbe::sql::select(*st).size(); });
      std::printf("%-8s %8zu rows %8.2f ms  %.2f x floor\n", name, hits, t, t / floor);
    }
    all.reset();

    // Writes on a copy: each record's update is a change of its own, by statement and by hand.
    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("bench_sql_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path src = fs::path(dir) / table;
    for (const auto& e : fs::directory_iterator(src.parent_path()))
      if (e.path().stem() == src.stem()) fs::copy_file(e.path(), work / e.path().filename());
    // Rounds alternate the two on fresh ranges of records; the first round warms the copy.
    const int k = 200, rounds = 5;
    std::vector<double> tStmt, tHand;
    size_t changed = 0, byHand = 0;
    for (int i = 0; i <= rounds; ++i) {
      const int lo = 2 * i * k;
      auto upd = dbe::sql::prepare("UPDATE \"" + table + "\" SET CITTA = \"Pavia\" WHERE ID > " + std::to_string(lo) +
                                       " AND ID <= " + std::to_string(lo + k),
                                   work.string());
      auto a = Clock::now();
      changed = dbe::sql::execute(*upd);
      const double ts = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
      auto hand = dbe::sql::prepare("SELECT * FROM \"" + table + "\" WHERE ID > " + std::to_string(lo + k) +
                                        " AND ID <= " + std::to_string(lo + 2 * k),
                                    work.string());
      int city = -1;
      for (size_t f = 0; f < hand->table->fields().size(); ++f)
        if (hand->table->fields()[f].name == "CITTA") city = int(f);
      a = Clock::now();
      std::vector<dbe::RecNo> rows = dbe::sql::select(*hand);
      for (dbe::RecNo r : rows)
        hand->table->update(r, std::string(hand->table->recordBytes(r)), {{city, dbe::Value::string("Pavia")}});
      const double th = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
      byHand = rows.size();
      if (i) tStmt.push_back(ts), tHand.push_back(th);
    }
    std::printf("UPDATE of %zu records: statement %.1f ms; the same search and Table::update calls by hand "
                "%.1f ms (%zu records); ratio %.2f (medians of %d)\n",
                changed, median(tStmt), median(tHand), byHand, median(tStmt) / median(tHand), rounds);
    fs::remove_all(work);
  } catch (const dbe::DbError& e) {
    std::fprintf(stderr, "bench_sql: %s\n", e.what());
    return 1;
  }
  return 0;
}
