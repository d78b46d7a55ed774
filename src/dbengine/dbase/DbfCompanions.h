#pragma once
// The files that belong to a dBASE-family table: its memo file, index files and .CPG code-page
// note, found beside it whatever their letter case (files copied from old systems mix them).
#include <string>
#include <vector>

#include "DbfFormat.h"
#include "DbfHeader.h"

namespace dbe::dbf {

struct MemoFile {
  std::string path;          // empty: none found
  bool fpt = false;          // to be read as FoxPro .FPT
  std::string expectedName;  // what it should be called, for messages
};
// FoxPro and Visual FoxPro tables look for an .FPT first, the dBASE ones for a .DBT; the other
// extension is taken when the first is missing.
MemoFile findMemoFile(const std::string& tablePath, Flavour f);
// .MDX, .CDX, .NDX, .NTX, .IDX of the table's name.
std::vector<std::string> findIndexFiles(const std::string& tablePath);
std::string findCpgFile(const std::string& tablePath);

// A database container's names of the visible fields (VFP), upper-cased; empty when the table
// names no container, and then `missing` tells whether it names one that cannot be read.
std::vector<std::string> containerLongNames(const std::string& tablePath,
                                            const std::string& containerLink, size_t visibleFields,
                                            bool& missing);

}  // namespace dbe::dbf
