/*
 * Finds the files that stand beside a table by joining its stem to the known extensions and
 * searching its directory without regard to letter case. For a Visual FoxPro table it also follows
 * the link to the database container, opens that container as a table through openDbf and collects
 * the long field names. A lookup that finds nothing gives an empty result instead of an error.
 */
#include "DbfCompanions.h"

#include <algorithm>
#include <optional>

#include "DbfTable.h"
#include "dbengine/Error.h"
#include "dbengine/io/File.h"
#include "dbengine/io/Path.h"

namespace dbe::dbf {

MemoFile findMemoFile(const std::string& tablePath, Flavour f) {
  const std::string dir = io::dirName(tablePath), base = io::stem(tablePath);
  const bool fox = f == Flavour::Fox2 || f == Flavour::Vfp;
  MemoFile m;
  m.expectedName = base + (fox ? ".FPT" : ".DBT");
  std::string first = io::findFileNoCase(dir, base + (fox ? ".fpt" : ".dbt"));
  if (!first.empty()) {
    m.path = first;
    m.fpt = fox;
    return m;
  }
  // Second choice, with the format flag following the extension found: a dBASE table with only an
  // .FPT gets fpt true. If this fails too, path is empty and fpt says nothing.
  m.path = io::findFileNoCase(dir, base + (fox ? ".dbt" : ".fpt"));
  m.fpt = !fox;
  return m;
}

std::vector<std::string> findIndexFiles(const std::string& tablePath) {
  const std::string dir = io::dirName(tablePath), base = io::stem(tablePath);
  std::vector<std::string> out;
  for (const char* e : {".mdx", ".cdx", ".ndx", ".ntx", ".idx"}) {
    std::string f = io::findFileNoCase(dir, base + e);
    if (!f.empty()) out.push_back(f);
  }
  return out;
}

std::string findCpgFile(const std::string& tablePath) {
  return io::findFileNoCase(io::dirName(tablePath), io::stem(tablePath) + ".cpg");
}

namespace {

// The container (.DBC) is itself a table: a "Table" row names this table, and its "Field" rows,
// in field order, hold the long names. Anything that does not line up counts as unreadable.
std::optional<std::vector<std::string>> containerFieldNames(const std::string& tablePath,
                                                            std::string link, size_t visible) {
  // A container is never inside another one; this also stops a back-link that names itself.
  static int depth = 0;
  // openDbf below may come back here for the container's own link; the guard restores the count on
  // every way out, exceptions included.
  if (depth > 0) return std::nullopt;
  struct Guard {
    Guard() { ++depth; }
    ~Guard() { --depth; }
  } guard;
  // The link is relative to the table's directory: "data\main.dbc" becomes "data/main.dbc", so
  // main.dbc is looked for in the data subdirectory.
  std::replace(link.begin(), link.end(), '\\', '/');
  size_t slash = link.find_last_of('/');
  const std::string dir = io::dirName(tablePath);
  std::string sub = slash == std::string::npos ? dir : io::join(dir, link.substr(0, slash));
  std::string dbc =
      io::findFileNoCase(sub, slash == std::string::npos ? link : link.substr(slash + 1));
  if (dbc.empty()) return std::nullopt;
  try {
    auto t = openDbf(dbc, {true});
    int id = -1, parent = -1, type = -1, name = -1;
    for (size_t k = 0; k < t->fields().size(); ++k) {
      std::string n = upperAscii(t->fields()[k].name);
      if (n == "OBJECTID") id = int(k);
      if (n == "PARENTID") parent = int(k);
      if (n == "OBJECTTYPE") type = int(k);
      if (n == "OBJECTNAME") name = int(k);
    }
    // All four columns are needed to tie field rows to their table.
    if (id < 0 || parent < 0 || type < 0 || name < 0) return std::nullopt;
    std::string me = upperAscii(io::stem(tablePath));
    int64_t tableId = -1;
    std::vector<std::string> names;
    // The first Table row with our name sets the id. Field rows that come before it are passed
    // over, which leaves the count below short.
    for (RecNo r : t->naturalOrder()) {
      std::string kind = upperAscii(t->value(r, type).text);
      if (kind == "TABLE" && upperAscii(t->value(r, name).text) == me && tableId < 0)
        tableId = t->value(r, id).i;
      else if (kind == "FIELD" && tableId >= 0 && t->value(r, parent).i == tableId)
        names.push_back(upperAscii(t->value(r, name).text));
    }
    // Names are matched to fields by position alone, so one too many or too few would shift them
    // onto wrong columns.
    if (names.size() != visible) return std::nullopt;
    return names;
  } catch (const DbError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> containerLongNames(const std::string& tablePath,
                                            const std::string& containerLink, size_t visibleFields,
                                            bool& missing) {
  missing = false;
  // A link area filled with zero bytes is a non-empty string, so its first byte is tested as well.
  if (containerLink.empty() || containerLink[0] == 0) return {};
  if (auto names = containerFieldNames(tablePath, containerLink, visibleFields)) return *names;
  missing = true;
  return {};
}

}  // namespace dbe::dbf
