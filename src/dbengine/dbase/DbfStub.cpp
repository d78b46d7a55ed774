// Placeholder until the dBASE family lands; replaced by the real reader.
#include "dbengine/Error.h"
#include "dbengine/Table.h"
namespace dbe {
std::shared_ptr<Table> openDbaseTable(const std::string& path) {
  throw DbError(path + ": dBASE tables are not supported yet");
}
}  // namespace dbe
