#pragma once
// The About box, opened by the main window's Info command.
#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "tables/Arcunit.h"

class QLabel;
class QPushButton;
class QTimer;

namespace shell {

// The panels of the box are the program's bevelled panels.
using TAboutPanel = tables::TPanel;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* owner);
  ~TAboutBox() override;

  TAboutPanel* Panel1 = nullptr;
  TAboutPanel* Panel2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* RelLabel = nullptr;
  TAboutPanel* Panel3 = nullptr;
  TAboutPanel* Panel4 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QTimer* Timer1 = nullptr;

  // Handlers (names as designed).
  void FormActivate();
  void Timer1Timer();
  void FormClose();
  void NewReleaseLabel();

  // The window WM_ABOUTCLOSED goes to; set by ShowAbout right after creation.
  void setMainHandle(QWidget* w) { MainHandle = w; }
  QWidget* mainHandle() const { return MainHandle; }

  // The cosmetic scramble of Label3's caption (not a secret): each byte is xor-ed with the high
  // byte of a 16-bit state that then advances from the stored byte. Both keep the length (at
  // most 255 bytes).
  static QByteArray UnscrambleCaption(const QByteArray& stored, quint16 seed);
  static QByteArray ScrambleCaption(const QByteArray& plain, quint16 seed);
  static constexpr quint16 CaptionSeed = 0x2F71;
  static constexpr quint16 CaptionMultiplier = 0x9E37;
  static constexpr quint16 CaptionAddend = 0x6A09;
  // Label3's caption as designed (scrambled).
  static QByteArray storedCaption();
  static QString emailAddress();

  // The release text for one seeding of the generator: "Rel. " major (1-9) "." minor (1-100).
  static QString ReleaseText(quint32 seed);
  // The time of day in hundredths of a second, which seeds every release text; tests replace it.
  static void setTimeOfDaySource(std::function<quint32()> source);

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;  // Esc closes the box the same way as the other closings

 private:
  QPointer<QWidget> MainHandle;
  bool unscrambled_ = false;
};

// The Info command's box: creates the modeless About box owned by mainForm, sets its MainHandle
// and shows it. When the box closes it sends WM_ABOUTCLOSED (shell/Messages.h) to mainForm
// synchronously. The caller disables its Info controls first.
TAboutBox* ShowAbout(QWidget* mainForm);

}  // namespace shell
