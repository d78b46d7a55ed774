// Placeholder until the single-instance guard lands.
#include "shell/Justone.h"

#include <QWidget>

namespace shell {
TJustOne::TJustOne(QWidget* owner) : QObject(owner) {}
TJustOne::~TJustOne() = default;
}  // namespace shell
