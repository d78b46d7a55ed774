// Placeholder until the About box lands.
#include "shell/About.h"

namespace shell {
void ShowAbout(QWidget*) {}
}  // namespace shell
