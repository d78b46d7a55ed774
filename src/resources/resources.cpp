// Static libraries drop unreferenced objects: referencing the compiled resource file from here
// keeps the pictures in every program and test that calls this.
#include <QtCore/qglobal.h>
#include <QtCore/QDir>

void tabrixInitResources() {
  static bool done = false;
  if (done) return;
  done = true;
  Q_INIT_RESOURCE(tabrix);
}
