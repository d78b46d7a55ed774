/*
 * Shows a modeless About box whose release number is made up anew from the time of day at each
 * activation and timer tick. The constructor lays out the widgets with placeholder texts;
 * FormActivate(), run by the first showing and by each window activation, puts in the readable
 * caption and starts the timer. The close button, Esc and the window's own close control meet in
 * closeEvent(), where FormClose() stops the timer and tells the main window. The box then deletes
 * itself, so a pointer to it must not be used after closing.
 */
#include "shell/About.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTime>
#include <QTimer>

#include "resources/Resources.h"
#include "shell/Messages.h"

namespace shell {

namespace {

const QColor clBtnHighlight(255, 255, 255);
const QColor clBtnShadow(128, 128, 128);
const QColor clGreen(0, 128, 0);

// "Tabrix - archivi DBF e DB", scrambled with CaptionSeed (see the round-trip test).
constexpr unsigned char kLabel3Caption[] = {
    0x7B, 0x3C, 0x2A, 0x96, 0x92, 0x5E, 0x10, 0x49, 0x24, 0x04, 0xEC, 0x22, 0xAA,
    0x5F, 0xA9, 0xD5, 0xFB, 0x4C, 0xD4, 0x5E, 0x7E, 0xAF, 0x68, 0xB0, 0x0F};

constexpr int kMaxCaption = 255;

std::function<quint32()>& timeOfDaySource() {
  static std::function<quint32()> source;
  return source;
}

// Ranges from 0 to 8639999 with the clock; a replaced source may return any 32-bit value.
quint32 timeOfDayHundredths() {
  if (timeOfDaySource()) return timeOfDaySource()();
  return quint32(QTime::currentTime().msecsSinceStartOfDay() / 10);
}

// The program's pseudo-random generator: a 32-bit linear congruential generator whose draws
// take the high part of the product, so every value below n is about equally likely.
class Random {
 public:
  explicit Random(quint32 seed) : state_(seed) {}
  // Expects n above zero and returns 0 to n - 1. The state wraps at 32 bits by design of the
  // generator, while the product is widened to 64 bits first so its high half is kept.
  int below(int n) {
    state_ = state_ * 134775813u + 1u;
    return int((quint64(state_) * quint64(n)) >> 32);
  }

 private:
  quint32 state_;
};

QFont fontOf(const QString& family, int pixels) {
  QFont f(family);
  // The hint guides the choice of a substitute where the named family is not installed.
  f.setStyleHint(family == QLatin1String("System") ? QFont::System : QFont::SansSerif);
  f.setPixelSize(pixels);
  return f;
}

QLabel* label(QWidget* parent, const char* name, const QRect& r, int pixels) {
  auto* l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  // Plain text keeps Qt from reading a caption as markup.
  l->setTextFormat(Qt::PlainText);
  l->setGeometry(r);
  l->setFont(fontOf(QStringLiteral("Arial"), pixels));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  l->setPalette(pal);
  return l;
}

TAboutPanel* panel(QWidget* parent, const char* name) {
  auto* p = new TAboutPanel(parent);
  p->setObjectName(QLatin1String(name));
  return p;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner) {
  // Has to precede the button's icon below, which is loaded from these resources.
  tabrixInitResources();
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("Informazioni"));
  // Fixed single border, system menu only: no minimize or maximize box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setFixedSize(275, 206);
  setFont(fontOf(QStringLiteral("System"), 13));

  Panel1 = panel(this, "Panel1");
  Panel1->setGeometry(0, 0, 275, 148);
  Panel1->BevelOuter = TAboutPanel::bvLowered;
  Panel1->BevelInner = TAboutPanel::bvRaised;

  Panel2 = panel(Panel1, "Panel2");
  Panel2->setGeometry(23, 11, 229, 130);
  Panel2->BevelOuter = TAboutPanel::bvLowered;

  Label3 = label(Panel2, "Label3", QRect(32, 24, 166, 15), 12);
  // The designed caption is the scrambled one; FormActivate puts the readable text in its place.
  Label3->setText(QString::fromLatin1(storedCaption()));
  Label1 = label(Panel2, "Label1", QRect(43, 56, 144, 15), 12);
  Label1->setText(QStringLiteral("e-mail :  ") + emailAddress());
  RelLabel = label(Panel2, "RelLabel", QRect(66, 93, 96, 16), 11);
  RelLabel->setAlignment(Qt::AlignCenter);
  // Placeholder, replaced by NewReleaseLabel() in the first FormActivate().
  RelLabel->setText(QStringLiteral("Rel. 100.100"));

  Panel3 = panel(this, "Panel3");
  // The 148 pixels of Panel1 and the 58 here fill the fixed height of 206.
  Panel3->setGeometry(0, 206 - 58, 275, 58);

  Panel4 = panel(Panel3, "Panel4");
  Panel4->setGeometry(74, 8, 128, 41);
  Panel4->BevelOuter = TAboutPanel::bvLowered;
  Panel4->BevelInner = TAboutPanel::bvLowered;
  QPalette green = Panel4->palette();
  green.setColor(QPalette::Window, clGreen);
  Panel4->setPalette(green);

  BitBtn1 = new QPushButton(QIcon(QStringLiteral(":/about_close.xpm")), QStringLiteral("&Chiudi"),
                            Panel4);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(17, 8, 94, 25);
  BitBtn1->setIconSize(QSize(18, 18));
  // Push buttons in a dialog are auto-default unless told otherwise; with this off, Enter does not
  // press the button from elsewhere in the box.
  BitBtn1->setAutoDefault(false);
  QPalette button = BitBtn1->palette();
  // The face colour comes from the dialog, not from the green panel the button sits on.
  button.setColor(QPalette::Button, palette().color(QPalette::Button));
  BitBtn1->setPalette(button);
  connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);

  // Only prepared here; FormActivate() starts it.
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1500);
  connect(Timer1, &QTimer::timeout, this, &TAboutBox::Timer1Timer);
}

// Destroyed with the main window the box goes without its closing step: no message is sent.
TAboutBox::~TAboutBox() = default;

QByteArray TAboutBox::storedCaption() {
  // The length is passed explicitly because the array has no terminating zero.
  return QByteArray(reinterpret_cast<const char*>(kLabel3Caption), int(sizeof kLabel3Caption));
}

QString TAboutBox::emailAddress() { return QStringLiteral("tabrix@posta.test"); }

QByteArray TAboutBox::UnscrambleCaption(const QByteArray& stored, quint16 seed) {
  const QByteArray in = stored.left(kMaxCaption);
  QByteArray out(in.size(), '\0');
  quint32 state = seed;
  for (int i = 0; i < in.size(); ++i) {
    const quint8 c = quint8(in[i]);
    out[i] = char(c ^ quint8(state >> 8));
    // Advances from the stored byte, as ScrambleCaption() does, so both run through the same
    // states. The mask keeps the state at 16 bits.
    state = ((c + state) * CaptionMultiplier + CaptionAddend) & 0xFFFFu;
  }
  return out;
}

QByteArray TAboutBox::ScrambleCaption(const QByteArray& plain, quint16 seed) {
  const QByteArray in = plain.left(kMaxCaption);
  QByteArray out(in.size(), '\0');
  quint32 state = seed;
  for (int i = 0; i < in.size(); ++i) {
    // With seed 0x2F71, 'A' (0x41) is xor-ed with 0x2F and stored as 0x6E; the state becomes
    // 0x54F2, so the next byte meets 0x54.
    const quint8 c = quint8(quint8(in[i]) ^ quint8(state >> 8));
    out[i] = char(c);
    state = ((c + state) * CaptionMultiplier + CaptionAddend) & 0xFFFFu;
  }
  return out;
}

QString TAboutBox::ReleaseText(quint32 seed) {
  Random random(seed);
  // The draws must stay in this order. Seed 0 gives state 1, hence major 0 + 1; then state
  // 134775814, whose draw below 100 is 3, hence minor 4: "Rel. 1.4".
  const int major = random.below(9) + 1;
  const int minor = random.below(100) + 1;
  return QStringLiteral("Rel. %1.%2").arg(major).arg(minor);
}

void TAboutBox::setTimeOfDaySource(std::function<quint32()> source) {
  // An empty function brings back the system clock.
  timeOfDaySource() = std::move(source);
}

void TAboutBox::NewReleaseLabel() { RelLabel->setText(ReleaseText(timeOfDayHundredths())); }

void TAboutBox::FormActivate() {
  if (!unscrambled_) {
    unscrambled_ = true;
    // The caption is single-byte text of the program's code page; ours is plain ASCII.
    Label3->setText(QString::fromLatin1(UnscrambleCaption(storedCaption(), CaptionSeed)));
  }
  // Starting a running timer restarts it, so after each activation the next change is a full 1500
  // ms away.
  Timer1->start();
  NewReleaseLabel();
}

void TAboutBox::Timer1Timer() { NewReleaseLabel(); }

void TAboutBox::FormClose() {
  Timer1->stop();
  // Freed once closed (WA_DeleteOnClose); the main window hears of it first, synchronously.
  if (MainHandle) {
    QEvent msg(messageEventType(WM_ABOUTCLOSED));
    // sendEvent() returns after delivery and does not take ownership, which is why the event can
    // live on the stack.
    QCoreApplication::sendEvent(MainHandle, &msg);
  }
}

bool TAboutBox::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(e);
}

void TAboutBox::showEvent(QShowEvent* e) {
  // The window system reports the activation after the first paint; the designed texts must
  // never show, so the first showing counts as the first activation.
  if (!unscrambled_) FormActivate();
  QDialog::showEvent(e);
}

void TAboutBox::closeEvent(QCloseEvent* e) {
  FormClose();
  e->accept();
}

// close() leads to closeEvent(), so Esc also stops the timer and sends the message.
void TAboutBox::reject() { close(); }

TAboutBox* ShowAbout(QWidget* mainForm) {
  auto* box = new TAboutBox(mainForm);
  // Set before the box is shown, so that any closing finds its receiver.
  box->setMainHandle(mainForm);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // On a 1920 x 1080 screen at the origin the centre is (959, 539), less (137, 103), which puts
    // the corner at (822, 436).
    box->move(area.center() - QPoint(box->width() / 2, box->height() / 2));
  }
  box->show();
  return box;
}

}  // namespace shell
