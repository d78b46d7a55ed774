#pragma once
// Openers of the individual formats (internal to the index code).
#include "dbengine/dbase/index/IndexFile.h"

namespace dbe::xidx {

std::unique_ptr<IndexFile> openCdx(IndexFormat f, PageStore& s, const std::string& name, const RecordLayout& layout);
std::unique_ptr<IndexFile> openNdx(PageStore& s, const std::string& name, const RecordLayout& layout);
std::unique_ptr<IndexFile> openNtx(PageStore& s, const std::string& name, const RecordLayout& layout);
std::unique_ptr<IndexFile> openMdx(PageStore& s, const std::string& name, const RecordLayout& layout);
void attachExpressions(Tag& t, const RecordLayout& layout);

}  // namespace dbe::xidx
