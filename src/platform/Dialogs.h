#pragma once
// Message boxes of the program's four kinds, the system sound, and the modal runner through
// which every modal dialog and box is shown (tests answer them there).
#include <QString>
#include <functional>
#include <vector>

class QDialog;
class QWidget;

namespace platform {

// Plain message: titled with the executable's file name, no icon, "&OK".
void ShowMessage(const QString& text);
// Error: "Errore", stop icon, "&OK".
void ErrorBox(const QString& text);
// Warning: "Warning", exclamation icon, "&Sì" (default) and "&No" (Esc and the close box).
// Returns true for "&Sì".
bool WarningYesNo(const QString& text);
// Confirmation: "Conferma", question icon, "&OK" and "&Annulla". Returns true for "&OK".
bool ConfirmOkCancel(const QString& text);
// The application error report box ("Tabrix", stop icon, OK).
void ErrorReport(const QString& title, const QString& text);

// MessageBeep: sounds the bell and records the type (0 default, 0x20 question...).
enum : unsigned { MB_OK_SOUND = 0, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
                  MB_ICONHAND = 0x10, MB_ICONASTERISK = 0x40 };
void MessageBeep(unsigned type);
std::vector<unsigned>& soundLog();  // every type sounded, in order (tests clear and read it)

// Modal runner. Every modal dialog/box goes through runModal. A test sets an answerer that is
// called with the dialog once it is shown inside its modal loop; it answers by clicking or done().
using ModalAnswerer = std::function<void(QDialog* dialog)>;
int runModal(QDialog* dialog);
void setModalAnswerer(ModalAnswerer a);  // empty function: dialogs run for real
// Queue of answerers used one per modal dialog, before setModalAnswerer's.
void pushModalAnswer(ModalAnswerer a);
void clearModalAnswers();  // also drops the standing answerer
// For answerers: clicks the visible, enabled button of dialog with exactly this caption
// ("&OK", "&Annulla"...). False when there is none.
bool clickButton(QDialog* dialog, const QString& caption);

// Text of a message box with CR line breaks made visible to Qt.
QString boxText(const QString& text);

}  // namespace platform
