// libFuzzer over the local SQL: any statement text either runs or raises DbError, over a
// dBASE table with a memo and a keyed Paradox table. Writes run on throw-away copies.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzTempDir.h"
#include "dbengine/Error.h"
#include "dbengine/sql/Sql.h"

namespace fs = std::filesystem;

static std::string workDir;

static void freshCopies() {
  for (const char* f : {"clienti.dbf", "clienti.dbt", "FORNITOR.DB", "FORNITOR.PX"})
    fs::copy_file(fs::path(TABRIX_SAMPLES) / f, fs::path(workDir) / f,
                  fs::copy_options::overwrite_existing);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  workDir = fuzzTempDir("fuzz_sql");
  freshCopies();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto st = dbe::sql::prepare(text, workDir);
    if (st->verb != dbe::sql::Verb::Select) {
      dbe::sql::execute(*st);
      st.reset();
      freshCopies();
    } else {
      dbe::sql::select(*st);
    }
  } catch (const dbe::DbError&) {
  }
  return 0;
}
