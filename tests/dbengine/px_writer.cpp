// A second program writing a Paradox table, for the tests that need two processes at once.
//   px_writer delete DB FROM TO STEP CHUNK   deletes the records whose first field (an integer
//        key) is in [FROM, TO) and a multiple of STEP, CHUNK records a change; prints how many
//   px_writer churn DB BASE                  inserts and deletes records from BASE on, forever
//        (a kill -9 target); each change is one insert of BASE+i and, every third, a delete
// A change refused because another program changed the table first is tried again on what the
// table holds now, as a user would search again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/Error.h"
#include "dbengine/Value.h"
#include "dbengine/paradox/ParadoxTable.h"

using namespace dbe;

namespace {

bool changedElsewhere(const DbError& e) {
  return std::strstr(e.what(), "another program changed") != nullptr;
}

int del(const std::string& db, long from, long to, long step, size_t chunk) {
  auto t = px::openParadox(db);
  long done = 0;
  for (long at = from; at < to;) {
    long end = std::min(to, at + long(chunk) * step);
    for (int attempt = 0;; ++attempt) {
      t->refresh();
      std::vector<RecNo> rs;
      for (RecNo r : t->naturalOrder()) {
        int64_t id = t->value(r, 0).i;
        if (id >= at && id < end && id % step == 0) rs.push_back(r);
      }
      try {
        t->remove(rs);
        done += long(rs.size());
        break;
      } catch (const DbError& e) {
        if (!changedElsewhere(e) || attempt > 50) {
          std::fprintf(stderr, "%s\n", e.what());
          return 1;
        }
      }
    }
    at = end;
  }
  std::printf("%ld\n", done);
  return 0;
}

int churn(const std::string& db, long base) {
  auto t = px::openParadox(db);
  for (long i = 0;; ++i) {
    try {
      t->insert({{0, Value::integer(base + i)}, {1, Value::string("churn")}});
      if (i % 3 == 2) {
        std::vector<RecNo> rs;
        for (RecNo r : t->naturalOrder())
          if (t->value(r, 0).i == base + i - 1) rs.push_back(r);
        t->remove(rs);
      }
    } catch (const DbError& e) {
      if (!changedElsewhere(e)) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 7 && !std::strcmp(argv[1], "delete"))
      return del(argv[2], std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]),
                 size_t(std::atol(argv[6])));
    if (argc == 4 && !std::strcmp(argv[1], "churn")) return churn(argv[2], std::atol(argv[3]));
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: px_writer delete DB FROM TO STEP CHUNK | churn DB BASE\n");
  return 2;
}
