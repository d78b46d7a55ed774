/*
 * Builds the program's message boxes and runs modal dialogs, with a hook through which a function
 * can answer a dialog in place of the user. The box functions go through messageBox, which hands a
 * QMessageBox to runModal and turns the clicked button into an index. runModal takes one answerer
 * from the queue, or else the standing one, and posts it to run inside the dialog's own loop.
 * Queue, standing answerer and sound log are function-local statics shared by the whole program,
 * so an answerer must be set before its dialog is run.
 */
#include "platform/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <initializer_list>

namespace platform {

namespace {

ModalAnswerer& standingAnswerer() {
  static ModalAnswerer a;
  return a;
}

std::deque<ModalAnswerer>& answerQueue() {
  static std::deque<ModalAnswerer> q;
  return q;
}

struct Button {
  QString caption;
  QMessageBox::ButtonRole role;
};

// Runs one message box and returns the index of the button chosen; the close box and Esc
// choose the escape button.
int messageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
               std::initializer_list<Button> buttons, int defaultIndex, int escapeIndex) {
  // No parent: the box centres itself on the screen, not over a window.
  QPointer<QMessageBox> box = new QMessageBox(icon, title, boxText(text), QMessageBox::NoButton);
  // Plain text keeps Qt from reading a message that contains tags as rich text.
  box->setTextFormat(Qt::PlainText);
  std::vector<QPushButton*> made;
  for (const Button& b : buttons) made.push_back(box->addButton(b.caption, b.role));
  box->setDefaultButton(made[size_t(defaultIndex)]);
  box->setEscapeButton(made[size_t(escapeIndex)]);
  runModal(box);
  // The box can be destroyed while its loop runs; the QPointer is then null and the escape button
  // counts as chosen.
  if (!box) return escapeIndex;
  // A box ended with done() has no clicked button, so this start value stands: index 1, hence
  // false, in WarningYesNo.
  int chosen = escapeIndex;
  for (size_t i = 0; i < made.size(); ++i)
    if (box->clickedButton() == made[i]) chosen = int(i);
  delete box;
  return chosen;
}

}  // namespace

QString boxText(const QString& text) {
  QString t = text;
  // The pair goes first: replacing lone CRs before it would turn one CRLF into two line breaks.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}

void ShowMessage(const QString& text) {
  const QString title = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  messageBox(QMessageBox::NoIcon, title, text, {{QStringLiteral("&OK"), QMessageBox::AcceptRole}}, 0, 0);
}

void ErrorBox(const QString& text) {
  messageBox(QMessageBox::Critical, QStringLiteral("Errore"), text,
             {{QStringLiteral("&OK"), QMessageBox::AcceptRole}}, 0, 0);
}

bool WarningYesNo(const QString& text) {
  return messageBox(QMessageBox::Warning, QStringLiteral("Warning"), text,
                    {{QStringLiteral("&Sì"), QMessageBox::YesRole},
                     {QStringLiteral("&No"), QMessageBox::NoRole}},
                    0, 1) == 0;
}

bool ConfirmOkCancel(const QString& text) {
  return messageBox(QMessageBox::Question, QStringLiteral("Conferma"), text,
                    {{QStringLiteral("&OK"), QMessageBox::AcceptRole},
                     {QStringLiteral("&Annulla"), QMessageBox::RejectRole}},
                    0, 1) == 0;
}

void ErrorReport(const QString& title, const QString& text) {
  messageBox(QMessageBox::Critical, title, text, {{QStringLiteral("OK"), QMessageBox::AcceptRole}}, 0, 0);
}

std::vector<unsigned>& soundLog() {
  static std::vector<unsigned> log;
  return log;
}

void MessageBeep(unsigned type) {
  soundLog().push_back(type);
  QApplication::beep();
}

int runModal(QDialog* dialog) {
  if (!dialog) return QDialog::Rejected;
  ModalAnswerer answer;
  if (!answerQueue().empty()) {
    // Taken off the queue before the dialog runs, so a second dialog opened from within this one
    // gets the next entry. An empty function in the queue uses up its turn and leaves that dialog
    // unanswered, even if a standing answerer is set.
    answer = std::move(answerQueue().front());
    answerQueue().pop_front();
  } else {
    answer = standingAnswerer();
  }
  if (answer) {
    // Posted before exec(), so it runs inside the dialog's own modal loop once it is shown.
    QPointer<QDialog> d(dialog);
    // The lambda holds its own copy of the answerer, so clearModalAnswers can be called while the
    // dialog is open.
    QTimer::singleShot(0, dialog, [d, answer] {
      if (d) answer(d);
    });
  }
  return dialog->exec();
}

void setModalAnswerer(ModalAnswerer a) { standingAnswerer() = std::move(a); }

void pushModalAnswer(ModalAnswerer a) { answerQueue().push_back(std::move(a)); }

void clearModalAnswers() {
  answerQueue().clear();
  standingAnswerer() = nullptr;
}

bool clickButton(QDialog* dialog, const QString& caption) {
  if (!dialog) return false;
  for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
    // The caption is compared with its ampersand: "OK" finds the button of ErrorReport but not the
    // "&OK" of the other boxes.
    if (b->text() == caption && b->isVisible() && b->isEnabled()) {
      b->click();
      return true;
    }
  }
  return false;
}

}  // namespace platform
