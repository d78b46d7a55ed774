// Every test binary runs on Qt's offscreen platform unless told otherwise, also when CTest
// starts it only to list its cases (the test ENVIRONMENT property does not reach that run).
#include <cstdlib>

namespace {
const int kOffscreen = (setenv("QT_QPA_PLATFORM", "offscreen", 0), 0);
}
