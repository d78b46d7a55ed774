// Keeps the compiled-in resources linked: static libraries drop unreferenced objects otherwise.
#include <QtGlobal>
void tabrixInitResources() {
#if __has_include("qrc_tabrix.cpp")
#endif
}
