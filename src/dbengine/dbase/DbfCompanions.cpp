#include "DbfCompanions.h"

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

}  // namespace dbe::dbf
