// The About box opened by the real main window's Info command.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "balloon/Balloon.h"
#include "platform/Application.h"
#include "platform/Screen.h"
#include "shell/About.h"
#include "shell/Justone.h"
#include "shell/Unita.h"

using shell::TAboutBox;
using shell::TMainForm;

namespace {

const QByteArray kPlainCaption = QByteArrayLiteral("Tabrix - archivi DBF e DB");

bool waitActive(QWidget* w) {
  return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 5000);
}

// Runs pending deleteLater requests at once, since a test body does not return to an event loop
// that would do it.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Counts visible boxes only, because a closed one can remain a child of the form until its
// deferred delete has run.
QList<TAboutBox*> openBoxes(TMainForm* form) {
  QList<TAboutBox*> open;
  for (TAboutBox* b : form->findChildren<TAboutBox*>())
    if (b->isVisible()) open << b;
  return open;
}

class AboutFromMainForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TMainForm;
    form->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  }
  void TearDown() override {
    delete form;
    flushDeletes();
  }
  TMainForm* form = nullptr;
};

TEST_F(AboutFromMainForm, InfoIsOffWhileTheBoxIsOpenAndOnAfterEachClosing) {
  struct Closing { const char* name; std::function<void(TAboutBox*)> close; };
  const std::vector<Closing> closings = {
      {"Chiudi button", [](TAboutBox* b) { QTest::mouseClick(b->BitBtn1, Qt::LeftButton); }},
      {"Alt+C", [](TAboutBox* b) { QTest::keyClick(b, Qt::Key_C, Qt::AltModifier); }},
      {"Esc", [](TAboutBox* b) { QTest::keyClick(b, Qt::Key_Escape); }},
      {"close box or system menu", [](TAboutBox* b) { b->close(); }},
  };
  TAboutBox* previous = nullptr;
  int round = 0;
  for (const Closing& c : closings) {
    // Even rounds use the speed button and odd ones the menu item, so the four closings cover each
    // control twice.
    SCOPED_TRACE(c.name);
    // Both Info controls open it: the speed button and the menu item.
    if (round++ % 2 == 0) form->SpeedInfo->click();
    else form->Info->trigger();
    const auto boxes = openBoxes(form);
    ASSERT_EQ(boxes.size(), 1);
    QPointer<TAboutBox> box = boxes.front();
    EXPECT_NE(box.data(), previous);  // a fresh box for every command
    previous = box;
    EXPECT_FALSE(form->SpeedInfo->isEnabled());
    EXPECT_FALSE(form->Info->isEnabled());
    // The box has to be active before the closings that send keys to it.
    ASSERT_TRUE(waitActive(box));
    EXPECT_EQ(box->Label3->text().toLatin1(), kPlainCaption);
    // The main window stays usable, but a second box cannot be opened.
    form->SpeedInfo->click();
    // Both controls are disabled at this point, so neither the click nor the trigger may have any
    // effect.
    form->Info->trigger();
    EXPECT_EQ(openBoxes(form).size(), 1);

    c.close(box);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->SpeedInfo->isEnabled(); }, 2000));
    EXPECT_TRUE(form->Info->isEnabled());
    // The closed box goes by a deferred delete, so it has to be flushed before the pointer is
    // checked.
    flushDeletes();
    EXPECT_TRUE(box.isNull());
  }
}

TEST(AboutWithTheProgram, OpenBoxGoesWithTheMainWindow) {
  auto* form = new TMainForm;
  form->showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->SpeedInfo->click();
  QPointer<TAboutBox> box = form->findChild<TAboutBox*>();
  ASSERT_TRUE(box);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  // An open box does not keep the message loop going once the main window has closed.
  bool loopEnded = true;
  // Queued now but run only once exec() below has started, so the form closes inside the loop.
  QTimer::singleShot(0, form, &QWidget::close);
  QTimer safety;
  safety.setSingleShot(true);
  // If the open box kept the loop alive, this would end it after 10 seconds and mark the failure
  // instead of letting the test hang.
  QObject::connect(&safety, &QTimer::timeout, [&] {
    loopEnded = false;
    QCoreApplication::quit();
  });
  safety.start(10000);
  QCoreApplication::exec();
  EXPECT_TRUE(loopEnded);
  delete form;
  // The box is a child of the form, so deleting the form must delete it too.
  EXPECT_TRUE(box.isNull());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the screen and the application objects, so it is destroyed after them.
  platform::GuardedApplication app(argc, argv);
  platform::Screen screen;
  platform::Application application;
  balloon::InitializeBalloonUnit();
  application.setTitle(QStringLiteral("Tabrix"));
  // Never meet a running program or another test.
  QTemporaryDir instances;
  shell::TJustOne::setInstanceDirectory(instances.path());
  // The result is kept so that the balloon unit can be finalized while the application objects,
  // destroyed on return, still exist.
  const int rc = RUN_ALL_TESTS();
  balloon::FinalizeBalloonUnit();
  return rc;
}
