// The About box against a stand-in main window that handles WM_ABOUTCLOSED as the real one does.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "shell/About.h"
#include "shell/Messages.h"

using shell::TAboutBox;

namespace {

// 25 characters, so well under the 255 bytes that scrambling keeps. The tests compare it with
// label texts turned into Latin-1, because the scrambled form can hold bytes outside ASCII.
const QByteArray kPlainCaption = QByteArrayLiteral("Tabrix - archivi DBF e DB");

// The main window's side: Info controls, and the message that turns them on again.
class StandIn : public QWidget {
 public:
  StandIn() {
    SpeedInfo = new QToolButton(this);
    SpeedInfo->setObjectName(QStringLiteral("SpeedInfo"));
    Info = new QAction(QStringLiteral("&Informazioni"), this);
    Info->setObjectName(QStringLiteral("Info"));
  }
  QToolButton* SpeedInfo;
  QAction* Info;
  int closedMessages = 0;
  // This flag and the next start at their failing values, so a message that never arrives cannot
  // pass for one that came at the right moment.
  bool boxAliveAtMessage = false;
  bool timerRunningAtMessage = true;
  // Turns null by itself when the box is destroyed, so it can be read after the box is gone.
  // AboutBoxTest::open() sets it once ShowAbout has returned.
  QPointer<TAboutBox> box;

 protected:
  // Recognizes the message by its event type and records the state of the box before turning the
  // controls on. With a null box the timer counts as stopped, so timerRunningAtMessage means
  // something only together with boxAliveAtMessage.
  bool event(QEvent* e) override {
    if (e->type() == shell::messageEventType(shell::WM_ABOUTCLOSED)) {
      ++closedMessages;
      boxAliveAtMessage = !box.isNull();
      timerRunningAtMessage = box && box->Timer1->isActive();
      SpeedInfo->setEnabled(true);
      Info->setEnabled(true);
      return true;
    }
    return QWidget::event(e);
  }
};

// Really the active window: a dialog counts as active for QTest as soon as its parent is.
bool waitActive(QWidget* w) {
  // Polls while events are processed, for at most 5 seconds, and returns false if another window
  // still holds the activation then.
  return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 5000);
}

// A deferred delete is not carried out by ordinary event processing at every loop level, so it is
// forced here for whatever object has one pending.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Accepts a major of 1 to 9 and a minor of 1 to 100 without leading zeros: "Rel. 3.100" passes,
// "Rel. 3.07", "Rel. 3.0" and "Rel. 3.101" do not. The outputs are written on a match and left
// alone otherwise.
bool isReleaseText(const QString& t, int* major = nullptr, int* minor = nullptr) {
  static const QRegularExpression re(QStringLiteral("^Rel\\. ([1-9])\\.([1-9][0-9]?|100)$"));
  const auto m = re.match(t);
  if (!m.hasMatch()) return false;
  if (major) *major = m.captured(1).toInt();
  if (minor) *minor = m.captured(2).toInt();
  return true;
}

TEST(AboutScramble, StoredCaptionIsTheScrambledTextAndComesBack) {
  const QByteArray stored = TAboutBox::storedCaption();
  // Scrambles the readable caption again instead of comparing with fixed bytes, so changing the
  // caption, the seed or the constants without the stored text fails here.
  EXPECT_EQ(stored, TAboutBox::ScrambleCaption(kPlainCaption, TAboutBox::CaptionSeed));
  EXPECT_NE(stored, kPlainCaption);
  EXPECT_EQ(TAboutBox::UnscrambleCaption(stored, TAboutBox::CaptionSeed), kPlainCaption);
  // A wrong seed gives no readable text.
  EXPECT_NE(TAboutBox::UnscrambleCaption(stored, TAboutBox::CaptionSeed + 1), kPlainCaption);
}

TEST(AboutScramble, RoundTripKeepsLengthForAnyBytes) {
  QByteArray every;
  for (int i = 0; i < 256; ++i) every.append(char(i));
  // The lengths are 0, 1, 256 and 300: nothing, a single step, one byte over the limit with each
  // byte value present once, and a long run of one value above 127.
  for (const QByteArray& plain : {QByteArray(), QByteArray("A"), every, QByteArray(300, '\xE8')}) {
    SCOPED_TRACE(plain.size());
    const QByteArray stored = TAboutBox::ScrambleCaption(plain, 0x1234);
    // Scrambling stops at 255 bytes: lengths 0 and 1 stay as they are, 256 and 300 both become
    // 255. What comes back is therefore the left part of the text.
    const qsizetype len = std::min<qsizetype>(plain.size(), 255);
    EXPECT_EQ(stored.size(), len);
    EXPECT_EQ(TAboutBox::UnscrambleCaption(stored, 0x1234), plain.left(255));
  }
}

TEST(AboutScramble, StateAdvancesFromTheStoredByte) {
  // Worked by hand: state 0x0100 xors 0x01; the next state is (0x41 + 0x0100) * mult + addend.
  const quint16 seed = 0x0100;
  // 0x41 + 0x100 is 0x141, or 321. The product and sum are cut to 16 bits because the state is a
  // 16-bit value that wraps.
  const quint32 next = ((0x41u + 0x100u) * TAboutBox::CaptionMultiplier + TAboutBox::CaptionAddend) & 0xFFFF;
  // Both input bytes are equal, so a difference between the two output bytes comes from the state
  // alone. If the state advanced from the plain byte, 0x40, the sum would be 0x140 and the second
  // byte would be computed from another state.
  const QByteArray out = TAboutBox::UnscrambleCaption(QByteArray("\x41\x41", 2), seed);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(quint8(out[0]), 0x41 ^ 0x01);
  // The high byte of the state is the one xored in, as with 0x01 from 0x0100 for the first byte.
  EXPECT_EQ(quint8(out[1]), quint8(0x41 ^ (next >> 8)));
}

TEST(AboutRelease, PatternAndFullRangesOverManyDraws) {
  QSet<int> majors, minors;
  // Seeds are hundredths of a second since midnight.
  for (quint32 seed = 0; seed < 8640000; seed += 37) {
    // Stepping by 37 through the 8640000 hundredths of a day gives 233514 draws, enough to expect
    // each of the 9 majors and 100 minors to turn up.
    const QString t = TAboutBox::ReleaseText(seed);
    int major = 0, minor = 0;
    // An assertion, so that one bad text stops the loop instead of repeating the failure for
    // thousands of seeds.
    ASSERT_TRUE(isReleaseText(t, &major, &minor)) << t.toStdString();
    majors.insert(major);
    minors.insert(minor);
  }
  EXPECT_EQ(majors.size(), 9);   // 1..9, checked by the pattern
  EXPECT_EQ(minors.size(), 100); // 1..100: 100 occurs, 0 never
  EXPECT_TRUE(minors.contains(100));
}

class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the clock by a counter: each draw gets a new seed, and draws holds the last seed
    // given out, so a test can compute the text that must be on show. The lambda keeps a pointer
    // to this fixture.
    TAboutBox::setTimeOfDaySource([this] { return ++draws; });
    main.resize(400, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  }
  void TearDown() override {
    // The time source goes first, since it points into this fixture. Boxes closed during the test
    // are then freed while their parent window still exists.
    TAboutBox::setTimeOfDaySource({});
    flushDeletes();
  }
  // The main window's Info command: its controls off, then the box.
  TAboutBox* open() {
    // Off before the box opens, so that finding them on later proves the closing message arrived.
    main.SpeedInfo->setEnabled(false);
    main.Info->setEnabled(false);
    auto* b = shell::ShowAbout(&main);
    main.box = b;
    return b;
  }
  quint32 draws = 0;
  StandIn main;
};

TEST_F(AboutBoxTest, DesignedControlsAndLook) {
  // Built but never shown, so the activation step has not run: the checks see the texts and the
  // stopped timer as designed.
  TAboutBox box(&main);
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Informazioni"));
  EXPECT_EQ(box.size(), QSize(275, 206));
  // Equal minimum and maximum sizes are what keeps the user from resizing the box.
  EXPECT_EQ(box.minimumSize(), box.maximumSize());
  const auto flags = box.windowFlags();
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_EQ(box.font().pixelSize(), 13);
  EXPECT_FALSE(box.isModal());

  struct Place { QWidget* w; QWidget* parent; QRect geometry; };
  // Positions are relative to the parent listed with them. Panel1 and Panel3 fill the box from top
  // to bottom: 148 + 58 = 206.
  for (const Place& p : {Place{box.Panel1, &box, {0, 0, 275, 148}},
                         Place{box.Panel2, box.Panel1, {23, 11, 229, 130}},
                         Place{box.Label3, box.Panel2, {32, 24, 166, 15}},
                         Place{box.Label1, box.Panel2, {43, 56, 144, 15}},
                         Place{box.RelLabel, box.Panel2, {66, 93, 96, 16}},
                         Place{box.Panel3, &box, {0, 148, 275, 58}},
                         Place{box.Panel4, box.Panel3, {74, 8, 128, 41}},
                         Place{box.BitBtn1, box.Panel4, {17, 8, 94, 25}}}) {
    SCOPED_TRACE(p.w->objectName().toStdString());
    EXPECT_EQ(p.w->parentWidget(), p.parent);
    EXPECT_EQ(p.w->geometry(), p.geometry);
    EXPECT_EQ(box.findChild<QWidget*>(p.w->objectName()), p.w);
  }
  using P = shell::TAboutPanel;
  EXPECT_EQ(box.Panel1->BevelOuter, P::bvLowered);
  EXPECT_EQ(box.Panel1->BevelInner, P::bvRaised);
  EXPECT_EQ(box.Panel2->BevelOuter, P::bvLowered);
  EXPECT_EQ(box.Panel2->BevelInner, P::bvNone);
  EXPECT_EQ(box.Panel4->BevelOuter, P::bvLowered);
  EXPECT_EQ(box.Panel4->BevelInner, P::bvLowered);
  EXPECT_EQ(box.Panel4->palette().color(QPalette::Window), QColor(0, 128, 0));

  for (QLabel* l : {box.Label3, box.Label1, box.RelLabel}) {
    SCOPED_TRACE(l->objectName().toStdString());
    EXPECT_EQ(l->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(l->font().pixelSize(), l == box.RelLabel ? 11 : 12);
    EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::black));
  }
  EXPECT_EQ(box.RelLabel->alignment(), Qt::AlignCenter);
  EXPECT_EQ(box.BitBtn1->text(), QStringLiteral("&Chiudi"));
  EXPECT_FALSE(box.BitBtn1->icon().isNull());
  EXPECT_EQ(box.Timer1->interval(), 1500);
  EXPECT_FALSE(box.Timer1->isActive());

  // As designed, before the first activation.
  EXPECT_EQ(box.Label3->text().toLatin1(), TAboutBox::storedCaption());
  // isReleaseText refuses this text, because its major has three digits. A label that passes that
  // check has therefore been drawn anew.
  EXPECT_EQ(box.RelLabel->text(), QStringLiteral("Rel. 100.100"));
  EXPECT_EQ(box.Label1->text(), QStringLiteral("e-mail :  ") + TAboutBox::emailAddress());
  EXPECT_TRUE(TAboutBox::emailAddress().contains('@'));
}

TEST_F(AboutBoxTest, TextsFitTheirLabels) {
  TAboutBox box(&main);
  // Called directly to get the readable caption without showing the box; the scrambled text would
  // have another width.
  box.FormActivate();
  for (QLabel* l : {box.Label3, box.Label1}) {
    SCOPED_TRACE(l->text().toStdString());
    // Label3 has 166 pixels and Label1 144; a wider text would be cut off at the edge of the
    // label.
    EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width());
  }
}

TEST_F(AboutBoxTest, ShownReadableWithInfoOffAndCentred) {
  TAboutBox* box = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_FALSE(main.SpeedInfo->isEnabled());
  EXPECT_FALSE(main.Info->isEnabled());
  EXPECT_EQ(box->parentWidget(), &main);
  EXPECT_EQ(box->mainHandle(), &main);
  EXPECT_EQ(box->Label3->text().toLatin1(), kPlainCaption);
  EXPECT_TRUE(isReleaseText(box->RelLabel->text())) << box->RelLabel->text().toStdString();
  EXPECT_TRUE(box->Timer1->isActive());
  // Two pixels of tolerance absorb the rounding that comes from halving odd sizes such as the
  // width of 275.
  const QPoint off = box->geometry().center() - QGuiApplication::primaryScreen()->geometry().center();
  EXPECT_LE(std::abs(off.x()), 2);
  EXPECT_LE(std::abs(off.y()), 2);
  box->close();
}

TEST_F(AboutBoxTest, EveryActivationAndTickDrawsAfreshAndLabel3Stays) {
  TAboutBox* box = open();
  ASSERT_TRUE(waitActive(box));
  const QString caption = box->Label3->text();
  for (int round = 0; round < 2; ++round) {
    // The activation has to leave the box first, otherwise activating it again would change
    // nothing and no new draw would follow.
    main.activateWindow();
    ASSERT_TRUE(waitActive(&main));
    const quint32 before = draws;
    box->activateWindow();
    ASSERT_TRUE(waitActive(box));
    // Greater, not exactly one more: the running timer may tick while the test waits for the
    // activation.
    EXPECT_GT(draws, before);
    EXPECT_EQ(box->RelLabel->text(), TAboutBox::ReleaseText(draws));
    // The caption must be unscrambled once. Doing it again on the readable text at a later
    // activation would garble it.
    EXPECT_EQ(box->Label3->text(), caption);
    EXPECT_TRUE(box->Timer1->isActive());
  }
  // Ticks: shortened here, the real interval is checked with the design.
  box->Timer1->setInterval(10);
  const quint32 before = draws;
  EXPECT_TRUE(QTest::qWaitFor([&] { return draws >= before + 3; }, 5000));
  EXPECT_EQ(box->RelLabel->text(), TAboutBox::ReleaseText(draws));
  box->close();
}

TEST_F(AboutBoxTest, EveryKindOfClosingTurnsInfoOnBeforeTheBoxGoes) {
  struct Closing { const char* name; std::function<void(TAboutBox*)> close; };
  const std::vector<Closing> closings = {
      {"Chiudi button", [](TAboutBox* b) { QTest::mouseClick(b->BitBtn1, Qt::LeftButton); }},
      {"Alt+C", [](TAboutBox* b) { QTest::keyClick(b, Qt::Key_C, Qt::AltModifier); }},
      {"Esc", [](TAboutBox* b) { QTest::keyClick(b, Qt::Key_Escape); }},
      {"close box or system menu", [](TAboutBox* b) { b->close(); }},
  };
  for (const Closing& c : closings) {
    SCOPED_TRACE(c.name);
    // Reset for each way of closing. The two flags keep their old values, and the count of one
    // further down shows that this round has refreshed them.
    main.closedMessages = 0;
    TAboutBox* box = open();
    ASSERT_TRUE(waitActive(box));
    ASSERT_FALSE(main.SpeedInfo->isEnabled());
    c.close(box);
    (void)QTest::qWaitFor([&] { return main.closedMessages > 0; }, 2000);  // a mnemonic clicks late
    // Exactly one: a closing that passes through several handlers must not report itself twice.
    EXPECT_EQ(main.closedMessages, 1);
    EXPECT_TRUE(main.boxAliveAtMessage);   // sent, not posted
    EXPECT_FALSE(main.timerRunningAtMessage);
    EXPECT_TRUE(main.SpeedInfo->isEnabled());
    EXPECT_TRUE(main.Info->isEnabled());
    // Closing does not destroy the box at once; the pointer turns null when the deferred delete is
    // carried out.
    flushDeletes();
    EXPECT_TRUE(main.box.isNull()) << "the box frees itself when closed";
  }
  // The next Info command makes a fresh box that unscrambles again from the stored text.
  TAboutBox fresh(&main);
  EXPECT_EQ(fresh.Label3->text().toLatin1(), TAboutBox::storedCaption());
  fresh.show();
  EXPECT_EQ(fresh.Label3->text().toLatin1(), kPlainCaption);
}

TEST(AboutWithMainWindow, DestroyedWithTheMainWindowWithoutClosing) {
  // On the heap, so that the test can destroy it while the box is still open.
  auto* main = new StandIn;
  main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  QPointer<TAboutBox> box = shell::ShowAbout(main);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  // The message would reach the dying main window only through its filters by now.
  struct Counter : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == shell::messageEventType(shell::WM_ABOUTCLOSED)) ++seen;
      // Counts without swallowing, so the destruction runs as it would without the filter.
      return false;
    }
  } counter;
  main->installEventFilter(&counter);
  delete main;
  EXPECT_TRUE(box.isNull());
  EXPECT_EQ(counter.seen, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // CTest lists the cases without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform plugin is chosen while this object is constructed, so the variable has to be set
  // before it.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
