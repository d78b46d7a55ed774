// Placeholder until the Paradox family lands; replaced by the real reader.
#include "dbengine/Error.h"
#include "dbengine/Table.h"
namespace dbe {
std::shared_ptr<Table> openParadoxTable(const std::string& path) {
  throw DbError(path + ": Paradox tables are not supported yet");
}
}  // namespace dbe
