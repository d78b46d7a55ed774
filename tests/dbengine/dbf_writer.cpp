// A second program writing a dBASE table through the engine, for the tests that run writers
// side by side or kill one while it writes.
//   dbf_writer delete TABLE MOD REM   deletes every live record r with r % MOD == REM, at once
//   dbf_writer insert TABLE N TAG     inserts N records NAME = "TAG<i>", N = i, one at a time
//   dbf_writer churn TABLE SEED       inserts, deletes and edits (with memos) until killed
// Records written by churn hold NAME = "r<N>" and, where there is a memo, N copies of 'm'.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbengine/Error.h"
#include "dbengine/dbase/DbfTable.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string verb = argv[1], path = argv[2];
  try {
    auto t = dbe::dbf::openDbf(path);
    if (verb == "delete" && argc == 5) {
      uint32_t mod = uint32_t(std::stoul(argv[3])), rem = uint32_t(std::stoul(argv[4]));
      std::vector<dbe::RecNo> list;
      for (dbe::RecNo r = 0; r < t->slotCount(); ++r)
        if (r % mod == rem && t->isLive(r)) list.push_back(r);
      t->remove(list);
      std::printf("%zu\n", list.size());
      return 0;
    }
    if (verb == "insert" && argc == 5) {
      const int n = std::stoi(argv[3]);
      for (int i = 0; i < n; ++i)
        t->insert(
            {{0, dbe::Value::string(argv[4] + std::to_string(i))}, {1, dbe::Value::integer(i)}});
      std::printf("%d\n", n);
      return 0;
    }
    if (verb == "churn") {
      std::mt19937 rng(uint32_t(std::stoul(argv[3])));
      const bool memo = t->fields().size() > 2;
      for (uint64_t i = 0;; ++i) {
        int n = int(rng() % 900) + 1;
        std::vector<std::pair<int, dbe::Value>> row = {
            {0, dbe::Value::string("r" + std::to_string(n))}, {1, dbe::Value::integer(n)}};
        if (memo) row.push_back({2, dbe::Value::string(std::string(size_t(n), 'm'))});
        switch (rng() % 3) {
          case 0:
            t->insert(row);
            break;
          case 1: {
            dbe::RecNo r = dbe::RecNo(rng() % t->slotCount());
            if (t->isLive(r)) t->remove({r});
            break;
          }
          default: {
            dbe::RecNo r = dbe::RecNo(rng() % t->slotCount());
            if (t->isLive(r)) t->update(r, t->recordBytes(r), row);
          }
        }
        if (i == 0) {
          std::printf("started\n");
          std::fflush(stdout);
        }
      }
    }
  } catch (const dbe::DbError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 2;
}
